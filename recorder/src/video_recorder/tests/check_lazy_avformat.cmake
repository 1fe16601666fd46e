# The program must not need libavformat at start (it opens it at first use),
# and must still need the libraries it calls directly.
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
if(dynamic MATCHES "NEEDED[^\n]*libavformat")
  message(FATAL_ERROR "${PROGRAM} needs libavformat at start")
endif()
if(NOT dynamic MATCHES "NEEDED[^\n]*libavcodec")
  message(FATAL_ERROR "${PROGRAM} does not list libavcodec: the check reads the wrong table")
endif()
message(STATUS "libavformat is not needed at start")
