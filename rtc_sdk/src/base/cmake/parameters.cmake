# Parameter registry and its typed slots.
rtc_base_library(rtc_parameters ${CMAKE_CURRENT_SOURCE_DIR}/config_engine.cpp ${CMAKE_CURRENT_SOURCE_DIR}/parameter_helper.cpp)
target_link_libraries(rtc_parameters PUBLIC rtc_json rtc_log PkgConfig::CJSON)

if(TAVRO_BUILD_TESTS)
  tavro_add_gtest(rtc_parameters_test LABEL unit
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/config_engine_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/parameter_helper_test.cpp
    LIBS rtc_parameters TIMEOUT 30)
endif()
