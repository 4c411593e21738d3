#pragma once
// Runs a call on several threads released at the same moment, for tests of first calls that race.

#include <latch>
#include <thread>
#include <vector>

namespace platform::test {

// Calls call(i) for every i below count, each on its own thread; all start together. Returns when
// every call has returned.
template <typename Call>
void RunTogether(int count, Call call)
{
    std::latch start(count);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&start, &call, i] {
            start.arrive_and_wait();
            call(i);
        });
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace platform::test
