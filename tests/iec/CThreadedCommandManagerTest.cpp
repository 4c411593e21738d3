/*
 * Runs a command on the manager's worker thread and checks when the calling thread gets its
 * answer. ExecuteOnThread blocks its caller until the command ends, confirms early through
 * CompleteThreadedCall, or cannot start because another one holds the worker. The command used
 * here waits on the station until it is cancelled, so both tests need Disable to end the run.
 */
#include "iec/CThreadedCommandManager.h"

#include "iec/CAppCommand.h"
#include "iec/CThreadedCommand.h"
#include "platform/Clock.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/StationTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

using CThreadedCommandManagerTest = CIECHostFixture;

// Whole milliseconds from the microsecond performance counter; only differences between two
// readings are used.
std::uint64_t NowMs()
{
    return platform::PerformanceCounter() / 1000u;
}

// A command that waits for an answer that never comes (until cancelled), optionally after telling
// the caller it was confirmed.
class CSilentCommand : public CThreadedCommand {
public:
    CSilentCommand(CStation& station, CThreadedCommandManager& manager, bool confirm)
        : m_station(station), m_manager(manager), m_confirm(confirm)
    {
    }
    virtual ~CSilentCommand() = default;
    // Runs on the worker thread. It returns 7 if an answer arrives and 3 if the wait ends without
    // one, so the tests can tell a cancelled run by its 3.
    std::int32_t Run(SIORequest*) override
    {
        auto request = MakeItem(m_station, 45, 11, 6);
        CAppCommand command("Silent", m_station, request.get(), nullptr);
        // Set only once the command object exists, so a test that waits for it knows the worker is
        // occupied.
        m_running.Set();
        if (m_confirm) m_manager.CompleteThreadedCall();
        return m_station.ReceiveCommand(command, -1) ? 7 : 3;
    }
    // Manual reset: once set it stays set, so it does not matter whether the test starts waiting
    // before or after the signal.
    platform::CEvent m_running{platform::CEvent::EReset::Manual};

private:
    CStation& m_station;
    CThreadedCommandManager& m_manager;
    bool m_confirm;
};

TEST_F(CThreadedCommandManagerTest, ASecondRequestGivesZeroAfterTwoSecondsAndDisableEndsTheRun)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    CThreadedCommandManager manager(*station);
    CSilentCommand silent(*station, manager, false);
    SIORequest request = Request(EIOOperation::WriteValue, 5, 203, 120);
    std::atomic<std::int32_t> firstResult{-1};
    std::thread first([&] { firstResult = manager.ExecuteOnThread(silent, &request); });
    // Without this wait the second request could reach the manager first and take the worker
    // itself.
    ASSERT_TRUE(silent.m_running.Wait(5000));

    const std::uint64_t start = NowMs();
    EXPECT_EQ(manager.ExecuteOnThread(silent, &request), 0);
    const std::uint64_t took = NowMs() - start;
    // The expected wait is two seconds. The lower bound allows for timer granularity, the upper
    // one for a busy machine.
    EXPECT_GE(took, 1900u);
    EXPECT_LT(took, 4000u);
    EXPECT_TRUE(LogHas("ExecuteOnThread (5,203,120,0) failed (another request running)"));

    // Cancels the silent command, which lets the first caller return; joining before this would
    // block.
    manager.Disable();
    first.join();
    EXPECT_EQ(firstResult.load(), 3) << "the cancelled command's own result";
    EXPECT_TRUE(LogHas("*** Error:  Application command 'Silent' cancelled"));
    EXPECT_FALSE(manager.IsBusy());
    EXPECT_EQ(manager.ExecuteOnThread(silent, &request), 0) << "disabled";
}

TEST_F(CThreadedCommandManagerTest, TheCallerReturnsOneAtTheFirstConfirmationWhileTheWorkerGoesOn)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    CThreadedCommandManager manager(*station);
    CSilentCommand confirmed(*station, manager, true);
    SIORequest request = Request(EIOOperation::WriteValue, 5, 203, 120);
    // The answer is 1, from the confirmation, and not the 3 that the command returns later.
    EXPECT_EQ(manager.ExecuteOnThread(confirmed, &request), 1);
    EXPECT_TRUE(manager.IsBusy());
    EXPECT_TRUE(LogHas("ExecuteOnThread - CompleteThreadedCall(1)"));
    EXPECT_TRUE(LogHas("ExecuteOnThread (5,203,120,0) finished = 1"));
    // The worker has finished when Disable returns: the checks right after it already expect an
    // idle manager and the logged result 3.
    manager.Disable();
    EXPECT_FALSE(manager.IsBusy());
    EXPECT_TRUE(LogHas("ExecuteOnThread - Execution finished(3)"));
}

} // namespace
