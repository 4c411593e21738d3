/*
 * Gives received reset process commands to the slave primitive and follows each result to the link
 * acknowledgement, the class 2 answer and the point store. SetUp builds a station with protocol
 * 1002 and finds the primitive in the station's own list, so the tests use the instance that the
 * station made. A good command is confirmed and stored for the host, while a bad one is
 * acknowledged and answered negatively but not stored.
 */
#include "iec/app/CTagResetProcessSlave.h"

#include "tests/iec/IECHostFixture.h"
#include "tests/iec/app/CTestMasterStation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

class CTagResetProcessSlaveTest : public CIECHostFixture {
protected:
    void SetUp() override
    {
        CIECHostFixture::SetUp();
        Configure({{"IEC.Protocol", 1002}, {"IEC.Octets.COT", 1}, {"IEC.Octets.CommonAddress", 1},
                   {"IEC.Octets.INFOOBJ", 2}});
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        m_station = MakeTestMasterStation(*host, 5);
        for (CTagPrimitive* primitive : m_station->GetPrimitives()) {
            if (auto* reset = dynamic_cast<CTagResetProcessSlave*>(primitive)) m_primitive = reset;
        }
        ASSERT_NE(m_primitive, nullptr);
    }
    void TearDown() override
    {
        m_station.Reset();
        CIECHostFixture::TearDown();
    }

    TComPtr<CTestMasterStation> m_station;
    // Not owned: it points into the station's list of primitives and is usable only while
    // m_station holds the station.
    CTagResetProcessSlave* m_primitive = nullptr;
};

TEST_F(CTagResetProcessSlaveTest, AResetIsConfirmedAndShownToTheHost)
{
    auto item = MakeReceivedItem(*m_station, 105, 0, 6);
    hvSetU8(item->GetValue(), 1);
    EXPECT_EQ(m_primitive->OnIndication(m_station->Frame(), *item), S_OK);
    EXPECT_EQ(m_station->Calls(), std::vector<std::string>{"Ack 1"});
    auto class2 = m_station->TakeClass2();
    ASSERT_EQ(class2.size(), 1u);
    EXPECT_EQ(class2[0]->DataUnitId().cot, 7u);
    EXPECT_EQ(class2[0]->GetObjectType(), 105u);
    std::uint32_t qrp = 0;
    EXPECT_TRUE(hvGetU32(class2[0]->GetValue(), &qrp));
    EXPECT_EQ(qrp, 1u);
    // PopEvent hands over the stored item, which the unique_ptr then frees. It still has the
    // received cause 6, while the class 2 answer has 7, so the confirmation must not alter what
    // the host sees.
    std::unique_ptr<CData> stored(m_station->GetPointStore().PopEvent(105, 0));
    ASSERT_NE(stored, nullptr) << "the host sees the request";
    EXPECT_EQ(stored->DataUnitId().cot, 6u);
}

TEST_F(CTagResetProcessSlaveTest, ABadCauseOrQualifierIsAcknowledgedAndAnsweredNegatively)
{
    struct SRow {
        const char* name;
        std::uint8_t cot;
        bool textValue;
        std::uint8_t answer;
        const char* log;
    };
    // 0x6D is 0x40 + 45, a negative answer for an unknown cause, and 0x47 is 0x40 + 7, a negative
    // confirmation. Deactivation (8) counts as an unknown cause here.
    const SRow rows[] = {
        {"cause 3", 3, false, 0x6D, "ResetProcess:  cannot execute command, received invalid cause-of-transmission "},
        {"deactivation", 8, false, 0x6D, "ResetProcess:  cannot execute command, received invalid cause-of-transmission "},
        {"qualifier unreadable", 6, true, 0x47, "ResetProcess:  failed (invalid reset qualifier)"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto item = MakeReceivedItem(*m_station, 105, 0, row.cot);
        if (row.textValue) {
            hvSetSTR(item->GetValue(), "reset");
        } else {
            hvSetU8(item->GetValue(), 1);
        }
        // The result is the same for a bad cause and a bad qualifier. Only the cause of the answer
        // and the log line tell them apart.
        EXPECT_EQ(m_primitive->OnIndication(m_station->Frame(), *item), kIECErrWrongCause);
        EXPECT_EQ(m_primitive->GetLastResult(), kIECErrWrongCause);
        EXPECT_TRUE(LogHas(row.log));
        // The rows share one station and its calls add up, so only the latest one is compared.
        // Taking the class 2 list below likewise keeps one row's answer out of the next.
        EXPECT_EQ(m_station->Calls().back(), "Ack 1") << "a repetition must not get an older answer";
        auto class2 = m_station->TakeClass2();
        ASSERT_EQ(class2.size(), 1u);
        EXPECT_EQ(class2[0]->DataUnitId().cot, row.answer);
        std::unique_ptr<CData> stored(m_station->GetPointStore().PopEvent(105, 0));
        EXPECT_EQ(stored, nullptr) << "nothing for the host";
    }
    // The cause is valid and only the type differs, so the refusal to handle the item depends on
    // type 104 alone.
    auto other = MakeReceivedItem(*m_station, 104, 0, 6);
    EXPECT_EQ(m_primitive->OnIndication(m_station->Frame(), *other), CTagPrimitive::kNotMine);
}

} // namespace
