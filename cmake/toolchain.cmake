# Compiler cache and linker: what keeps a build cheap on a small machine.
include(CheckLinkerFlag)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The test binaries share a precompiled header; ccache caches those
  # compiles only when told that the header's macros and time stamps are
  # part of the .gch it hashes.
  set(_ccache ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_ccache})
endif()

# lld links the sanitized test binaries in about a third of the time GNU ld
# takes; debug sections are compressed because every test binary carries
# the debug information of the libraries it links.
check_linker_flag(CXX "-fuse-ld=lld" TAVRO_HAVE_LLD)
if(TAVRO_HAVE_LLD)
  add_link_options(-fuse-ld=lld LINKER:--compress-debug-sections=zlib)
endif()

# CI builds the whole tree once from a cold cache on two cores (scripts/build
# turns this on when CI=true). There the debug information is line tables
# only: sanitizer stacks keep file and line, while compiles and links carry a
# fraction of the data. Developers' builds keep full debug information.
option(TAVRO_CI_BUILD "Lean cold build for CI: line-table debug information, every target in unity batches, UBSan without null and alignment checks" OFF)
if(TAVRO_CI_BUILD)
  set(CMAKE_C_FLAGS_DEBUG "-g1")
  set(CMAKE_CXX_FLAGS_DEBUG "-g1")
endif()
# Every target's sources compiled in batches: the files of one library
# share most of their headers, whose parsing and sanitized inline code were
# a large part of each compile. Not the clang fuzz build: with whole classes
# in one unit clang warns of a dozen private fields that no member uses.
if(TAVRO_CI_BUILD AND NOT TAVRO_FUZZ)
  set(CMAKE_UNITY_BUILD ON)
  # GCC takes a source file included by a unity file for a header and warns
  # of its types that hold file-local ones; the file-by-file builds still
  # warn where a real header does.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endif()
