# Server-protocol packet framing and small utilities (ids, descriptions, CPU
# usage, Base64, percent-encoding, address texts).
rtc_base_library(rtc_packet ${CMAKE_CURRENT_SOURCE_DIR}/packet.cpp)

rtc_base_library(rtc_utils
  ${CMAKE_CURRENT_SOURCE_DIR}/utils.cpp ${CMAKE_CURRENT_SOURCE_DIR}/cpu_usage.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/zbase64.cpp ${CMAKE_CURRENT_SOURCE_DIR}/url_codec.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ip_address.cpp)
target_link_libraries(rtc_utils PUBLIC rtc_log PRIVATE PkgConfig::OPENSSL)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_packet_test LABEL unit
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/packet_test.cpp
    LIBS rtc_packet TIMEOUT 30)
  tavro_add_gtest(rtc_utils_test LABEL unit NETNS
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/utils_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/codec_test.cpp
    LIBS rtc_utils TIMEOUT 30)
endif()

# Texts of the SDK's error and warning numbers.
rtc_base_library(rtc_error_descriptions ${CMAKE_CURRENT_SOURCE_DIR}/error_descriptions.cpp)
