# Frame buffers of the mixing path and the raw YUV image reader.
add_library(frames STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/video_frame.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/audio_frame.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/user_view.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/yuv_image.cpp)
target_include_directories(frames PUBLIC ${CMAKE_SOURCE_DIR}/recorder/src)
target_link_libraries(frames PUBLIC Tavro::libyuv PRIVATE base_logger)
tavro_warnings(frames)

tavro_add_gtest(frames_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/video_frame_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/frame_buffers_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/yuv_image_test.cpp
  LIBS frames base_logger)

tavro_add_fuzz(frames_yuv_image_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/yuv_image_fuzz.cpp
  LIBS frames SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/seeds/yuv)
