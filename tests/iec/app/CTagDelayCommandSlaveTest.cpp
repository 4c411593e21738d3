/*
 * Hands received items straight to the delay acquisition handler of a controlled station and
 * checks the reply it queues. Class2 takes the queued class 2 items from the station and writes
 * each as cause, type, address and value. Type 106 is answered for the causes tried here, and an
 * item of another type is declined.
 */
#include "iec/app/CTagDelayCommandSlave.h"

#include "tests/iec/IECHostFixture.h"
#include "tests/iec/app/CTestMasterStation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

class CTagDelayCommandSlaveTest : public CIECHostFixture {
protected:
    void SetUp() override
    {
        CIECHostFixture::SetUp();
        Configure({{"IEC.Protocol", 1002}, {"IEC.Octets.COT", 1}, {"IEC.Octets.CommonAddress", 1},
                   {"IEC.Octets.INFOOBJ", 2}});
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        m_station = MakeTestMasterStation(*host, 5);
        m_delay = std::make_unique<CTagDelayCommandSlave>(*m_station);
    }
    void TearDown() override
    {
        // Released before the station it was built on.
        m_delay.reset();
        m_station.Reset();
        CIECHostFixture::TearDown();
    }
    std::vector<std::string> Class2()
    {
        std::vector<std::string> texts;
        for (const auto& item : m_station->TakeClass2()) {
            std::uint32_t value = 0;
            hvGetU32(item->GetValue(), &value);
            texts.push_back(std::to_string(item->DataUnitId().cot) + " " + std::to_string(item->GetObjectType()) + ":" +
                            std::to_string(item->GetIOA()) + " " + std::to_string(value));
        }
        return texts;
    }

    TComPtr<CTestMasterStation> m_station;
    std::unique_ptr<CTagDelayCommandSlave> m_delay;
};

TEST_F(CTagDelayCommandSlaveTest, DelayAcquisitionIsAnsweredWithItsOwnTime)
{
    struct SRow {
        std::uint8_t cot;
        std::uint8_t answer;
    };
    // Activation, cause 6, is confirmed with 7; the causes 3 and 8 are answered with 45, unknown
    // cause of transmission.
    for (const SRow row : {SRow{6, 7}, SRow{3, 45}, SRow{8, 45}}) {
        SCOPED_TRACE(row.cot);
        auto item = MakeReceivedItem(*m_station, 106, 0, row.cot);
        hvSetU16(item->GetValue(), 1234); // CP16Time2a: milliseconds
        EXPECT_EQ(m_delay->OnIndication(m_station->Frame(), *item), S_OK);
        EXPECT_EQ(m_station->Calls().back(), "Respond");
        // The received 1234 comes back unchanged, also with cause 45. Taking the items empties the
        // queue, so each pass sees one answer.
        EXPECT_EQ(Class2(), std::vector<std::string>{std::to_string(row.answer) + " 106:0 1234"});
    }
    // Carries the accepted cause 6, so the refusal rests on the type.
    auto other = MakeReceivedItem(*m_station, 104, 0, 6);
    EXPECT_EQ(m_delay->OnIndication(m_station->Frame(), *other), CTagPrimitive::kNotMine);
}

} // namespace
