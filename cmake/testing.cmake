# tavro_add_gtest(<name> LABEL unit|integration [NETNS] SOURCES ... LIBS ...)
# One GoogleTest binary per component, registered with CTest under its label.
# NETNS: the binary (listing and every test) runs in a private network
# namespace with only lo up; every test that opens a socket sets it.
# SERIAL: the binary's tests run with no other test beside them (media paced
# in real time whose timing bounds the rest of the suite's load would move);
# they also carry the label "serial", which scripts/test-under-load leaves
# out on a small machine.
# TAVRO_WHOLE_TEST_BINARIES (the ci preset): each binary is one CTest test
# that runs all its cases in one process in a shuffled order, instead of one
# process per case; that saves a sanitized process start per case and holds
# every binary to passing whole in any order.
# A fresh build has no timings for CTest to start the longest tests first
# with: there the serial binaries run first, back to back, then the
# integration binaries (most of the minutes) ahead of the unit ones, so that
# neither a serial test waits for others to end nor a long one starts last.
option(TAVRO_WHOLE_TEST_BINARIES "One CTest test per test binary, its cases shuffled" OFF)
if(TAVRO_BUILD_TESTS)
  enable_testing()
  include(GoogleTest)
  # One precompiled header of GoogleTest and the standard library, built once
  # and reused by every test binary: parsing them was a large part of each
  # test file's compile. Its host is a test-like executable so the flags the
  # header is built with are the ones every test target compiles with.
  set(_pch_main "${CMAKE_BINARY_DIR}/tavro_test_pch_main.cpp")
  file(CONFIGURE OUTPUT "${_pch_main}" CONTENT "int main() { return 0; }\n")
  add_executable(tavro_test_pch "${_pch_main}")
  tavro_warnings(tavro_test_pch)
  target_link_libraries(tavro_test_pch PRIVATE GTest::gtest Threads::Threads)
  target_precompile_headers(tavro_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring>
    <functional> <map> <memory> <mutex> <string> <thread> <vector>)
endif()

# The first-run order of one whole-binary test (see above).
function(tavro_test_order test label serial)
  if(NOT TAVRO_WHOLE_TEST_BINARIES)
    return()
  endif()
  set(_cost 1)
  if(serial)
    set(_cost 3)
  elseif(label STREQUAL "integration")
    set(_cost 2)
  endif()
  set_tests_properties(${test} PROPERTIES COST ${_cost})
endfunction()

function(tavro_add_gtest name)
  if(NOT TAVRO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "NETNS;SERIAL" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  tavro_warnings(${name})
  target_precompile_headers(${name} REUSE_FROM tavro_test_pch)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # The shared test kits' headers (tests/support/...), such as the scaled
  # deadlines of tests/support/test_time.h.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(T_LABEL STREQUAL "integration")
    target_link_libraries(${name} PRIVATE tavro_service_stderr_watch)
  endif()
  if(T_NETNS)
    # gtest_discover_tests runs listing and tests through the emulator.
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/cmake/netns_run.sh")
  endif()
  set(_serial FALSE)
  set(_labels ${T_LABEL})
  if(T_SERIAL)
    set(_serial TRUE)
    list(APPEND _labels serial)
  endif()
  if(TAVRO_WHOLE_TEST_BINARIES)
    # The binary's bound: its cases' real time, on a slow machine.
    add_test(NAME ${name} COMMAND ${name} --gtest_shuffle)
    set_tests_properties(${name} PROPERTIES LABELS "${_labels}" TIMEOUT 1200 RUN_SERIAL ${_serial})
    tavro_test_order(${name} ${T_LABEL} ${_serial})
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${_serial})
  if(T_SERIAL)
    # The discovery script splits a list value into words; the cases get
    # their labels from a file CTest reads after it.
    set(_labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${_labels_file}" "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${_labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_labels_file}")
  endif()
endfunction()
