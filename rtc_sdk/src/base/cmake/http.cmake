# HTTP GET/POST clients over evhttp and the multipart body builder.
rtc_base_library(rtc_http ${CMAKE_CURRENT_SOURCE_DIR}/http_client.cpp)
target_link_libraries(rtc_http PUBLIC rtc_io_engine rtc_log PkgConfig::LIBEVENT PRIVATE rtc_dns)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_http_test LABEL unit NETNS SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/http_client_test.cpp
    LIBS rtc_http rtc_dns tavro_network_standins TIMEOUT 30)
endif()

tavro_add_fuzz(rtc_http_response_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/http_response_fuzz.cpp
  LIBS rtc_http rtc_dns rtc_io_engine PkgConfig::LIBEVENT SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/seeds/http NETNS)
