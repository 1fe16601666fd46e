# The cloud-proxy stand-in, on the proxy ping and pong classes.
add_library(tavro_proxy_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/proxy_standin.cpp)
target_include_directories(tavro_proxy_standin PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavro_proxy_standin PUBLIC rtc_proxy_packets PRIVATE Threads::Threads)
tavro_warnings(tavro_proxy_standin)
