#pragma once
// What every fuzz target shares: a property that does not hold stops the process at once, the way a
// sanitizer finding does, so that libFuzzer keeps the input as a crash file and the replay program
// names the case that failed.

namespace fuzz {

// Prints "fuzz property failed: <what>" and aborts when ok is false.
void Check(bool ok, const char* what);

} // namespace fuzz
