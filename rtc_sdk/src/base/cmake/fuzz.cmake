# Fuzz targets of the packet reader, the text decoders and the parameter
# registry.
set(_b ${CMAKE_CURRENT_SOURCE_DIR})
tavro_add_fuzz(rtc_packet_fuzz SOURCES ${_b}/tests/fuzz/packet_fuzz.cpp
  LIBS rtc_packet rtc_utils SEEDS ${_b}/tests/fuzz/seeds/packet)
tavro_add_fuzz(rtc_config_fuzz SOURCES ${_b}/tests/fuzz/config_fuzz.cpp
  LIBS rtc_parameters SEEDS ${_b}/tests/fuzz/seeds/config)
