# The VUR media-server stand-in and the scripted client that talks to it.
add_library(tavro_vur_standin STATIC
  ${CMAKE_CURRENT_LIST_DIR}/vur_standin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scripted_vur_client.cpp)
target_include_directories(tavro_vur_standin PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavro_vur_standin PUBLIC rtc_protocol rtc_io_engine PRIVATE PkgConfig::CJSON Threads::Threads)
tavro_warnings(tavro_vur_standin)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(tavro_vur_standin_test LABEL integration NETNS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/vur_standin_test.cpp
    LIBS tavro_vur_standin TIMEOUT 60)
endif()
