/*
 * Hands self-made command items of types 104 and 107 to the controlled-side test command primitive
 * and checks what it does with them. Each check looks at three things: the result returned, the
 * link calls the station recorded, and the items left in the station's class 2 list. Reading the
 * class 2 list empties it, so each check sees its own items, while the recorded calls pile up for
 * the life of the station.
 */
#include "iec/app/CTagTestCommandSlave.h"

#include "tests/iec/IECHostFixture.h"
#include "tests/iec/app/CTestMasterStation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

class CTagTestCommandSlaveTest : public CIECHostFixture {
protected:
    void SetUp() override
    {
        CIECHostFixture::SetUp();
        Configure({{"IEC.Protocol", 1002}, {"IEC.Octets.COT", 1}, {"IEC.Octets.CommonAddress", 1},
                   {"IEC.Octets.INFOOBJ", 2}});
        CIEC* host = MakeHost();
        // Stops before the null host is dereferenced below; the test body is then skipped, but
        // TearDown still runs.
        ASSERT_NE(host, nullptr);
        m_station = MakeTestMasterStation(*host, 5);
        m_test = std::make_unique<CTagTestCommandSlave<CTestMasterStation>>(*m_station);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the primitive was built on the station, and the station on the
        // host that the base class takes down.
        m_test.reset();
        m_station.Reset();
        CIECHostFixture::TearDown();
    }
    // "cause type:IOA value" of each class 2 item.
    std::vector<std::string> Class2()
    {
        std::vector<std::string> texts;
        for (const auto& item : m_station->TakeClass2()) {
            // Stays 0 if the value can't be read as a number, so a failed read shows up in the
            // text as 0.
            std::uint32_t value = 0;
            hvGetU32(item->GetValue(), &value);
            texts.push_back(std::to_string(item->DataUnitId().cot) + " " + std::to_string(item->GetObjectType()) + ":" +
                            std::to_string(item->GetIOA()) + " " + std::to_string(value));
        }
        return texts;
    }

    TComPtr<CTestMasterStation> m_station;
    std::unique_ptr<CTagTestCommandSlave<CTestMasterStation>> m_test;
};

TEST_F(CTagTestCommandSlaveTest, FixedPatternTests)
{
    struct SRow {
        const char* name;
        std::uint8_t cot;
        std::uint32_t ioa;
        std::uint32_t pattern;
        HRESULT result;
        std::vector<std::string> calls;
        std::vector<std::string> class2;
        const char* log;
    };
    // In the class 2 texts a refusal carries the negative bit (64) on top of the cause: 71 is 7 +
    // 64, 109 is 45 + 64. The pattern is echoed as received, in decimal: 55AAh is 21930, 1234h is
    // 4660.
    const SRow rows[] = {
        {"good", 6, 0, 0x55AA, S_OK, {"Respond"}, {"7 104:0 21930"}, nullptr},
        {"a confirmation of ours", 7, 0, 0x55AA, S_OK, {"Ack 1"}, {}, nullptr},
        {"bad pattern", 6, 0, 0x1234, kIECErrWrongCause, {"Respond"}, {"71 104:0 4660"},
         "TestCommand: failed, invalid value for the fixed test pattern (1234h), expected 55AAh"},
        {"bad address", 6, 5, 0x55AA, kIECErrWrongCause, {"Respond"}, {"71 104:5 21930"},
         "TestCommand: failed, invalid info object address (5), expected 0"},
        {"bad cause", 3, 0, 0x55AA, kIECErrWrongCause, {"Respond"}, {"109 104:0 21930"},
         "TestCommand: failed, invalid cause-of-transmission received "},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto item = MakeReceivedItem(*m_station, 104, row.ioa, row.cot);
        hvSetU16(item->GetValue(), static_cast<std::uint16_t>(row.pattern));
        EXPECT_EQ(m_test->OnIndication(m_station->Frame(), *item), row.result);
        EXPECT_EQ(m_test->GetLastResult(), row.result);
        std::vector<std::string> calls = m_station->Calls();
        // The station is shared by the rows and its calls are not cleared, so the newest ones are
        // compared. After the second row the record is {"Respond", "Ack 1"} and its last entry is
        // kept. The min keeps the iterator inside the vector when fewer calls were recorded than
        // expected.
        calls.erase(calls.begin(), calls.end() - static_cast<std::ptrdiff_t>(std::min(calls.size(), row.calls.size())));
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(Class2(), row.class2);
        if (row.log) {
            EXPECT_TRUE(LogHas(row.log)) << m_logger->Text();
        }
    }
}

TEST_F(CTagTestCommandSlaveTest, TimeTaggedTestsAreEchoed)
{
    auto item = MakeReceivedItem(*m_station, 107, 0, 6);
    hvSetU16(item->GetValue(), 513);
    hvSetTimeStampR64(item->GetValue(), 1700000000.25);
    EXPECT_EQ(m_test->OnIndication(m_station->Frame(), *item), S_OK);
    auto class2 = m_station->TakeClass2();
    // Must be fatal, since the lines below index the first item.
    ASSERT_EQ(class2.size(), 1u);
    EXPECT_EQ(class2[0]->DataUnitId().cot, 7u);
    std::uint32_t counter = 0;
    EXPECT_TRUE(hvGetU32(class2[0]->GetValue(), &counter));
    EXPECT_EQ(counter, 513u);
    EXPECT_DOUBLE_EQ(hvGetTimeStamp(class2[0]->GetValue()), 1700000000.25) << "the same time tag";
    EXPECT_EQ(m_station->Calls(), std::vector<std::string>{"Respond"});

    item->DataUnitId().cot = 7;
    EXPECT_EQ(m_test->OnIndication(m_station->Frame(), *item), S_OK);
    EXPECT_EQ(m_station->Calls().back(), "Ack 1");
    // Unlike type 104, where a wrong cause is answered with 109, the primitive here declines the
    // item and queues nothing.
    item->DataUnitId().cot = 3;
    EXPECT_EQ(m_test->OnIndication(m_station->Frame(), *item), CTagPrimitive::kNotMine) << "the station refuses it";
    EXPECT_TRUE(m_station->TakeClass2().empty());

    // Cause and address are those of a good test, so the type alone makes the primitive decline.
    auto other = MakeReceivedItem(*m_station, 106, 0, 6);
    EXPECT_EQ(m_test->OnIndication(m_station->Frame(), *other), CTagPrimitive::kNotMine);
}

} // namespace
