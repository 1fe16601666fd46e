# Network monitor, persistent cache and service context.
rtc_base_library(rtc_network_monitor ${CMAKE_CURRENT_SOURCE_DIR}/network_monitor.cpp)
target_link_libraries(rtc_network_monitor PUBLIC rtc_log rtc_sigslot PRIVATE rtc_utils)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_network_monitor_test LABEL unit
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/network_monitor_test.cpp
    LIBS rtc_network_monitor rtc_utils TIMEOUT 30)
endif()

rtc_base_library(rtc_cache ${CMAKE_CURRENT_SOURCE_DIR}/cache.cpp)
# The two documents live in report message wrappers of the report schema.
target_link_libraries(rtc_cache PUBLIC rtc_packet rtc_dns_cache ombris_protobuf PRIVATE rtc_log rtc_utils rtc_network_monitor)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_cache_test LABEL unit
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/cache_test.cpp
    LIBS rtc_cache rtc_log TIMEOUT 30)
  target_compile_definitions(rtc_cache_test PRIVATE CACHE_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/data/saved_cache")
endif()

# CityHash of version 1.1 (32- and 128-bit).
rtc_base_library(rtc_city_hash ${CMAKE_CURRENT_SOURCE_DIR}/city_hash.cpp)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_city_hash_test LABEL unit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/city_hash_test.cpp
    LIBS rtc_city_hash TIMEOUT 30)
endif()

rtc_base_library(rtc_service_context ${CMAKE_CURRENT_SOURCE_DIR}/service_context.cpp)
target_link_libraries(rtc_service_context PUBLIC rtc_cache rtc_network_monitor rtc_worker rtc_dns rtc_sigslot rtc_engine_factory PRIVATE rtc_city_hash rtc_utils rtc_log)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_service_context_test LABEL unit NETNS
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/service_context_test.cpp
    LIBS rtc_service_context TIMEOUT 30)
endif()

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_service_context_network_test LABEL unit NETNS
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/service_context_network_test.cpp
    LIBS rtc_service_context rtc_udp_server rtc_tcp_client rtc_http rtc_dns_cache rtc_utils
         tavro_network_standins TIMEOUT 60)
endif()

tavro_add_fuzz(rtc_cache_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/cache_round_trip_fuzz.cpp
  LIBS rtc_cache rtc_log SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/seeds/cache)
