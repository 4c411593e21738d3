// The station's link counters: the statistics tag's order, and adds and reads from several threads
// at once (a host command, the station's I/O thread and the host's statistics reads).

#include "iec/CLinkCounters.h"

#include "iec/CIEC.h"
#include "iec/CIEC101Master.h"
#include "iec/CIECFrame.h"
#include "iec/CStation.h"
#include "iec/EIECFrameKind.h"
#include "iec/app/CData.h"
#include "kit/EIOOperation.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/StationTestSupport.h"
#include "tests/support/PlatformTestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

TEST(CLinkCountersTest, TheStatisticsNumbersAreNotTheRecordsOrder)
{
    CLinkCounters counters;
    // The values are chosen so that the counter with statistics index n holds n: SendFailures is
    // second in the record but has index 4.
    counters.Add({1, 4, 2, 3, 5}); // FramesSent, SendFailures, ReplyTimeouts, ReplyErrors, Reserved
    // A second, tenfold record shows that Add sums up and does not overwrite: index 4 must read 4
    // + 40 = 44, which is 4 * 11.
    counters.Add({10, 40, 20, 30, 50});
    // Seven indexes for five counters, so the loop also covers indexes that must be refused.
    for (std::uint32_t index = 0; index <= 6; ++index) {
        SCOPED_TRACE(index);
        std::uint32_t value = 12345;
        const bool known = index >= CLinkCounters::kFirstIndex && index <= CLinkCounters::kLastIndex;
        EXPECT_EQ(counters.ReadByIndex(index, value), known);
        if (known) {
            EXPECT_EQ(value, index * 11);
        }
    }
    const STransactCounters all = counters.Read();
    EXPECT_EQ(all.FramesSent, 11u);
    EXPECT_EQ(all.SendFailures, 44u);
    EXPECT_EQ(all.ReplyTimeouts, 22u);
    EXPECT_EQ(all.ReplyErrors, 33u);
    EXPECT_EQ(all.Reserved, 55u);
    counters.Reset();
    // Starts at 1, so that the 0 expected below can only come from the read.
    std::uint32_t sent = 1;
    EXPECT_TRUE(counters.ReadByIndex(1, sent));
    EXPECT_EQ(sent, 0u);
}

class CLinkCountersStationTest : public CIECHostFixture {};

TEST_F(CLinkCountersStationTest, ACommandTheIoThreadAndStatisticsReadsMeetAtTheCounters)
{
    // The test channel refuses every transaction and counts it as one send failure.
    Configure({});
    auto* host = MakeFakeChannelHost<CIEC101Master>();
    ASSERT_NE(host, nullptr);
    host->GetConfig().SetString("IO.Type", "Serial");
    ASSERT_EQ(host->Start(false), S_OK);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    station->SetChannelUp(1);
    ASSERT_TRUE(station->StartThread());

    constexpr std::uint32_t kQueued = 300;
    constexpr std::uint32_t kTransacted = 300;
    std::atomic<bool> done{false};
    // Set after the first successful statistics read. Both writers hold back until then, so the
    // adds cannot all be over before the reader is at work.
    std::atomic<bool> reading{false};
    auto waitForReader = [&] {
        while (!reading.load()) std::this_thread::yield();
    };
    std::thread command([&] {
        waitForReader();
        CIECFrame frame(*host, &host->GetFieldSizes());
        frame.SetKind(EIECFrameKind::Fixed);
        frame.SetControl(0x49);
        frame.SetLinkAddress(5);
        for (std::uint32_t i = 0; i < kTransacted; ++i) {
            // A fresh record for each transaction, so that each Add brings in the counts of that
            // one transaction.
            STransactCounters counters;
            CIECFrame reply(*host, &host->GetFieldSizes());
            host->Transact(frame, reply, &counters);
            station->GetLinkCounters().Add(counters);
        }
    });
    std::thread queue([&] {
        waitForReader();
        auto item = MakeItem(*station, 45, 11, 6);
        hvSetU8(item->GetValue(), 1);
        // This thread only hands the item over; the sending is left to the station's I/O thread.
        // Joining this thread therefore does not mean that all 300 failures are counted yet.
        for (std::uint32_t i = 0; i < kQueued; ++i) station->SendUserData(item.get(), -1);
    });
    // These three are plain variables: the reader thread alone touches them while it runs, and the
    // test looks at them after the join.
    std::uint32_t reads = 0;
    std::uint32_t last = 0;
    bool monotonic = true;
    std::thread reader([&] {
        while (!done.load()) {
            CValueHolder value;
            SIORequest request = MakeTestRequest(EIOOperation::ReadValue, 5, 998, 0, 4);
            // The qualified call runs CStation's own ReadTag even if the probe station overrides
            // it.
            if (station->CStation::ReadTag(value, &request)) {
                std::uint32_t now = 0;
                hvGetU32(value, &now);
                // Nothing resets the counters during the test, so a value lower than the last one
                // means a faulty read.
                if (now < last) monotonic = false;
                last = now;
                ++reads;
                reading.store(true);
            }
        }
    });
    command.join();
    queue.join();
    // Waits for the I/O thread to work off its queue. The comparison is exact, 300 + 300 = 600: a
    // lost add never reaches it and a double one ends beyond it.
    const bool all = platform::test::WaitUntil([&] {
        std::uint32_t failures = 0;
        station->GetLinkCounters().ReadByIndex(4, failures);
        return failures == kQueued + kTransacted;
    });
    // The reader loops until it sees this flag, so it has to be set before the join.
    done.store(true);
    reader.join();
    EXPECT_TRUE(all) << "every send failure counted once";
    EXPECT_TRUE(monotonic);
    EXPECT_GT(reads, 0u);
    station->StopThread();
}

} // namespace
