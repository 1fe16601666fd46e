# DNS queries: manager, evdns resolver, per-call statistics.
rtc_base_library(rtc_dns ${CMAKE_CURRENT_SOURCE_DIR}/dns_parser.cpp ${CMAKE_CURRENT_SOURCE_DIR}/dns_resolver.cpp)
target_link_libraries(rtc_dns PUBLIC rtc_log rtc_io_engine PkgConfig::LIBEVENT)

rtc_base_library(rtc_dns_stat ${CMAKE_CURRENT_SOURCE_DIR}/dns_parser_stat.cpp)
target_link_libraries(rtc_dns_stat PUBLIC rtc_dns)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_dns_parser_test LABEL unit NETNS SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/dns_parser_test.cpp
    LIBS rtc_dns TIMEOUT 30)
  tavro_add_gtest(rtc_dns_parser_stat_test LABEL unit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/dns_parser_stat_test.cpp
    LIBS rtc_dns_stat TIMEOUT 30)
endif()

# Address cache the cache manager owns and saves with its file.
rtc_base_library(rtc_dns_cache ${CMAKE_CURRENT_SOURCE_DIR}/dns_cache.cpp)
target_link_libraries(rtc_dns_cache PUBLIC rtc_dns rtc_packet)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_dns_cache_test LABEL unit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/dns_cache_test.cpp
    LIBS rtc_dns_cache TIMEOUT 30)
endif()
