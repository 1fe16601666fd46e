# Log, JSON wrapper, task queues, I/O engine and service worker.
# The count behind the lines outside input can repeat, header only: the RTC
# log and the media engine's trace share it.
add_library(rtc_drop_gate INTERFACE)
target_include_directories(rtc_drop_gate INTERFACE ${CMAKE_SOURCE_DIR})

# The pools' counts by name, header only: the media engine's own pools
# count into it beside the pooled objects below.
add_library(rtc_pool_tally INTERFACE)
target_include_directories(rtc_pool_tally INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(rtc_pool_tally INTERFACE Threads::Threads)

# Pooled objects of the media paths, header only: the RTC side and the
# media engine take their blocks and frames from it.
add_library(rtc_object_pool INTERFACE)
target_link_libraries(rtc_object_pool INTERFACE rtc_pool_tally)

# The RTC log and the stand-in trace service it writes through.
rtc_base_library(rtc_log ${CMAKE_CURRENT_SOURCE_DIR}/log.cpp ${CMAKE_CURRENT_SOURCE_DIR}/trace_service.cpp)
target_link_libraries(rtc_log PUBLIC Threads::Threads rtc_drop_gate PRIVATE rtc_sdk_headers)

rtc_base_library(rtc_json ${CMAKE_CURRENT_SOURCE_DIR}/json_wrapper.cpp)
target_link_libraries(rtc_json PUBLIC PkgConfig::CJSON)

# Header-only task queues; the loop is libevent's.
add_library(rtc_task_queue INTERFACE)
target_include_directories(rtc_task_queue INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(rtc_task_queue INTERFACE rtc_log PkgConfig::LIBEVENT Threads::Threads)

rtc_base_library(rtc_io_engine ${CMAKE_CURRENT_SOURCE_DIR}/io_engine.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ip_sockaddr.cpp)
target_link_libraries(rtc_io_engine PUBLIC rtc_log PkgConfig::LIBEVENT PRIVATE rtc_utils rtc_packet)

rtc_base_library(rtc_worker ${CMAKE_CURRENT_SOURCE_DIR}/service_worker.cpp)
target_link_libraries(rtc_worker PUBLIC rtc_task_queue rtc_io_engine rtc_json PRIVATE rtc_utils)

# Steady and wall time and timers behind one object, real or manual.
rtc_base_library(rtc_clock ${CMAKE_CURRENT_SOURCE_DIR}/rtc_clock.cpp)
target_link_libraries(rtc_clock PUBLIC rtc_io_engine PRIVATE rtc_worker)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_clock_test LABEL unit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/rtc_clock_test.cpp
    LIBS rtc_clock rtc_worker rtc_engine_factory tavro_rtc_kit TIMEOUT 30)
  tavro_add_gtest(rtc_object_pool_test LABEL unit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/object_pool_test.cpp
    LIBS rtc_object_pool TIMEOUT 30)
  tavro_add_gtest(rtc_log_test LABEL unit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/log_test.cpp LIBS rtc_log rtc_sdk_headers TIMEOUT 30)
  tavro_add_gtest(rtc_json_test LABEL unit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/json_wrapper_test.cpp LIBS rtc_json TIMEOUT 30)
  tavro_add_gtest(rtc_task_queue_test LABEL unit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/async_queue_test.cpp
    LIBS rtc_task_queue rtc_json TIMEOUT 30)
  tavro_add_gtest(rtc_io_engine_test LABEL unit NETNS SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/io_engine_test.cpp
    LIBS rtc_io_engine TIMEOUT 30)
  tavro_add_gtest(rtc_worker_test LABEL unit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/service_worker_test.cpp
    LIBS rtc_worker rtc_engine_factory TIMEOUT 30)
endif()

# Header-only signals and slots.
add_library(rtc_sigslot INTERFACE)
target_include_directories(rtc_sigslot INTERFACE ${CMAKE_SOURCE_DIR})

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_signals_test LABEL unit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/signals_test.cpp
    LIBS rtc_sigslot TIMEOUT 30)
endif()

# The rules of channel names and user accounts, shared with the recording
# library's join checks.
rtc_base_library(rtc_name_rules ${CMAKE_CURRENT_SOURCE_DIR}/name_rules.cpp)
