/*
 * Runs the watcher thread against a real pseudo-terminal: octets sent at the far end must set an
 * event once per arrival, without the watcher reading them. The fixture opens and configures the
 * line first, since the watcher only borrows its descriptor; each test then starts the watch
 * itself. Reading stays the job of the line's owner, and stopping the watch must leave the line
 * usable.
 */
#include "platform/CSerialWatcher.h"

#include "platform/CSerialLine.h"
#include "tests/support/CSerialModemLinesFake.h"
#include "tests/support/CSerialPtyPair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

class CSerialWatcherIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.IsValid()) << m_pty.Problem();
        ASSERT_EQ(m_line.Open(m_pty.SlavePath()), 0u);
        ASSERT_EQ(m_line.Configure({}), 0u);
        m_line.SetTimeouts({250, 1, 500, 1, 500});
        ASSERT_TRUE(m_pty.WaitRaw());
    }

    // The order of the members matters: they are destroyed from last to first, so the watcher goes
    // before the event it sets and the line whose descriptor it watches, and the line goes before
    // the modem lines it points to.
    CSerialPtyPair m_pty;
    CSerialModemLinesFake m_lines;
    CSerialLine m_line {&m_lines};
    CEvent m_arrival {CEvent::EReset::Automatic};
    CSerialWatcher m_watcher;
};

TEST_F(CSerialWatcherIntegrationTest, EachArrivalSetsTheEventOnce)
{
    ASSERT_TRUE(m_watcher.Start(m_line.Fd(), m_arrival));
    EXPECT_TRUE(m_watcher.IsRunning());
    EXPECT_EQ(m_watcher.WatchedFd(), m_line.Fd());
    EXPECT_NE(m_watcher.ThreadId(), 0u);
    // A silent line must not set the event, so the wait has to run out.
    EXPECT_FALSE(m_arrival.Wait(50));

    ASSERT_TRUE(m_pty.Send({0x68}));
    EXPECT_TRUE(m_arrival.Wait(5000));
    // The octet stays unread: no further wake-up until more octets come.
    EXPECT_FALSE(m_arrival.Wait(100));

    ASSERT_TRUE(m_pty.Send({0x04, 0x07}));
    EXPECT_TRUE(m_arrival.Wait(5000));
    EXPECT_GE(m_watcher.Arrivals(), 2u);

    unsigned char buffer[3] = {};
    std::uint32_t received = 0;
    // All 3 octets are still there, 1 from the first send and 2 from the second: the watcher took
    // none of them.
    EXPECT_EQ(m_line.Read(buffer, 3, received), 0u);
    EXPECT_EQ(received, 3u);
}

TEST_F(CSerialWatcherIntegrationTest, OctetsWaitingAtStartCountAsAnArrival)
{
    ASSERT_TRUE(m_pty.Send({1, 2, 3}));
    std::uint32_t queued = 0;
    // The octets cross the pseudo-terminal with some delay. Polling for up to 2000 rounds of at
    // least 1 ms makes sure that they are queued before the watch starts, which is the case under
    // test.
    for (int i = 0; i < 2000 && queued < 3; ++i) {
        m_line.InputCount(queued);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(queued, 3u);
    ASSERT_TRUE(m_watcher.Start(m_line.Fd(), m_arrival));
    EXPECT_TRUE(m_arrival.Wait(5000));
}

TEST_F(CSerialWatcherIntegrationTest, StopEndsTheThreadWithTheLineStillOpen)
{
    ASSERT_TRUE(m_watcher.Start(m_line.Fd(), m_arrival));
    // A second start is refused while a watch is running.
    EXPECT_FALSE(m_watcher.Start(m_line.Fd(), m_arrival));
    m_watcher.Stop();
    EXPECT_FALSE(m_watcher.IsRunning());
    EXPECT_EQ(m_watcher.WatchedFd(), -1);
    EXPECT_EQ(m_watcher.ThreadId(), 0u);
    m_watcher.Stop(); // again: nothing happens

    // The line works on, unwatched.
    EXPECT_TRUE(m_line.IsOpen());
    ASSERT_TRUE(m_pty.Send({0x10}));
    unsigned char octet = 0;
    std::uint32_t received = 0;
    EXPECT_EQ(m_line.Read(&octet, 1, received), 0u);
    EXPECT_EQ(received, 1u);
    // The octet arrived after Stop, so nothing was there to set the event.
    EXPECT_FALSE(m_arrival.IsSet());

    // And a new watch starts afresh.
    ASSERT_TRUE(m_watcher.Start(m_line.Fd(), m_arrival));
    ASSERT_TRUE(m_pty.Send({0x16}));
    EXPECT_TRUE(m_arrival.Wait(5000));
}

// Stops the watcher while one thread keeps sending and another keeps reading, so that Stop
// coincides with arrivals and event waits. The test also fails by hanging if Stop cannot end the
// thread.
TEST_F(CSerialWatcherIntegrationTest, StopDuringAFloodOfOctets)
{
    ASSERT_TRUE(m_watcher.Start(m_line.Fd(), m_arrival));
    std::atomic<bool> sending {true};
    std::thread farEnd([this, &sending] {
        while (sending.load()) {
            m_pty.Send({0xE5});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread reader([this, &sending] {
        unsigned char buffer[64];
        while (sending.load()) {
            // The short wait lets the reader look at the flag again even when the stopped watcher
            // sets no more events; otherwise the join below could block.
            if (m_arrival.Wait(20)) {
                std::uint32_t received = 0;
                m_line.Read(buffer, 1, received);
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_watcher.Stop();
    sending.store(false);
    farEnd.join();
    reader.join();
    EXPECT_FALSE(m_watcher.IsRunning());
    EXPECT_GT(m_watcher.Arrivals(), 0u);
}

TEST(CSerialWatcherTest, ABadDescriptorIsRefused)
{
    CEvent event;
    CSerialWatcher watcher;
    EXPECT_FALSE(watcher.Start(-1, event));
    EXPECT_FALSE(watcher.IsRunning());
}

}  // namespace
}  // namespace platform
