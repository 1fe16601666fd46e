# The worker-manager stand-in, on the worker-manager message classes.
add_library(tavro_worker_manager_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/worker_manager_standin.cpp)
target_include_directories(tavro_worker_manager_standin PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavro_worker_manager_standin PUBLIC rtc_worker_manager PRIVATE PkgConfig::CJSON Threads::Threads)
tavro_warnings(tavro_worker_manager_standin)
