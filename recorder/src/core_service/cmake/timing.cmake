# Session time base, per-sender time-stamp histories, the audio/video
# synchroniser and the composed canvas's frame grid.
add_library(core_timing STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/monotonic_clock.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/time_manager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/peer_time_stamps.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/time_stamp_table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/av_syncer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/frame_grid.cpp)
target_include_directories(core_timing PUBLIC ${CMAKE_SOURCE_DIR}/recorder/src)
target_link_libraries(core_timing PUBLIC base_logger mavrilot Threads::Threads)
tavro_warnings(core_timing)

tavro_add_gtest(core_timing_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/time_manager_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/peer_time_stamps_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/av_syncer_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/frame_grid_test.cpp
  LIBS core_timing)
