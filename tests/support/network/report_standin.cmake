# The report-server and load-balancer stand-ins, on the report packet classes.
add_library(tavro_report_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/report_standin.cpp)
target_include_directories(tavro_report_standin PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavro_report_standin PUBLIC rtc_report_lbs rtc_packet PRIVATE ombris_protobuf Threads::Threads)
tavro_warnings(tavro_report_standin)
