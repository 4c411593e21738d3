/*
 * Checks WaitAny with real threads and real time. One test lets a second thread end the wait by an
 * event, a descriptor or a posted message, one measures a timeout, and one has four workers
 * compete for a single automatic event and counts what they take. Messages go to the queue of one
 * thread, so the tests that wake on messages empty theirs first.
 */
#include "platform/Wait.h"

#include "platform/CEvent.h"
#include "platform/CMessageQueue.h"
#include "platform/CThread.h"
#include "platform/ThisThread.h"
#include "tests/support/PlatformTestWait.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace platform {
namespace {

// Upper bound in milliseconds for waits that should end much sooner; it turns a hang into a failed
// check.
constexpr std::uint32_t kGenerous = 10000;

void DrainMessages()
{
    SMessage message;
    while (CMessageQueue::ForCurrentThread()->Peek(message, true)) {
    }
}

TEST(WaitIntegrationTest, EachKindOfWakeUpEndsAWaitFromAnotherThread)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    DrainMessages();
    CEvent wake;
    CEvent* events[] = {&wake};
    SWaitFd fds[] = {{pair[0], POLLIN, 0}};
    // Taken here because the same call inside the lambda would give the id of the other thread,
    // and the message would go to the wrong queue.
    const std::uint32_t self = CurrentThreadId();

    enum class EKind { Event, Fd, Message };
    for (EKind kind : {EKind::Event, EKind::Fd, EKind::Message}) {
        SCOPED_TRACE(static_cast<int>(kind));
        CThread other;
        ASSERT_TRUE(other.Start([&]() -> std::uint32_t {
            // Gives the main thread time to block first. The outcome does not depend on it, since
            // a set event, a written octet and a queued message all stay pending until the wait
            // begins.
            SleepMs(20);
            switch (kind) {
            case EKind::Event: wake.Set(); break;
            case EKind::Fd: return ::write(pair[1], "x", 1) == 1 ? 0 : 1;
            case EKind::Message: return CMessageQueue::Post(self, SMessage{kMessageUser, 0, 0, nullptr, nullptr}) ? 0 : 1;
            }
            return 0;
        }));
        const SWaitResult result = WaitAny(events, fds, kGenerous, true);
        // The lambda uses locals of this test by reference, so the thread has to end before they
        // go. The join also makes its exit code valid, which tells whether the write or the post
        // worked.
        ASSERT_TRUE(other.Join(kGenerous));
        EXPECT_EQ(other.ExitCode(), 0u);
        switch (kind) {
        case EKind::Event: EXPECT_TRUE(result.IsEvent(0)); break;
        case EKind::Fd:
            EXPECT_EQ(result.status, EWaitStatus::Fd);
            EXPECT_NE(fds[0].revents & POLLIN, 0);
            char c;
            // Takes the octet out again. Left in the socket, it would end the next round with Fd
            // before the message could count.
            EXPECT_EQ(::read(pair[0], &c, 1), 1);
            break;
        case EKind::Message: EXPECT_EQ(result.status, EWaitStatus::Message); DrainMessages(); break;
        }
    }
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(WaitIntegrationTest, TimeoutLastsAtLeastItsTime)
{
    DrainMessages();
    CEvent idle;
    CEvent* events[] = {&idle};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitAny(events, 40, true).status, EWaitStatus::Timeout);
    // Only the lower bound is checked, since a busy machine may wake the thread late. The start
    // time is read before the call, so the whole wait is measured.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST(WaitIntegrationTest, ManyThreadsCompetingForOneAutomaticEventEachTakeOneSet)
{
    // Every Set is consumed by exactly one WaitAny: no double release, no lost Set.
    CEvent work;
    // Manual reset, so that one Set releases all four workers; an automatic event would release
    // one and leave the others waiting.
    CEvent stop(CEvent::EReset::Manual);
    constexpr int kWorkers = 4;
    constexpr int kSets = 4000;
    std::atomic<int> taken{0};
    std::vector<std::unique_ptr<CThread>> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.push_back(std::make_unique<CThread>());
        ASSERT_TRUE(workers.back()->Start([&]() -> std::uint32_t {
            CEvent* events[] = {&stop, &work};
            for (;;) {
                // A worker that sees neither event within the bound falls into the else branch and
                // exits with 1, which the check after the join reports.
                const SWaitResult result = WaitAny(events, kGenerous, false);
                if (result.IsEvent(1)) {
                    ++taken;
                } else {
                    return result.IsEvent(0) ? 0 : 1;
                }
            }
        }));
    }
    for (int i = 1; i <= kSets; ++i) {
        work.Set();
        // Wait for the set to be taken before the next, so no two Sets merge into one.
        ASSERT_TRUE(test::WaitUntil([&] { return taken.load() >= i; })) << "set " << i << " was lost";
    }
    stop.Set();
    for (auto& worker : workers) {
        ASSERT_TRUE(worker->Join(kGenerous));
        EXPECT_EQ(worker->ExitCode(), 0u);
    }
    // Checked again after the joins: a Set released twice would push the count past 4000, which
    // the >= in the loop above lets through.
    EXPECT_EQ(taken.load(), kSets);
}

}  // namespace
}  // namespace platform
