# HLS playlists of the recorders.
set(_hls_dir ${CMAKE_CURRENT_LIST_DIR}/..)

add_library(codec_hls STATIC ${_hls_dir}/AVHLSRecorder.cpp)
target_include_directories(codec_hls PUBLIC ${CMAKE_SOURCE_DIR}/recorder/src)
target_link_libraries(codec_hls PUBLIC codec_graph base_logger mavrilot)
tavro_warnings(codec_hls)

tavro_add_gtest(codec_hls_test LABEL unit
  SOURCES ${_hls_dir}/tests/hls_recorder_test.cpp
  LIBS codec_hls)

tavro_add_fuzz(codec_playlist_fuzz
  SOURCES ${_hls_dir}/tests/fuzz/playlist_reopen_fuzz.cpp
  LIBS codec_hls SEEDS ${_hls_dir}/tests/fuzz/seeds/playlist)
