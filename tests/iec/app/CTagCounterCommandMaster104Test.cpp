// The counter interrogation of the controlling station on a 104 link whose K window is full: the
// request waits in the link for the window and counts as sent; the next acknowledgement sends it.
#include "iec/app/CTagCounterCommandMaster.h"

#include "iec/CSlave104.h"
#include "iec/app/CData.h"
#include "kit/EIOOperation.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/HexOctets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CTagCounterCommandMaster104Test : public CIECHostFixture {
protected:
    // A host of role 104 with a window of one frame and one station on it, data transfer started.
    CSlave104& MakeStation()
    {
        Configure({{"IEC.Protocol", 104},
                   {"IEC.Octets.COT", 2},
                   {"IEC.Octets.CommonAddress", 2},
                   {"IEC.Octets.INFOOBJ", 3},
                   {"IEC.IEC104.T1", 15},
                   {"IEC.IEC104.T2", 1},
                   {"IEC.IEC104.T3", 20},
                   {"IEC.IEC104.K", 1},
                   {"IEC.AppTimeout", 1}});
        CIEC* host = MakeHost();
        EXPECT_NE(host, nullptr);
        SStationDataFields record(1);
        record.CommonAddress = 1;
        m_station = new CSlave104(*host, record);
        m_station->OnInterfaceConnected();
        EXPECT_TRUE(m_station->Activate());
        Receive("68 04 0B 00 00 00");  // STARTDT con
        return *m_station;
    }
    void TearDown() override
    {
        if (m_station) m_station->Release();
        CIECHostFixture::TearDown();
    }
    void Receive(const std::string& hex)
    {
        ASSERT_EQ(m_station->QueueReceivedFrame(BufferOf(hex)), S_OK);
        std::uint32_t wait = 100;
        m_station->Poll(wait);
    }

    platform::CManualClock m_clock;
    platform::CScopedClock m_useClock{m_clock};
    CSlave104* m_station = nullptr;
};

TEST_F(CTagCounterCommandMaster104Test, AParkedRequestCountsAsSentAndLeavesWithTheNextAcknowledgement)
{
    CSlave104& station = MakeStation();
    CData item(station, station.GetRecord(), 6, 45, 5, 1);  // C_SC_NA_1: fills the window of one
    ASSERT_TRUE(station.SendUserData(&item, -1));
    ASSERT_EQ(station.GetLink().GetUnacknowledgedCount(), 1u);

    CTagCounterCommandMaster counter(station);
    CValueHolder value;
    SIORequest request = Request(EIOOperation::WriteValue, 1, 3, 1, 5, 1, 1, 0);  // QCC 0x45
    EXPECT_EQ(counter.Write(value, &request), S_OK);
    EXPECT_EQ(station.GetLink().GetPendingCount(), 1u) << "parked for the window";

    const std::uint32_t unsent = station.GetUnsentFrameCount();
    Receive("68 04 01 00 02 00");  // the command frame acknowledged: the request leaves
    EXPECT_EQ(station.GetUnsentFrameCount(), unsent + 1u);
    EXPECT_EQ(station.GetLink().GetPendingCount(), 0u);
    EXPECT_EQ(station.GetLink().GetUnacknowledgedCount(), 1u);
}

} // namespace
