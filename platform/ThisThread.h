#pragma once
// The calling thread: its id, sleeping and yielding.

#include <cstdint>

namespace platform {

// The kernel thread id (gettid) of the calling thread: unique among the running threads of the system,
// never 0, printed in the log as "%04X". Cached per thread, so it is cheap.
std::uint32_t CurrentThreadId();

// The process id (for "%PROCESS%" in file name patterns).
std::uint32_t CurrentProcessId();

// Sleeps for ms milliseconds of real time (monotonic clock); 0 yields the processor. Protocol code does
// not sleep to wait for something an event can signal, and tests with a manual clock never sleep.
void SleepMs(std::uint32_t ms);

// Gives the processor to another ready thread.
void YieldThread();

// Names the calling thread for debuggers and ps (at most 15 characters are kept).
void SetCurrentThreadName(const char* name);

}  // namespace platform
