# Text, time-stamp and image watermarks of the mixed picture.
set(TAVRO_WATERMARK_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    CACHE FILEPATH "Font of text watermarks that name no font file")

add_library(watermark STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/utf8_decode.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/watermark_literal.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/watermark_timestamp.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/watermark_image.cpp)
target_include_directories(watermark PUBLIC ${CMAKE_SOURCE_DIR}/recorder/src)
target_compile_definitions(watermark PRIVATE
  TAVRO_WATERMARK_FONT="${TAVRO_WATERMARK_FONT}")
target_link_libraries(watermark
  PUBLIC frames PkgConfig::FREETYPE
  PRIVATE PkgConfig::FFMPEG base_logger mavrilot)
tavro_warnings(watermark)

tavro_add_gtest(watermark_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/utf8_decode_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/watermark_text_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/watermark_image_test.cpp
  LIBS watermark base_logger PkgConfig::FFMPEG)
