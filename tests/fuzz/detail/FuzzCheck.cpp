/*
 * Stops the process on a failed property, flushing stderr first because abort() need not.
 */
#include "tests/fuzz/detail/FuzzCheck.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void Check(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzz
