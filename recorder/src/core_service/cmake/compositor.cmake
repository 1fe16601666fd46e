# The mixing compositor: composed canvas and audio of mix mode, raw PCM and
# YUV frames for the library, layouts, backgrounds and watermarks.
add_library(compositor STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/rtmp_renderer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mixing_layout.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sei_layout.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/user_backgrounds.cpp)
target_include_directories(compositor PUBLIC ${CMAKE_SOURCE_DIR}/recorder/src)
target_link_libraries(compositor
  PUBLIC frames watermark tobrisk avcodec_format selvane core_timing media_engine_headers
         base_logger mavrilot packer Tavro::libyuv
  PRIVATE PkgConfig::FFMPEG PkgConfig::JSONCPP)
tavro_warnings(compositor)

tavro_add_gtest(compositor_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/compositor_layout_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/compositor_raw_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/compositor_sei_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/compositor_backgrounds_test.cpp
  LIBS compositor base_logger PkgConfig::JPEG PkgConfig::PNG
  TIMEOUT 120)

tavro_add_fuzz(compositor_sei_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/sei_layout_fuzz.cpp
  LIBS compositor SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/seeds/sei)
