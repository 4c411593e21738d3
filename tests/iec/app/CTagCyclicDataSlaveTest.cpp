// The cyclic ranges of a controlled station: settings, parsing at start, membership by point label,
// and the collection of the current values once per period (manual clock).

#include "iec/app/CTagCyclicDataSlave.h"

#include "iec/CIEC.h"
#include "iec/CMasterStation.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/app/ProbeMasterStation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Builds a controlled station on a manual clock, so that periods pass only when a test advances
// the time. The station holds two cyclic ranges, numbered 1 and 2, and the tests reach them
// through it.
class CTagCyclicDataSlaveTest : public CIECHostFixture {
protected:
    void Make(std::vector<STestSetting> settings)
    {
        // Appended here so that a test lists just the settings of its ranges.
        settings.push_back({"IEC.Protocol", 1002});
        Configure(settings);
        ASSERT_NE(MakeHost(), nullptr);
        m_station = MakeProbeMasterStation(*m_host, 1);
    }
    void TearDown() override
    {
        m_station.Reset();
        CIECHostFixture::TearDown();
    }
    bool LogHas(const std::string& text) const { return m_logger->Text().find(text) != std::string::npos; }
    std::unique_ptr<CData> Item(std::uint16_t type, std::uint32_t ioa)
    {
        return std::make_unique<CData>(*m_station, type, ioa);
    }
    // "type:ioa=value/cause[IV]" of each collected item.
    static std::vector<std::string> Describe(CDataQueue& queue)
    {
        std::vector<std::string> items;
        // The queue gives up ownership with each item it returns, hence the delete below; null
        // ends the loop. Describing a queue therefore also empties it.
        while (CData* item = queue.RemoveHead()) {
            double number = -1;
            hvGetR64(item->GetValue(), &number);
            // The cause comes before the value in the text: type 13, address 100, cause 1 and
            // value 42 read 13:100/1=42, and an invalid item reads 13:101/1 IV with no number.
            std::string text = std::to_string(item->GetObjectType()) + ":" + std::to_string(item->GetIOA()) + "/" +
                               std::to_string(item->DataUnitId().cot);
            if (item->GetQuality() & IECQuality::kIV) {
                text += " IV";
            } else {
                // The cast drops any fraction, so tests should compare whole numbers.
                text += "=" + std::to_string(static_cast<int>(number));
            }
            items.push_back(text);
            delete item;
        }
        return items;
    }

    // Declared before the scoped clock that refers to it, so it is built first and destroyed last.
    platform::CManualClock m_clock;
    platform::CScopedClock m_useClock{m_clock};
    TComPtr<CProbeMasterStation> m_station;
};

TEST_F(CTagCyclicDataSlaveTest, StartParsesTheRangeOrLeavesItInactive)
{
    struct SRow {
        const char* name;
        const char* text;
        std::uint32_t period;
        bool active;
        const char* line;
    };
    // An empty last column means that Start must log nothing about cyclic data. Period 0 and an
    // empty text both switch the range off silently, while a text that does not parse is reported.
    const SRow rows[] = {
        {"a range", "M_ME_NC_1:100-101;M_SP_NA_1:5", 1000, true,
         "Cyclic Data (range #1) activated for 'M_ME_NC_1:100-101;M_SP_NA_1:5' every 1000ms"},
        {"period 0", "M_ME_NC_1:100", 0, false, ""},
        {"no text", "", 1000, false, ""},
        {"a text that does not parse", "M_XX_NA_1:1", 1000, false, "Error parsing cyclic data range: ERROR (line 1)"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        Make({{"IEC.CyclicRange", 0, row.text}, {"IEC.CyclidPeriodMs", row.period}});
        CTagCyclicDataSlave& range = m_station->GetCyclicRange(1);
        EXPECT_EQ(range.GetPeriodMs(), row.period);
        // Drops what building the station logged, so the checks below see the lines of Start
        // alone.
        m_logger->Clear();
        range.Start();
        EXPECT_EQ(range.IsActive(), row.active);
        if (*row.line) {
            EXPECT_TRUE(LogHas(row.line)) << m_logger->Text();
        } else {
            EXPECT_FALSE(LogHas("Cyclic Data")) << m_logger->Text();
        }
        if (!row.active) {
            EXPECT_EQ(range.GetPointCount(), 0u);
        }
        // Make assigns the new station after it has made the new host, so the old station is
        // released here first.
        m_station.Reset();
    }
}

TEST_F(CTagCyclicDataSlaveTest, TheTwoRangesTakeTheirOwnSettings)
{
    // The period keys of the two ranges are spelled differently, CyclidPeriodMs for the first and
    // CyclicPeriodMs2 for the second, and a setting has to use exactly these spellings to be
    // found.
    Make({{"IEC.CyclicRange", 0, "M_SP_NA_1:1"},
          {"IEC.CyclidPeriodMs", 700},
          {"IEC.CyclicRange2", 0, "M_SP_NA_1:2"},
          {"IEC.CyclicPeriodMs2", 900}});
    EXPECT_EQ(m_station->GetCyclicRange(1).GetRangeText(), "M_SP_NA_1:1");
    EXPECT_EQ(m_station->GetCyclicRange(1).GetPeriodMs(), 700u);
    EXPECT_EQ(m_station->GetCyclicRange(2).GetRangeText(), "M_SP_NA_1:2");
    EXPECT_EQ(m_station->GetCyclicRange(2).GetPeriodMs(), 900u);
    EXPECT_EQ(m_station->GetCyclicRange(2).GetRangeNumber(), 2u);
    m_station->GetCyclicRange(1).Start();
    m_station->GetCyclicRange(2).Start();
    // Type 1 at address 1 is listed in range 1, and type 30, the single point with a time tag, at
    // address 2 matches range 2 although its text names M_SP_NA_1. The station's answer thus
    // covers both ranges.
    EXPECT_TRUE(m_station->IsCyclicPoint(*Item(1, 1)));
    EXPECT_TRUE(m_station->IsCyclicPoint(*Item(30, 2))) << "every time variant of the family";
    EXPECT_FALSE(m_station->IsCyclicPoint(*Item(1, 3)));
    EXPECT_FALSE(m_station->IsCyclicPoint(*Item(3, 1))) << "another family at the same address";
}

TEST_F(CTagCyclicDataSlaveTest, DefaultPeriods)
{
    Make({});
    EXPECT_EQ(m_station->GetCyclicRange(1).GetPeriodMs(), 5000u);
    EXPECT_EQ(m_station->GetCyclicRange(2).GetPeriodMs(), 10000u);
}

TEST_F(CTagCyclicDataSlaveTest, ValuesAreCollectedOncePerPeriodWithCauseOneAndTheListedType)
{
    Make({{"IEC.CyclicRange", 0, "M_ME_NC_1:100-101"}, {"IEC.CyclidPeriodMs", 1000}});
    // The host wrote point 100 as a time-tagged value of the family.
    CData value(*m_station, 36, 100);
    ASSERT_TRUE(hvSetR32(value.GetValue(), 42.0f));
    // Stored with cause 3, spontaneous, so the cause 1 seen later must come from the collection
    // and not from the stored value.
    value.DataUnitId().cot = 3;
    ASSERT_GE(m_station->GetPointStore().App_WriteToCache(value, 1), 0);

    CTagCyclicDataSlave& range = m_station->GetCyclicRange(1);
    CDataQueue out;
    range.CollectIfDue(out);
    EXPECT_TRUE(out.IsEmpty()) << "not started";
    range.Start();
    // Steps to one millisecond before the period ends and then onto it: 999 ms is not due, 1000 ms
    // is.
    m_clock.AdvanceMs(999);
    EXPECT_FALSE(range.IsDue());
    range.CollectIfDue(out);
    EXPECT_TRUE(out.IsEmpty());
    m_clock.AdvanceMs(1);
    EXPECT_TRUE(range.IsDue());
    EXPECT_TRUE(range.IsDue()) << "asking does not restart the period";
    range.CollectIfDue(out);
    // Point 100 was stored as type 36 but leaves as type 13, the type the range text names. Point
    // 101 was not written, yet it is still reported, marked invalid.
    EXPECT_EQ(Describe(out), (std::vector<std::string>{"13:100/1=42", "13:101/1 IV"}));
    EXPECT_FALSE(range.IsDue()) << "the collection restarted the period";
    // The new period counts from the collection at 1000 ms, so nothing is due at 1500 ms and both
    // points come again at 2000 ms.
    m_clock.AdvanceMs(500);
    range.CollectIfDue(out);
    EXPECT_TRUE(out.IsEmpty());
    m_clock.AdvanceMs(500);
    range.CollectIfDue(out);
    EXPECT_EQ(out.GetCount(), 2u);
    out.RemoveAll();
}

} // namespace
