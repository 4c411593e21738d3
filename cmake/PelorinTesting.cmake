find_package(GTest REQUIRED)
include(GoogleTest)

# pelorin_add_test_suite(<name> LABEL <unit|integration> SOURCES ... LIBS ...)
# Builds one GoogleTest program and registers each of its tests with CTest under the label.
function(pelorin_add_test_suite name)
    cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main pelorin_warnings)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300)
endfunction()
