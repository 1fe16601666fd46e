# The echo-test server stand-in, on the echo packet classes.
add_library(tavro_echo_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/echo_standin.cpp)
target_include_directories(tavro_echo_standin PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavro_echo_standin PUBLIC rtc_echo_packets PRIVATE Threads::Threads)
tavro_warnings(tavro_echo_standin)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(tavro_echo_standin_test LABEL integration NETNS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/echo_standin_test.cpp
    LIBS tavro_echo_standin rtc_packet TIMEOUT 60)
endif()
