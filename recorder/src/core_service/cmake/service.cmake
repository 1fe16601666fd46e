# The recorder service's session core: the event queue, the start-up tables,
# the session files and the event handler that drives the RTC engine.

# Temporary-file bookkeeping, small enough for any writer to link.
add_library(session_temp_files STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/session_temp_files.cpp)
target_include_directories(session_temp_files PUBLIC ${CMAKE_SOURCE_DIR}/recorder/src)
target_link_libraries(session_temp_files PUBLIC base_logger)
tavro_warnings(session_temp_files)

# Marker files and start-up helpers of the service's main. The media
# engine's validateVideoParameters comes with the engine the program links.
add_library(service_helpers STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/session_files.cpp)
target_include_directories(service_helpers PUBLIC ${CMAKE_SOURCE_DIR}/recorder/src)
target_link_libraries(service_helpers
  PUBLIC session_temp_files base_logger media_engine_headers
  PRIVATE PkgConfig::JSONCPP)
tavro_warnings(service_helpers)

# The event handler and the process-wide tables. Needs an RTC engine
# implementation at link time (the program chooses which).
add_library(service_core STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/event_handler.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/event_handler_commands.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/event_handler_reports.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/event_handler_streams.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/event_handler_subscriptions.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/session_pulse.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/startup_tables.cpp)
target_include_directories(service_core PUBLIC ${CMAKE_SOURCE_DIR}/recorder/src)
target_link_libraries(service_core
  PUBLIC service_helpers selvane gallivor base_logger base_utils mavrilot orvandel
         core_timing codec_graph_builder codec_nodes codec_graph avcodec_format avcodec_nodes
         peer_stream peer_stream_writers compositor
         rtc_sdk_headers media_engine_headers rtc_program_symbols rtc_utils
  PRIVATE PkgConfig::JSONCPP)
tavro_warnings(service_core)

tavro_add_gtest(service_core_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/event_handler_tables_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/event_queue_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/session_files_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/session_pulse_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/startup_tables_test.cpp
  LIBS service_core scripted_engine jarrowel PkgConfig::JSONCPP)
