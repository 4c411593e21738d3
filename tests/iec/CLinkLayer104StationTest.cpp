// The 104 link layer on a real station and protocol host: the settings, the field sizes, the ASDU
// encoder, the send queue, the activation flags and the delivery of a received ASDU are the
// driver's own, so the link layer's needs of its station are checked against the real types.

#include "iec/CLinkLayer104Master.h"

#include "iec/CIEC.h"
#include "iec/CIECFrame.h"
#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/support/HexOctets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A test station with the link layer of the controlling role and the three LINKACTIVE operations.
class CLink104TestStation : public CTestStation {
public:
    CLink104TestStation(CIEC& host, const SStationDataFields& record) : CTestStation(host, record), m_link(*this) {}

    bool IsLinkActive() { return GetActivation().Has(EActivationFlags::LinkActive); }
    bool SetLinkActive()
    {
        CActivationControl::CLockControl guard(GetActivation());
        const bool wasClear = !guard.Has(EActivationFlags::LinkActive);
        guard.Set(EActivationFlags::LinkActive);
        return wasClear;
    }
    void ClearLinkActive()
    {
        CActivationControl::CLockControl guard(GetActivation());
        guard.Clear(EActivationFlags::LinkActive);
    }

    HRESULT Receive(const std::string& hex)
    {
        CIECFrame frame(*this, &GetHost().GetFieldSizes());
        EXPECT_EQ(frame.Parse(BufferOf(hex)), S_OK) << hex;
        return m_link.OnReceive(frame);
    }

    CLinkLayer104Master<CLink104TestStation> m_link;
};

class CLinkLayer104StationTest : public CIECHostFixture {};

}  // namespace

TEST_F(CLinkLayer104StationTest, TheLinkLayerRunsOnARealStationAndHost)
{
    Configure({{"IEC.Protocol", 104},
               {"IEC.Octets.COT", 2},
               {"IEC.Octets.CommonAddress", 2},
               {"IEC.Octets.INFOOBJ", 3},
               {"IEC.IEC104.K", 2},
               {"IEC.WaitEI", 1}});
    m_factory->SetStationMaker([](CIEC& host, const SStationDataFields& record) -> CStation* {
        return new CLink104TestStation(host, record);
    });
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CStation> found = host->FindOrCreateStation(1);
    ASSERT_TRUE(found);
    auto* station = static_cast<CLink104TestStation*>(found.Get());

    EXPECT_EQ(station->m_link.StartDataTransfer(), S_OK);
    EXPECT_FALSE(station->IsLinkActive());
    EXPECT_EQ(station->Receive("68 04 0B 00 00 00"), S_OK);  // STARTDT con
    EXPECT_TRUE(station->IsLinkActive());
    EXPECT_TRUE(LogHas("LINKACTIVE"));

    // A single command (C_SC_NA_1, IOA 7, ON) goes out through the real encoder; the next waits for K.
    CData command(*station, station->GetRecord(), 6, 45, 7, 1);
    CDataQueue one(&command);
    EXPECT_EQ(station->m_link.SendIFrame(one), S_OK);
    EXPECT_EQ(station->m_link.SendIFrame(one), S_OK);
    EXPECT_EQ(station->m_link.SendIFrame(one), 1);
    EXPECT_EQ(station->GetUnsentFrameCount(), 3u);  // STARTDT act and two I-frames

    // M_SP_NA_1 IOA 100 ON, cause 3, common address 1, acknowledging both frames: delivered to the
    // station, and the parked frame goes out.
    EXPECT_EQ(station->Receive("68 0E 00 00 04 00 01 01 03 00 01 00 64 00 00 01"), S_OK);
    const std::vector<std::string> calls = station->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "UserData 10"), calls.end());
    EXPECT_EQ(station->Items(), std::vector<std::string>{"1:100"});
    EXPECT_EQ(station->GetUnsentFrameCount(), 4u);
    EXPECT_EQ(station->m_link.GetSendSequence(), 3);
    EXPECT_EQ(station->m_link.GetReceiveSequence(), 1);

    // A STARTDT act from the peer drops the link through the station's Disconnect.
    EXPECT_EQ(station->Receive("68 04 07 00 00 00"), E_FAIL);
    EXPECT_TRUE(LogHas("Master104 received STARTact from another master, closing connection"));
    const std::vector<std::string> after = station->Calls();
    EXPECT_NE(std::find(after.begin(), after.end(), "Disconnect 1"), after.end());
    station->m_link.Reset();
}
