# The channel-allocation (ZEZI) stand-in, on the ZEZI packet classes; its
# tickets are the access points' locally made ones.
add_library(tavro_zezi_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/zezi_standin.cpp)
target_include_directories(tavro_zezi_standin PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavro_zezi_standin PUBLIC rtc_protocol PRIVATE rtc_ap_protocol Threads::Threads)
tavro_warnings(tavro_zezi_standin)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(tavro_zezi_standin_test LABEL integration NETNS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/zezi_standin_test.cpp
    LIBS tavro_zezi_standin rtc_ap_protocol TIMEOUT 60)
endif()
