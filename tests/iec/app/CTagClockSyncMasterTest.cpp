/*
 * Checks the primitive that sends clock synchronisation commands to a controlled station: which
 * time it sends, how it judges the confirmation, and when it runs by itself. A write goes through
 * Write to the answering station, which keeps each request and passes it to a responder that plays
 * the remote side. The fixture builds station, scheduler and primitive in that order, since each
 * later one refers to the earlier ones. The table tests rebuild all of it for each row, so counts
 * and logs start afresh.
 */
#include "iec/app/CTagClockSyncMaster.h"

#include "iec/CIEC.h"
#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "iec/app/CTagAppLayerThread.h"
#include "kit/CBuffer.h"
#include "kit/EIOOperation.h"
#include "platform/CManualClock.h"
#include "platform/CMutexLock.h"
#include "platform/Clock.h"
#include "platform/ThisThread.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/app/CAnsweringStation.h"
#include "tests/support/CValueHolder.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr HRESULT kNotActive = static_cast<HRESULT>(0x8004EF01u);
// Expected when no confirmation arrives before the application timeout, as the row without an
// answer shows.
constexpr HRESULT kNotSent = static_cast<HRESULT>(0x8004EF03u);
constexpr HRESULT kWrongAnswer = static_cast<HRESULT>(0x8004EF04u);
constexpr HRESULT kBadTag = static_cast<HRESULT>(0x8004E005u);
constexpr std::uint16_t kClock = 103;

class CTagClockSyncMasterTest : public CIECHostFixture {
protected:
    // The timeout is kept short by default because the row without an answer has to sit through
    // it. Operations asked for by the settings are registered by the time this returns.
    void Make(std::vector<STestSetting> settings, std::uint32_t appTimeout = 1)
    {
        settings.push_back({"IEC.AppTimeout", appTimeout});
        Configure(settings);
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        m_station = CAnsweringStation::Make(*host, 5);
        // Made inactive, as a controlling station is, then activated.
        m_scheduler = std::make_unique<CTagAppLayerThread>(*m_station);
        m_clock = std::make_unique<CTagClockSyncMaster>(*m_station, *m_scheduler);
        m_station->SetActive(true);
    }
    void TearDown() override
    {
        // Reverse order of creation: the primitive holds on to the scheduler and the station, and
        // the scheduler to the station. The row loops call this by hand and then SetUp, so the
        // last call may find the pointers already empty, which is harmless.
        m_clock.reset();
        m_scheduler.reset();
        m_station.Reset();
        CIECHostFixture::TearDown();
    }
    // Echoes the request with only the cause replaced, as a controlled station confirms a command.
    // 7 is the positive activation confirmation; 0x47 is the same cause with the negative bit
    // 0x40.
    void AnswerWith(std::uint8_t cause)
    {
        // The cause is captured by value because the responder runs after this function has
        // returned.
        m_station->SetResponder([cause](CAnsweringStation& s, const CData& request, std::int32_t) {
            std::unique_ptr<CData> answer(request.Clone());
            answer->DataUnitId().cot = cause;
            s.OfferReceivedItem(*answer);
        });
    }
    // The value written, 9, is only a trigger: the time sent comes from the clock. Selector 2
    // addresses this primitive, and the tests use 3 to show that it leaves other tags alone.
    HRESULT WriteTag(std::uint16_t n3, std::uint16_t n4, EIOOperation op = EIOOperation::WriteValue,
                     std::uint16_t size = 1, std::uint16_t element = 0)
    {
        CValueHolder value;
        hvSetU8(value, 9);
        SIORequest request = Request(op, 5, 2, n3, n4, size, size, element);
        return m_clock->Write(value, &request);
    }
    // The seven CP56Time2a octets of the index-th request sent, as the ASDU codec encodes them.
    std::array<std::uint8_t, 7> SentTime(std::size_t index)
    {
        // With no such request the octets stay zero, and the comparison in the caller then fails.
        std::array<std::uint8_t, 7> octets{};
        std::unique_ptr<CData> sent = m_station->Sent(index);
        if (!sent) return octets;
        CBuffer buffer;
        CDataQueue one(sent.get());
        EXPECT_TRUE(m_host->App_AppendData(buffer, one));
        EXPECT_GE(buffer.GetLength(), 7u);
        // The time is the last element of the only object, so it is read from the end and the
        // length of the headers does not matter. In a buffer of 16 octets it is octets 9 to 15.
        for (std::size_t i = 0; i < 7; ++i) octets[i] = buffer.GetData()[buffer.GetLength() - 7 + i];
        return octets;
    }

    TComPtr<CAnsweringStation> m_station;
    std::unique_ptr<CTagAppLayerThread> m_scheduler;
    std::unique_ptr<CTagClockSyncMaster> m_clock;
};

// The time sent is the computer's local time (here CET/CEST), SU always 0, octet for octet.
TEST_F(CTagClockSyncMasterTest, SendsTheLocalTimeAsCp56)
{
    struct SRow {
        const char* name;
        std::int64_t utcMs;
        std::array<std::uint8_t, 7> octets; // ms lo, ms hi, minute, hour, day|dow, month, year
    };
    // The first two octets count milliseconds within the minute, seconds included, low octet
    // first: 30.400 s is 30400 = 0x76C0, sent as 0xC0, 0x76. The day octet carries the weekday in
    // its top three bits, so Saturday the 7th is 7 + 192 = 199.
    const std::vector<SRow> rows = {
        // 2015-03-07 12:00:00.250 UTC = 13:00:00.250 CET, a Saturday (6).
        {"winter", 1425729600250, {0xFA, 0x00, 0x00, 13, 7 | (6 << 5), 3, 15}},
        // 2015-07-01 10:20:30.400 UTC = 12:20:30.400 CEST, a Wednesday (3): SU stays 0.
        {"summer", 1435746030400, {0xC0, 0x76, 20, 12, 1 | (3 << 5), 7, 15}},
        // 2015-10-25 00:30:00 UTC = 02:30 CEST and 01:30 UTC = 02:30 CET: the repeated hour, a Sunday (7).
        {"repeated hour, first", 1445733000000, {0x00, 0x00, 30, 2, 25 | (7 << 5), 10, 15}},
        {"repeated hour, second", 1445736600000, {0x00, 0x00, 30, 2, 25 | (7 << 5), 10, 15}},
        // 2015-03-29 01:00:00.999 UTC = 03:00:00.999 CEST, just after the skipped hour.
        {"after the spring gap", 1427590800999, {0xE7, 0x03, 0, 3, 29 | (7 << 5), 3, 15}},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        Make({});
        platform::CManualClock clock;
        platform::CScopedClock use(clock);
        // The rows are in milliseconds, the manual clock counts microseconds.
        clock.SetUtcMicroseconds(row.utcMs * 1000);
        AnswerWith(7);
        EXPECT_EQ(WriteTag(0, 0), S_OK);
        ASSERT_EQ(m_station->SentCount(), 1u);
        std::unique_ptr<CData> sent = m_station->Sent(0);
        EXPECT_EQ(sent->DataUnitId().typeId, kClock);
        EXPECT_EQ(sent->DataUnitId().cot, 6);
        EXPECT_EQ(sent->GetIOA(), 0u);
        EXPECT_EQ(SentTime(0), row.octets);
        EXPECT_TRUE(clock.SystemTimeRequests().empty()) << "the master never sets its own clock";
        TearDown();
        SetUp();
    }
}

TEST_F(CTagClockSyncMasterTest, TagParametersAndAnswers)
{
    struct SRow {
        const char* name;
        std::uint16_t n3, n4;
        EIOOperation op;
        std::uint16_t size, element;
        int answer; // cause of the confirmation, -1 none
        bool active;
        HRESULT result;
        const char* logLine;
    };
    // The refused tags and the inactive station also have a responder ready with a good
    // confirmation, so their errors cannot come from a missing answer. Size 1 is accepted even as
    // a block write, while size 2 or element 1 is refused.
    const std::vector<SRow> rows = {
        {"confirmed", 0, 0, EIOOperation::WriteValue, 1, 0, 7, true, S_OK, nullptr},
        {"block of one", 0, 0, EIOOperation::WriteBlock, 1, 0, 7, true, S_OK, nullptr},
        {"negative confirmation", 0, 0, EIOOperation::WriteValue, 1, 0, 0x47, true, kWrongAnswer,
         "ClockSincronization: failed, incorrect cause-of-transmission received"},
        {"no answer", 0, 0, EIOOperation::WriteValue, 1, 0, -1, true, kNotSent,
         "Application timeout elapsed for command 'ClockSinchronization'"},
        {"not active", 0, 0, EIOOperation::WriteValue, 1, 0, 7, false, kNotActive, nullptr},
        {"N4 1", 0, 1, EIOOperation::WriteValue, 1, 0, 7, true, kBadTag, "ClockSincronization: invalid tag parameters"},
        {"N3 1", 1, 0, EIOOperation::WriteValue, 1, 0, 7, true, kBadTag, "ClockSincronization: invalid tag parameters"},
        {"element 1", 0, 0, EIOOperation::WriteBlockElement, 1, 1, 7, true, kBadTag,
         "ClockSincronization: invalid tag parameters"},
        {"block of two", 0, 0, EIOOperation::WriteBlock, 2, 0, 7, true, kBadTag,
         "ClockSincronization: invalid tag parameters"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        Make({});
        // Make leaves the station active, so the inactive row has to switch it off again.
        m_station->SetActive(row.active);
        // With -1 no responder is set, and the write runs into the timeout.
        if (row.answer >= 0) AnswerWith(static_cast<std::uint8_t>(row.answer));
        EXPECT_EQ(WriteTag(row.n3, row.n4, row.op, row.size, row.element), row.result);
        if (row.logLine) {
            EXPECT_TRUE(LogHas(row.logLine)) << m_logger->Text();
        }
        TearDown();
        SetUp();
    }
    Make({});
    CValueHolder value;
    SIORequest other = Request(EIOOperation::WriteValue, 5, 3);
    EXPECT_EQ(m_clock->Write(value, &other), CTagPrimitive::kNotMine);
}

// A write that waits for a running command reads the time only once it holds the application layer.
TEST_F(CTagClockSyncMasterTest, TimeIsReadOnceTheApplicationLayerIsHeld)
{
    // The longer application timeout leaves room for the 2 s during which the other thread holds
    // the lock.
    Make({}, 4);
    std::atomic<std::int64_t> sentAtMs{0};
    m_station->SetResponder([&](CAnsweringStation& s, const CData& request, std::int32_t) {
        // Taken at the moment of sending, from the same real clock that the primitive reads.
        sentAtMs.store(platform::UtcMilliseconds());
        std::unique_ptr<CData> answer(request.Clone());
        answer->DataUnitId().cot = 7;
        s.OfferReceivedItem(*answer);
    });
    platform::CEvent held(platform::CEvent::EReset::Manual);
    std::thread busy([&] {
        platform::CMutexLock lock(m_station->GetAppMutex());
        held.Set();
        platform::SleepMs(2000);
    });
    // The write may start only once the lock is taken, or it would go straight through and prove
    // nothing.
    ASSERT_TRUE(held.Wait(5000));
    EXPECT_EQ(WriteTag(0, 0), S_OK);
    busy.join();
    std::unique_ptr<CData> sent = m_station->Sent(0);
    ASSERT_NE(sent, nullptr);
    TIME time{};
    ASSERT_TRUE(hvGetTIME(sent->GetValue(), &time));
    const std::int64_t timeMs = std::int64_t(time.seconds) * 1000 + time.milliseconds;
    // A time read before waiting for the lock would be about 2000 ms old here, well beyond the 500
    // ms allowed.
    EXPECT_LT(std::llabs(sentAtMs.load() - timeMs), 500) << "the time sent is that of the send, not of the write";
}

TEST_F(CTagClockSyncMasterTest, AutoRunRegistersAndStopClearsTheOperation)
{
    Make({{"IEC.ClockSync.AutoRun", 1}, {"IEC.ClockSync.Repeat", 1}, {"IEC.ClockSync.PollTime", 60}});
    auto operations = m_scheduler->GetOperations();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_TRUE(operations[0].repeat);
    // The poll time is set in seconds and kept in milliseconds: 60 becomes 60000.
    EXPECT_EQ(operations[0].periodMs, 60000u);
    AnswerWith(7);
    m_scheduler->OnStationActive();
    // Waits up to 5 s for the scheduler's thread. With a period of 60 s no second run can fall
    // into the test.
    for (int i = 0; i < 500 && m_station->SentCount() < 1; ++i) platform::SleepMs(10);
    EXPECT_EQ(m_station->SentCount(), 1u) << "one synchronisation at the activation";
    m_clock->Stop();
    // Stopping empties the entry but keeps its place in the list, so the primitive pointer is
    // checked and not the size.
    EXPECT_EQ(m_scheduler->GetOperations()[0].primitive, nullptr);
    TearDown();
    SetUp();
    Make({});
    EXPECT_TRUE(m_scheduler->GetOperations().empty()) << "without AutoRun only host writes synchronise";
    EXPECT_FALSE(m_scheduler->IsThreadRunning());
}

} // namespace
