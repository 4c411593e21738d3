/*
 * Tests how an application command claims a station, collects its answers and stops waiting. A
 * CAppCommand is started by its constructor, received items are offered to the station, and
 * ReceiveCommand hands the matching ones out one at a time. The tests cover the ways a wait or a
 * start can fail: timeout, a second command, cancellation and a stopped station. Several of them
 * measure elapsed time, so their bounds leave room for a slow machine.
 */
#include "iec/CAppCommand.h"

#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "platform/Clock.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/StationTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

using CAppCommandTest = CIECHostFixture;

std::uint64_t NowMs()
{
    // The counter is divided by 1000 to get milliseconds, so 2500000 becomes 2500.
    return platform::PerformanceCounter() / 1000u;
}

TEST_F(CAppCommandTest, AppTimeoutZeroMeansTheDefaultOfFourSeconds)
{
    // Seconds in the setting, milliseconds expected. 4294967 is the largest number of seconds that
    // fits: 4294967000 is still below 2^32, and one second more would overflow.
    const std::uint32_t rows[][2] = {{0, 4000}, {3, 3000}, {4294967, 4294967000u}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        Configure({{"IEC.AppTimeout", row[0]}});
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(MakeProbeStation(*host, 1)->GetAppTimeoutMs(), row[1]);
        m_host.Reset();
    }
}

TEST_F(CAppCommandTest, AnswersMatchByTypeAndAddressOrTheAlternateAndQueueInOrder)
{
    Configure({{"IEC.AppTimeout", 1}});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    // The numbers are type, object address and cause. The request expects answers of type 45 at
    // address 11, and the alternate also admits type 1 at that address. The cause plays no part in
    // matching.
    auto request = MakeItem(*station, 45, 11, 6);
    auto alternate = MakeItem(*station, 1, 11);
    CAppCommand command("Test", *station, request.get(), alternate.get());
    ASSERT_TRUE(command.IsStarted());

    // Another IOA and another type are no answers.
    station->OfferReceivedItem(*MakeItem(*station, 45, 12, 7));
    station->OfferReceivedItem(*MakeItem(*station, 46, 11, 7));
    EXPECT_EQ(command.GetPendingAnswers(), 0u);
    // Confirmation and termination back to back: both, in order.
    station->OfferReceivedItem(*MakeItem(*station, 45, 11, 7));
    station->OfferReceivedItem(*MakeItem(*station, 45, 11, 10));
    station->OfferReceivedItem(*MakeItem(*station, 1, 11, 3));
    ASSERT_TRUE(station->ReceiveCommand(command, 0));
    EXPECT_EQ(command.GetAnswerHeader().cot, 7u);
    ASSERT_TRUE(station->ReceiveCommand(command, 0));
    EXPECT_EQ(command.GetAnswerHeader().cot, 10u);
    ASSERT_TRUE(station->ReceiveCommand(command, 0));
    EXPECT_EQ(command.GetAnswer()->GetObjectType(), 1u) << "the alternate";

    const std::uint64_t start = NowMs();
    // A timeout of 0 does not mean an immediate return. With the queue empty, the call waits for
    // the configured IEC.AppTimeout, here one second.
    EXPECT_FALSE(station->ReceiveCommand(command, 0));
    const std::uint64_t took = NowMs() - start;
    EXPECT_GE(took, 900u);
    EXPECT_LT(took, 3000u);
    EXPECT_TRUE(LogHas("*** Error:  Application timeout elapsed for command 'Test' (1000 ms)"));
}

TEST_F(CAppCommandTest, TheAnswerQueueKeepsTheNewestEight)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    auto request = MakeItem(*station, 45, 11, 6);
    CAppCommand command("Many", *station, request.get(), nullptr);
    for (std::uint8_t cot = 1; cot <= 10; ++cot) station->OfferReceivedItem(*MakeItem(*station, 45, 11, cot));
    EXPECT_EQ(command.GetPendingAnswers(), CAppCommand::kMaxAnswers);
    EXPECT_EQ(LogCount("answer queue full, oldest answer dropped"), 2u);
    ASSERT_TRUE(command.Wait(0));
    // Ten answers were offered and two dropped, so causes 3 to 10 remain and 3 is now the oldest.
    EXPECT_EQ(command.GetAnswerHeader().cot, 3u);
}

TEST_F(CAppCommandTest, ASecondCommandWaitsForTheFirstAndThenFailsToStart)
{
    Configure({{"IEC.AppTimeout", 1}});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    auto request = MakeItem(*station, 45, 11, 6);
    CAppCommand first("First", *station, request.get(), nullptr);
    ASSERT_TRUE(first.IsStarted());
    // Preset to true, so the false expected below can only come from the thread.
    std::atomic<bool> started{true};
    std::uint64_t took = 0;
    std::thread other([&] {
        const std::uint64_t start = NowMs();
        CAppCommand second("Second", *station, request.get(), nullptr);
        took = NowMs() - start;
        started = second.IsStarted();
        EXPECT_FALSE(station->SendCommand(second, -1));
        EXPECT_FALSE(station->ReceiveCommand(second, 0));
    });
    // The join must come before took is read, because took is not atomic. The first command stays
    // alive until then, which keeps the station occupied.
    other.join();
    EXPECT_FALSE(started.load());
    EXPECT_GE(took, 900u);
    EXPECT_TRUE(LogHas("*** Error:  failed to start command 'Second'"));
    EXPECT_TRUE(LogHas("*** Error:  Failed to send command 'Second', application layer is locked"));
    EXPECT_TRUE(LogHas("*** Error:  Failed to receive command 'Second', application layer is locked"));
}

TEST_F(CAppCommandTest, CancelEndsTheWaitAtOnceAndARemovedStationStartsNoCommand)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    auto request = MakeItem(*station, 45, 11, 6);
    {
        CAppCommand command("Held", *station, request.get(), nullptr);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            station->OnDeactivated();
        });
        const std::uint64_t start = NowMs();
        EXPECT_FALSE(station->ReceiveCommand(command, -1));
        // The default timeout is four seconds, so ending within two shows that the cancellation at
        // about 100 ms ended the wait.
        EXPECT_LT(NowMs() - start, 2000u);
        canceller.join();
        EXPECT_TRUE(LogHas("*** Error:  Application command 'Held' cancelled"));
        EXPECT_FALSE(station->ReceiveCommand(command, -1)) << "a cancelled command stays cancelled";
    }
    station->StopThread();
    CAppCommand late("Late", *station, request.get(), nullptr);
    EXPECT_FALSE(late.IsStarted());
    EXPECT_TRUE(LogHas("*** Error:  failed to start command 'Late'"));
}

TEST_F(CAppCommandTest, AWaitOnTheIoThreadPollsAndFlushesTheSendQueue)
{
    Configure({{"IEC.AppTimeout", 1}, {"IEC.SlavePollTime", 20}});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    std::atomic<std::uint32_t> unsentAfter{99};
    std::atomic<bool> waited{true};
    platform::CEvent done(platform::CEvent::EReset::Manual);
    station->SetActivateHook([&](CTestStation& self) {
        self.GetActivation().Activate();
        auto request = MakeItem(self, 45, 11, 6);
        // A failed assertion leaves only this lambda. The event then stays unset and the wait for
        // it below fails after ten seconds.
        ASSERT_TRUE(hvSetU8(request->GetValue(), 1));
        CAppCommand command("OnThread", self, request.get(), nullptr);
        waited = self.SendAndReceiveCommand(command, -1);
        unsentAfter = self.GetUnsentFrameCount();
        done.Set();
    });
    station->SetChannelUp(1);
    ASSERT_TRUE(station->StartThread());
    ASSERT_TRUE(done.Wait(10000));
    // The hook captures locals of this test by reference, so the thread is stopped before they are
    // checked and destroyed.
    station->StopThread();
    EXPECT_FALSE(waited.load());
    EXPECT_EQ(unsentAfter.load(), 0u) << "the request left the send queue during the wait";
    EXPECT_TRUE(LogHas("*** Error:  Application timeout elapsed for command 'OnThread' (1000 ms)"));
    // One second at a 20 ms period allows about 50 polls, so 10 is a generous lower bound.
    EXPECT_GE(station->PollCount(), 10u) << "polled each period";
}

} // namespace
