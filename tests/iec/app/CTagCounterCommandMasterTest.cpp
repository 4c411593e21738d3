/*
 * Drives the counter interrogation of a controlling station with host write requests and checks
 * the item it hands to a station double that records what is sent. WriteTag turns N3 and N4 into a
 * request and returns the result code, and the tests then look at the recorded items and the log.
 * One test walks a table of qualifiers and refusals; the other holds the station's I/O mutex on a
 * second thread, so that the write has to wait and then gives up.
 */
#include "iec/app/CTagCounterCommandMaster.h"

#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "kit/EIOOperation.h"
#include "platform/CMutexLock.h"
#include "platform/Clock.h"
#include "platform/ThisThread.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/app/CAnsweringStation.h"
#include "tests/support/CValueHolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr HRESULT kNotActive = static_cast<HRESULT>(0x8004EF01u);
constexpr HRESULT kNotSent = static_cast<HRESULT>(0x8004EF03u);
constexpr HRESULT kBadTag = static_cast<HRESULT>(0x8004E005u);

class CTagCounterCommandMasterTest : public CIECHostFixture {
protected:
    void Make()
    {
        // One second here is the 1000 ms the busy-link message reports, and it keeps the waiting
        // test short.
        Configure({{"IEC.AppTimeout", 1}});
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        m_station = CAnsweringStation::Make(*host, 5);
        m_station->SetActive(true);
        m_counter = std::make_unique<CTagCounterCommandMaster>(*m_station);
    }
    void TearDown() override
    {
        // The counter object was built on the station, so it goes before the station does.
        m_counter.reset();
        m_station.Reset();
        CIECHostFixture::TearDown();
    }
    HRESULT WriteTag(std::uint16_t n3, std::uint16_t n4, EIOOperation op = EIOOperation::WriteValue,
                     std::uint16_t size = 1, std::uint16_t element = 0)
    {
        CValueHolder value;
        SIORequest request = Request(op, 5, 3, n3, n4, size, size, element);
        return m_counter->Write(value, &request);
    }

    TComPtr<CAnsweringStation> m_station;
    std::unique_ptr<CTagCounterCommandMaster> m_counter;
};

TEST_F(CTagCounterCommandMasterTest, QualifierFromTheTagAndRefusals)
{
    struct SRow {
        std::uint16_t n3, n4;
        EIOOperation op;
        std::uint16_t size, element;
        bool active;
        HRESULT result;
        std::uint32_t qcc;
    };
    // The expected qualifier is N3 in the upper two bits and N4 in the lower six: 1 and 5 give 64
    // + 5 = 0x45, 3 and 63 give 0xFF, and 2 with 4 plus element 1 gives 128 + 5 = 0x85. N3 of 4
    // and N4 of 64 no longer fit those bits.
    const std::vector<SRow> rows = {
        {1, 5, EIOOperation::WriteValue, 1, 0, true, S_OK, 0x45},   // general request, freeze without reset
        {0, 1, EIOOperation::WriteValue, 1, 0, true, S_OK, 0x01},
        {3, 63, EIOOperation::WriteValue, 1, 0, true, S_OK, 0xFF},
        {2, 4, EIOOperation::WriteBlockElement, 1, 1, true, S_OK, 0x85}, // N4 plus the element index
        {4, 5, EIOOperation::WriteValue, 1, 0, true, kBadTag, 0},
        {1, 64, EIOOperation::WriteValue, 1, 0, true, kBadTag, 0},
        {1, 5, EIOOperation::WriteBlock, 2, 0, true, kBadTag, 0},
        {1, 5, EIOOperation::WriteValue, 1, 0, false, kNotActive, 0},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.n3 * 100 + row.n4);
        Make();
        m_station->SetActive(row.active);
        EXPECT_EQ(WriteTag(row.n3, row.n4, row.op, row.size, row.element), row.result);
        if (row.result == kBadTag) {
            EXPECT_TRUE(LogHas("CounterInterrogation: invalid tag parameters"));
        }
        if (row.result == S_OK) {
            ASSERT_EQ(m_station->SentCount(), 1u);
            std::int32_t function = 0;
            std::unique_ptr<CData> sent = m_station->Sent(0, &function);
            EXPECT_EQ(function, -1);
            EXPECT_EQ(sent->DataUnitId().typeId, 101);
            EXPECT_EQ(sent->DataUnitId().cot, 6);
            EXPECT_EQ(sent->GetIOA(), 0u);
            std::uint32_t qcc = 0;
            EXPECT_TRUE(hvGetU32(sent->GetValue(), &qcc));
            EXPECT_EQ(qcc, row.qcc);
            EXPECT_FALSE(m_station->HasCurrentCommand()) << "no application-layer transaction";
        } else {
            EXPECT_EQ(m_station->SentCount(), 0u);
        }
        // Each row needs an empty log and a new station; the closing SetUp also leaves a usable
        // fixture for the Make after the loop.
        TearDown();
        SetUp();
    }
    Make();
    m_station->SetSendResult(false);
    EXPECT_EQ(WriteTag(1, 5), kNotSent);
}

// The send shares the link with nothing: it waits for the I/O mutex, at most the application time-out.
TEST_F(CTagCounterCommandMasterTest, WaitsForTheIoMutexWithinTheApplicationTimeout)
{
    Make();
    platform::CEvent held(platform::CEvent::EReset::Manual);
    platform::CEvent release(platform::CEvent::EReset::Manual);
    std::atomic<bool> sentWhileHeld{false};
    std::atomic<bool> holding{false};
    // The responder runs on a send and notes whether the other thread still had the mutex at that
    // moment.
    m_station->SetResponder([&](CAnsweringStation&, const CData&, std::int32_t) { sentWhileHeld = holding.load(); });
    std::thread busy([&] {
        platform::CMutexLock lock(m_station->GetIoMutex());
        holding = true;
        held.Set();
        release.Wait(10000);
        // Cleared while the mutex is still locked, so a writer that gets the mutex next cannot
        // read a stale true.
        holding = false;
    });
    // Without this wait the write could take the mutex before the other thread does.
    ASSERT_TRUE(held.Wait(5000));
    const std::uint32_t start = platform::TickCount();
    EXPECT_EQ(WriteTag(1, 5), kNotSent) << "the link stayed busy";
    const std::uint32_t took = platform::TickCount() - start;
    // The lower bound leaves 100 ms for timer granularity below the 1000 ms time-out; the upper
    // one allows for a loaded machine.
    EXPECT_GE(took, 900u);
    EXPECT_LT(took, 3000u);
    EXPECT_TRUE(LogHas("CounterInterrogation: failed, the link stayed busy for 1000 ms"));
    EXPECT_EQ(m_station->SentCount(), 0u);

    // Freed within the time-out: it goes, after the other holder.
    std::thread writer([&] { EXPECT_EQ(WriteTag(1, 5), S_OK); });
    // Gives the writer time to block on the mutex, yet stays well inside its 1000 ms.
    platform::SleepMs(200);
    release.Set();
    writer.join();
    busy.join();
    EXPECT_EQ(m_station->SentCount(), 1u);
    EXPECT_FALSE(sentWhileHeld.load());
}

} // namespace
