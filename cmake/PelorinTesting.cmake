find_package(GTest REQUIRED)
include(GoogleTest)

# Every test runs in the same time zone (Central European, with its daylight saving rule, spelled
# out so that no time zone database is needed): local time tags then mean the same everywhere.
set(PELORIN_TEST_TZ "TZ=CET-1CEST,M3.5.0,M10.5.0/3")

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
    # Where the tests find the driver and the value library of this build.
    target_compile_definitions(${name} PRIVATE
        PELORIN_BINARY_DIR="${PROJECT_BINARY_DIR}"
        PELORIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        PELORIN_DRIVER_PATH="${PROJECT_BINARY_DIR}/lib/libpelorin.so")
    if(TARGET pelorin)
        add_dependencies(${name} pelorin)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300 ENVIRONMENT "${PELORIN_TEST_TZ}")
endfunction()

# pelorin_folder_tests(<prefix> LIBS ...)
# In a tests/<folder>: every *Test.cpp makes the unit suite <prefix>_tests, and every
# *IntegrationTest.cpp the integration suite <prefix>_integration_tests (loopback, pseudo-terminals,
# the real driver). Both link the shared test support library when it exists.
function(pelorin_folder_tests prefix)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
    file(GLOB integration CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*IntegrationTest.cpp)
    set(unit ${all})
    if(integration)
        list(REMOVE_ITEM unit ${integration})
    endif()
    set(libs ${ARG_LIBS} $<TARGET_NAME_IF_EXISTS:pelorin_test_support>)
    if(unit)
        pelorin_add_test_suite(${prefix}_tests LABEL unit SOURCES ${unit} LIBS ${libs})
    endif()
    if(integration)
        pelorin_add_test_suite(${prefix}_integration_tests LABEL integration SOURCES ${integration}
            LIBS ${libs} $<TARGET_NAME_IF_EXISTS:pelorin_host>)
    endif()
endfunction()
