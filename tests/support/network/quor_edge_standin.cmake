# The messaging edge stand-in, on the messaging packet classes.
add_library(tavro_quor_edge_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/quor_edge_standin.cpp)
target_include_directories(tavro_quor_edge_standin PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavro_quor_edge_standin PUBLIC rtc_quor_protocol PRIVATE Threads::Threads)
tavro_warnings(tavro_quor_edge_standin)
