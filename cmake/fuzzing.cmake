# tavro_add_fuzz(<name> SOURCES ... [LIBS ...] [SEEDS <dir>] [NETNS])
# One libFuzzer target per parser of outside input, kept beside its tests.
# Only the `fuzz` preset (TAVRO_FUZZ=ON, clang) builds them; there every
# library of the tree is compiled with ASan, UBSan and coverage so the code
# under test is instrumented, not only the entry points. scripts/fuzz reads
# the list of targets from ${CMAKE_BINARY_DIR}/fuzz_targets.txt. NETNS: the
# target opens loopback sockets and runs in a private network namespace.
option(TAVRO_FUZZ "Build the libFuzzer targets (clang, every library instrumented)" OFF)

if(TAVRO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TAVRO_FUZZ needs clang (use the fuzz preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(tavro_fuzzers)
endif()

function(tavro_add_fuzz name)
  if(NOT TAVRO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "NETNS" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  tavro_warnings(${name})
  # Shared fuzz helpers live in tests/support/fuzz.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  add_dependencies(tavro_fuzzers ${name})
  set(seeds "-")
  if(F_SEEDS)
    get_filename_component(seeds "${F_SEEDS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(netns "-")
  if(F_NETNS)
    set(netns "${CMAKE_SOURCE_DIR}/cmake/netns_run.sh")
  endif()
  set_property(GLOBAL APPEND PROPERTY TAVRO_FUZZ_TARGETS
    "${name} $<TARGET_FILE:${name}> ${seeds} ${netns}")
endfunction()

# Called once after every component: writes the list scripts/fuzz runs.
function(tavro_write_fuzz_list)
  if(NOT TAVRO_FUZZ)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY TAVRO_FUZZ_TARGETS)
  list(JOIN targets "\n" text)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzz_targets.txt" CONTENT "${text}\n")
endfunction()
