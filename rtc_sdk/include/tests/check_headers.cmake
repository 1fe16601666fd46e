# Compiles every header alone (nothing else included first) in one language
# standard, with warnings as errors, so a header that depends on what its
# includer happened to include, or on a newer standard, fails here.
#   cmake -DCOMPILER=... -DSTD=11 -DINCLUDE_DIRS="a;b" -DHEADERS="x.h;y.h" -P check_headers.cmake
foreach(var COMPILER STD HEADERS INCLUDE_DIRS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_headers: ${var} is not set")
  endif()
endforeach()

set(include_flags)
foreach(dir IN LISTS INCLUDE_DIRS)
  list(APPEND include_flags "-I${dir}")
endforeach()

set(failed 0)
foreach(header IN LISTS HEADERS)
  execute_process(
    COMMAND ${COMPILER} -std=c++${STD} -fsyntax-only -Wall -Wextra -Wpedantic -Werror
            ${include_flags} -x c++ ${header}
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${header} does not compile alone in C++${STD}:\n${out}${err}")
    set(failed 1)
  else()
    message(STATUS "ok C++${STD}: ${header}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "header check failed")
endif()
