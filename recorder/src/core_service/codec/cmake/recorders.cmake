# Recorder node, mixing and separate recorders, and the builder of the
# session's codec graphs.
set(_rec_dir ${CMAKE_CURRENT_LIST_DIR}/..)

add_library(codec_recorders STATIC
  ${_rec_dir}/AVRecoder.cpp
  ${_rec_dir}/AVRecorderImpl.cpp
)
target_include_directories(codec_recorders PUBLIC ${CMAKE_SOURCE_DIR}/recorder/src)
target_link_libraries(codec_recorders PUBLIC
  codec_graph codec_hls file_info core_timing avcodec_format base_logger mavrilot
  session_temp_files)
tavro_warnings(codec_recorders)

add_library(codec_graph_builder STATIC ${_rec_dir}/graph_builder.cpp)
target_include_directories(codec_graph_builder PUBLIC ${CMAKE_SOURCE_DIR}/recorder/src)
target_link_libraries(codec_graph_builder PUBLIC codec_recorders codec_nodes)
tavro_warnings(codec_graph_builder)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(codec_recorders_test LABEL unit
    SOURCES
      ${_rec_dir}/tests/recorder_node_test.cpp
      ${_rec_dir}/tests/recorder_mixing_test.cpp
      ${_rec_dir}/tests/recorder_separate_test.cpp
      ${_rec_dir}/tests/recorder_graph_builder_test.cpp
      ${_rec_dir}/tests/recorder_golden_test.cpp
      ${_rec_dir}/tests/lsan_suppressions.cpp
    LIBS codec_graph_builder aac_adapter
    TIMEOUT 120)
endif()
