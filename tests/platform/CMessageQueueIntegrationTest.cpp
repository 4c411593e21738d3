/*
 * Checks CMessageQueue between real threads: posts from several threads arrive complete and in
 * order, a posted call runs on the owner, and the queue ends with its thread. The owners loop on
 * Get until a quit message, and others reach them by thread id. Messages are posted right after
 * Start without a handshake, so the queue must be reachable as soon as Start returns.
 */
#include "platform/CMessageQueue.h"

#include "platform/CThread.h"
#include "platform/IMessageHandler.h"
#include "platform/ThisThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

namespace platform {
namespace {

constexpr std::uint32_t kGenerous = 10000;

TEST(CMessageQueueIntegrationTest, PostsFromManyThreadsArriveCompleteAndInOrderPerPoster)
{
    constexpr int kPosters = 4;
    constexpr int kPerPoster = 2000;
    // Needs no lock: only the owner touches it while running, and the test reads it after Join.
    std::map<std::uint64_t, std::vector<std::int64_t>> received;
    std::atomic<bool> ordered{true};

    CThread owner;
    ASSERT_TRUE(owner.Start([&]() -> std::uint32_t {
        CMessageQueue* queue = CMessageQueue::ForCurrentThread();
        SMessage message;
        while (queue->Get(message, kGenerous)) {
            if (message.IsQuit()) {
                // PostQuit's code arrives in arg2 and becomes the exit code, so 7 means a regular
                // end and 99 a time-out.
                return static_cast<std::uint32_t>(message.arg2);
            }
            std::vector<std::int64_t>& seq = received[message.arg1];
            // Numbers of one poster must rise by exactly 1, so after 4 only 5 will do. Posters may
            // interleave freely, hence one list for each.
            if (!seq.empty() && seq.back() + 1 != message.arg2) {
                ordered = false;
            }
            seq.push_back(message.arg2);
        }
        return 99;  // timed out: a message was lost
    }));

    std::vector<std::unique_ptr<CThread>> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.push_back(std::make_unique<CThread>());
        // p is copied because the loop changes it while the thread is already running.
        ASSERT_TRUE(posters.back()->Start([&, p]() -> std::uint32_t {
            for (int i = 0; i < kPerPoster; ++i) {
                if (!CMessageQueue::Post(owner.Id(), SMessage{kMessageUser, static_cast<std::uint64_t>(p), i,
                                                               nullptr, nullptr})) {
                    return 1;
                }
            }
            return 0;
        }));
    }
    for (auto& poster : posters) {
        ASSERT_TRUE(poster->Join(kGenerous));
        EXPECT_EQ(poster->ExitCode(), 0u);
    }
    // Posted after all posters have been joined, so the 4 x 2000 = 8000 messages are queued before
    // the quit.
    ASSERT_TRUE(CMessageQueue::PostQuit(owner.Id(), 7));
    ASSERT_TRUE(owner.Join(kGenerous));
    EXPECT_EQ(owner.ExitCode(), 7u);
    EXPECT_TRUE(ordered.load());
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kPosters));
    for (const auto& [poster, seq] : received) {
        EXPECT_EQ(seq.size(), static_cast<std::size_t>(kPerPoster)) << "poster " << poster;
    }
}

TEST(CMessageQueueIntegrationTest, CallsRunOnTheOwningThread)
{
    CThread owner;
    ASSERT_TRUE(owner.Start([]() -> std::uint32_t {
        SMessage message;
        CMessageQueue* queue = CMessageQueue::ForCurrentThread();
        while (queue->Get(message, kGenerous) && !message.IsQuit()) {
            CMessageQueue::Dispatch(message);
        }
        return 0;
    }));
    std::atomic<std::uint32_t> ranOn{0};
    CEvent done;
    SMessage call;
    call.code = kMessageUser;
    // Captures ranOn and done by reference, which holds because the test waits for done before it
    // goes on. The id is stored before Set, so it is there once that wait returns.
    call.call = [&] {
        ranOn = CurrentThreadId();
        done.Set();
    };
    ASSERT_TRUE(CMessageQueue::Post(owner.Id(), std::move(call)));
    ASSERT_TRUE(done.Wait(kGenerous));
    EXPECT_EQ(ranOn.load(), owner.Id());
    ASSERT_TRUE(CMessageQueue::PostQuit(owner.Id()));
    ASSERT_TRUE(owner.Join(kGenerous));
}

TEST(CMessageQueueIntegrationTest, QueueGoesAwayWithItsThread)
{
    CThread worker;
    ASSERT_TRUE(worker.Start([]() -> std::uint32_t { return 0; }));
    // Kept from before the Join, to ask for the queue by id after the thread has ended.
    const std::uint32_t id = worker.Id();
    ASSERT_TRUE(worker.Join(kGenerous));
    // The queue is dropped at thread exit (the thread local goes before pthread_join returns).
    EXPECT_FALSE(CMessageQueue::Exists(id));
    EXPECT_FALSE(CMessageQueue::Post(id, SMessage{kMessageUser, 0, 0, nullptr, nullptr}));
}

}  // namespace
}  // namespace platform
