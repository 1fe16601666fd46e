# The access-point stand-in, on the access-point packet classes.
add_library(tavro_ap_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/ap_standin.cpp)
target_include_directories(tavro_ap_standin PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavro_ap_standin PUBLIC rtc_ap_protocol PRIVATE rtc_ap Threads::Threads)
tavro_warnings(tavro_ap_standin)
