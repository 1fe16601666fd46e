# Fuzz targets of the packet reader, the text decoders and the parameter
# registry; clang only, run on demand.
option(TAVRO_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(TAVRO_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(_b ${CMAKE_CURRENT_SOURCE_DIR})
  add_executable(rtc_packet_fuzz ${_b}/tests/fuzz/packet_fuzz.cpp
    ${_b}/packet.cpp ${_b}/zbase64.cpp ${_b}/url_codec.cpp)
  target_include_directories(rtc_packet_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(rtc_packet_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(rtc_packet_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(rtc_packet_fuzz PRIVATE PkgConfig::OPENSSL)

  add_executable(rtc_config_fuzz ${_b}/tests/fuzz/config_fuzz.cpp
    ${_b}/config_engine.cpp ${_b}/parameter_helper.cpp)
  target_include_directories(rtc_config_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(rtc_config_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(rtc_config_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(rtc_config_fuzz PRIVATE rtc_json rtc_log PkgConfig::CJSON)
endif()
