# The last-mile test server stand-in, on the last-mile packet classes.
add_library(tavro_lastmile_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/lastmile_standin.cpp)
target_include_directories(tavro_lastmile_standin PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavro_lastmile_standin PUBLIC rtc_lastmile_packets PRIVATE Threads::Threads)
tavro_warnings(tavro_lastmile_standin)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(tavro_lastmile_standin_test LABEL integration NETNS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/lastmile_standin_test.cpp
    LIBS tavro_lastmile_standin rtc_packet TIMEOUT 60)
endif()
