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
