# Per-user streams: what the media engine feeds with each user's frames.
add_library(peer_stream STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/peer_stream.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/peer_stream_media.cpp)
target_include_directories(peer_stream PUBLIC ${CMAKE_SOURCE_DIR}/recorder/src)
target_link_libraries(peer_stream
  PUBLIC core_timing codec_graph selvane media_engine_headers base_logger mavrilot
  PRIVATE avcodec_nodes rtc_utils)
tavro_warnings(peer_stream)

# The real writers a host hands to its streams.
add_library(peer_stream_writers STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/peer_stream_writers.cpp)
target_include_directories(peer_stream_writers PUBLIC ${CMAKE_SOURCE_DIR}/recorder/src)
target_link_libraries(peer_stream_writers PUBLIC peer_stream legacy_codec)
tavro_warnings(peer_stream_writers)

tavro_add_gtest(peer_stream_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/peer_stream_lifecycle_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/peer_stream_routing_test.cpp
  LIBS peer_stream base_logger)

# Streams over the real writers and the real codec graph, files reopened
# with libavformat. Two binaries: the legacy writers' headers and the codec
# graph's cannot share a translation unit yet.
tavro_add_gtest(peer_stream_writers_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/peer_stream_writers_test.cpp
  LIBS peer_stream_writers legacy_codec_test_support avcodec_test_support base_logger
       PkgConfig::FFMPEG
  TIMEOUT 120)

tavro_add_gtest(peer_stream_graph_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/peer_stream_graph_test.cpp
  LIBS peer_stream_writers codec_graph_builder avcodec_test_support base_logger
       PkgConfig::FFMPEG
  TIMEOUT 120)
