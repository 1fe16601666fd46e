# Codec graph nodes: video decoder, snapshot capturer, audio and video
# encoders, and the facades that build them.
set(_enc_dir ${CMAKE_CURRENT_LIST_DIR}/..)

add_library(codec_nodes STATIC
  ${_enc_dir}/AVDecoder.cpp
  ${_enc_dir}/AVCapturer.cpp
  ${_enc_dir}/AudioEncoder.cpp
  ${_enc_dir}/VideoEncoder.cpp
  ${_enc_dir}/AVEncoder.cpp
  ${_enc_dir}/AVFacades.cpp
)
target_include_directories(codec_nodes PUBLIC ${CMAKE_SOURCE_DIR}/recorder/src)
target_link_libraries(codec_nodes PUBLIC codec_graph aac_adapter Tavro::libyuv mavrilot)
tavro_warnings(codec_nodes)

tavro_add_gtest(codec_nodes_test LABEL unit
  SOURCES
    ${_enc_dir}/tests/audio_encoder_test.cpp
    ${_enc_dir}/tests/video_encoder_test.cpp
    ${_enc_dir}/tests/decoder_capturer_test.cpp
    ${_enc_dir}/tests/lsan_suppressions.cpp
  LIBS codec_nodes PkgConfig::JPEG)
