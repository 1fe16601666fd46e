# Datagram and stream sockets of the RTC core and the shared UDP port range.
rtc_base_library(rtc_port_allocator ${CMAKE_CURRENT_SOURCE_DIR}/port_allocator.cpp)
target_link_libraries(rtc_port_allocator PUBLIC Threads::Threads)

rtc_base_library(rtc_udp_server ${CMAKE_CURRENT_SOURCE_DIR}/udp_server.cpp ${CMAKE_CURRENT_SOURCE_DIR}/udp_drain.cpp)
target_link_libraries(rtc_udp_server PUBLIC rtc_io_engine rtc_port_allocator rtc_log PRIVATE rtc_packet rtc_utils
  Threads::Threads)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_port_allocator_test LABEL unit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/port_allocator_test.cpp
    LIBS rtc_port_allocator TIMEOUT 30)
  tavro_add_gtest(rtc_udp_server_test LABEL unit NETNS SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/udp_server_test.cpp
    LIBS rtc_udp_server rtc_packet TIMEOUT 30)
endif()

rtc_base_library(rtc_tcp_client ${CMAKE_CURRENT_SOURCE_DIR}/tcp_client.cpp)
target_link_libraries(rtc_tcp_client PUBLIC rtc_io_engine PRIVATE rtc_log rtc_packet PkgConfig::LIBEVENT)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_tcp_client_test LABEL unit NETNS SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tcp_client_test.cpp
    LIBS rtc_tcp_client rtc_packet PkgConfig::LIBEVENT TIMEOUT 30)
endif()

tavro_add_fuzz(rtc_udp_relay_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/udp_relay_fuzz.cpp
  LIBS rtc_udp_server rtc_io_engine PkgConfig::LIBEVENT SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/seeds/udp_relay NETNS)
tavro_add_fuzz(rtc_tcp_stream_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/tcp_stream_fuzz.cpp
  LIBS rtc_tcp_client rtc_packet SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/seeds/tcp_stream)

# The service context's factory: engines, UDP servers, TCP clients, DNS
# lookups and both HTTP clients.
rtc_base_library(rtc_engine_factory ${CMAKE_CURRENT_SOURCE_DIR}/engine_factory.cpp)
target_link_libraries(rtc_engine_factory PUBLIC rtc_io_engine PRIVATE rtc_udp_server rtc_tcp_client rtc_http rtc_dns)
