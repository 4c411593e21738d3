#pragma once
// Keeps exceptions (out of memory inside the standard containers) from leaving an exported function.
#include <new>

namespace morvel {

template <class R, class F>
R Guarded(R onFailure, F&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return onFailure;
    }
}

} // namespace morvel
