# Codec graph core: records, nodes, worker pool, helpers and dispatchers.
set(_codec_dir ${CMAKE_CURRENT_LIST_DIR}/..)

add_library(codec_graph STATIC
  ${_codec_dir}/AVData.cpp
  ${_codec_dir}/AVIO.cpp
  ${_codec_dir}/AVDispatcher.cpp
  ${_codec_dir}/CodecHelpers.cpp
  ${_codec_dir}/CodecLog.cpp
  ${_codec_dir}/ThreadPool.cpp
  ${_codec_dir}/OrderedQueue.cpp
)
target_include_directories(codec_graph PUBLIC ${CMAKE_SOURCE_DIR}/recorder/src)
target_link_libraries(codec_graph PUBLIC PkgConfig::FFMPEG base_logger mavrilot Threads::Threads)
tavro_warnings(codec_graph)

tavro_add_gtest(codec_graph_test LABEL unit
  SOURCES
    ${_codec_dir}/tests/avio_test.cpp
    ${_codec_dir}/tests/thread_pool_test.cpp
    ${_codec_dir}/tests/ordered_queue_test.cpp
    ${_codec_dir}/tests/codec_helpers_test.cpp
    ${_codec_dir}/tests/dispatcher_test.cpp
    ${_codec_dir}/tests/lsan_suppressions.cpp
  LIBS codec_graph rtc_log)  # rtc_log: the shared test gate's header
