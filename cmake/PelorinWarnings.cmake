# One place for the warning flags of every target of the project.
add_library(pelorin_warnings INTERFACE)
target_compile_options(pelorin_warnings INTERFACE
    -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor -Wcast-align -Wformat=2 -Wimplicit-fallthrough
    $<$<BOOL:${PELORIN_WERROR}>:-Werror>)
