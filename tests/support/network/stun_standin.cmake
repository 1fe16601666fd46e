# The rendezvous (STUN) server stand-in, on the service-15 packet classes.
add_library(tavro_stun_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/stun_standin.cpp)
target_include_directories(tavro_stun_standin PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavro_stun_standin PUBLIC rtc_protocol rtc_packet PRIVATE Threads::Threads)
tavro_warnings(tavro_stun_standin)
