/*
 * Thin wrappers over Linux and POSIX calls for the calling thread and its process; the thread id
 * is fetched by system call once per thread and then kept.
 */
#include "platform/ThisThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform {

std::uint32_t CurrentThreadId()
{
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

void SleepMs(std::uint32_t ms)
{
    if (ms == 0) {
        ::sched_yield();
        return;
    }
    // Split because the nanosecond part must stay below one second: 1500 ms gives 1 s and
    // 500000000 ns.
    timespec request{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    // clock_nanosleep on the monotonic clock, resumed after signals.
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &request) == EINTR) {
    }
}

void YieldThread() { ::sched_yield(); }

void SetCurrentThreadName(const char* name)
{
    if (name == nullptr) {
        return;
    }
    char shortName[16] = {};
    // Copies at most 15 characters, so the last zero of the array ends the name.
    std::strncpy(shortName, name, sizeof(shortName) - 1);
    ::pthread_setname_np(::pthread_self(), shortName);
}

}  // namespace platform
