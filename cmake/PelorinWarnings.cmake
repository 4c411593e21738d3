# One place for the warning flags of every target of the project.
add_library(pelorin_warnings INTERFACE)
target_compile_options(pelorin_warnings INTERFACE
    -Wall -Wextra $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wcast-align -Wformat=2 -Wimplicit-fallthrough
    $<$<BOOL:${PELORIN_WERROR}>:-Werror>)

# pelorin_folder_library(<name> <STATIC|SHARED> [LIBS ...])
# One folder, one target: every .cpp of the calling folder and its detail/ subfolder.
# A folder with no sources yet makes no target; link through $<TARGET_NAME_IF_EXISTS:...>.
function(pelorin_folder_library name type)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/detail/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_library(${name} ${type} ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE pelorin_warnings PUBLIC ${ARG_LIBS})
endfunction()
