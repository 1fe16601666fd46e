# DNS per-call statistics and the address cache the cache manager owns and
# saves with its file (the parser itself is in rtc_sdk/src/common).
rtc_base_library(rtc_dns_stat ${CMAKE_CURRENT_SOURCE_DIR}/dns_parser_stat.cpp)
target_link_libraries(rtc_dns_stat PUBLIC rtc_dns)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_dns_parser_stat_test LABEL unit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/dns_parser_stat_test.cpp
    LIBS rtc_dns_stat TIMEOUT 30)
endif()

rtc_base_library(rtc_dns_cache ${CMAKE_CURRENT_SOURCE_DIR}/dns_cache.cpp)
target_link_libraries(rtc_dns_cache PUBLIC rtc_dns rtc_packet)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_dns_cache_test LABEL unit NETNS SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/dns_cache_test.cpp
    LIBS rtc_dns_cache tavro_network_standins TIMEOUT 30)
endif()
