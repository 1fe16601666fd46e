# Job thread: a plain worker thread with a bounded FIFO of jobs.
rtc_base_library(rtc_job_thread ${CMAKE_CURRENT_SOURCE_DIR}/job_thread.cpp)
target_link_libraries(rtc_job_thread PUBLIC rtc_task_queue rtc_log Threads::Threads PRIVATE rtc_utils)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_job_thread_test LABEL unit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/job_thread_test.cpp
    LIBS rtc_job_thread TIMEOUT 30)
endif()
