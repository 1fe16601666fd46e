# Text, time-stamp and image watermarks of the mixed picture.
set(TAVRO_WATERMARK_FONT ""
    CACHE FILEPATH "Font file of text watermarks that name none; empty: the built-in font")
# Carried in the program (Latin and CJK glyphs), so text and time-stamp
# watermarks need no font file on disk. From fonts-noto-cjk: the collection
# whose "Noto Sans CJK SC" Regular face the watermarks use.
set(TAVRO_EMBEDDED_FONT "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
    CACHE FILEPATH "Font built into the program for text watermarks")
if(NOT EXISTS "${TAVRO_EMBEDDED_FONT}")
  message(FATAL_ERROR "The watermark font ${TAVRO_EMBEDDED_FONT} is missing: run scripts/install-deps")
endif()
enable_language(ASM)
set(_embedded_font_asm ${CMAKE_CURRENT_BINARY_DIR}/embedded_font.S)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/embedded_font.S.in ${_embedded_font_asm} @ONLY)
set_source_files_properties(${_embedded_font_asm} PROPERTIES OBJECT_DEPENDS "${TAVRO_EMBEDDED_FONT}")

add_library(watermark STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/utf8_decode.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/watermark_font.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/watermark_literal.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/watermark_timestamp.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/watermark_image.cpp
  ${_embedded_font_asm})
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
