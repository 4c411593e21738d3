// The 104 station of the controlled role on a real 1005 protocol host and the manual clock: start
// and stop of data transfer by the master, frames refused while stopped, the confirmations of
// another slave, and the K window as CanSend sees it.
#include "iec/CMaster104.h"

#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/support/HexOctets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CMaster104Test : public CIECHostFixture {
protected:
    CMaster104& MakeStation(std::uint32_t k = 12, std::uint32_t dontSendEI = 0)
    {
        Configure({{"IEC.Protocol", 1005},
                   {"IEC.DontSendEI", dontSendEI},
                   {"IEC.Octets.COT", 2},
                   {"IEC.Octets.CommonAddress", 2},
                   {"IEC.Octets.INFOOBJ", 3},
                   {"IEC.IEC104.K", k}});
        CIEC* host = MakeHost();
        EXPECT_NE(host, nullptr);
        SStationDataFields record(1);
        record.CommonAddress = 1;
        m_station = new CMaster104(*host, record);
        m_station->OnInterfaceConnected();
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
    bool Linked() { return m_station->GetActivation().Has(EActivationFlags::LinkActive); }

    platform::CManualClock m_clock;
    platform::CScopedClock m_useClock{m_clock};
    CMaster104* m_station = nullptr;
};

const std::string kStartAct = "68 04 07 00 00 00";
const std::string kStartCon = "68 04 0B 00 00 00";
const std::string kStopAct = "68 04 13 00 00 00";
const std::string kStopCon = "68 04 23 00 00 00";
// C_SC_NA_1, activation, common address 1, IOA 5, ON; N(S) 0, N(R) 0.
const std::string kCommand = "68 0E 00 00 00 00 2D 01 06 00 01 00 05 00 00 01";

}  // namespace

TEST_F(CMaster104Test, TheMasterStartsAndStopsDataTransfer)
{
    CMaster104& station = MakeStation();
    EXPECT_TRUE(station.GetActivation().Has(EActivationFlags::Active));
    EXPECT_FALSE(Linked());
    // Stopped: an I-frame is refused, the link stays.
    Receive(kCommand);
    EXPECT_TRUE(LogHas("LinkLayer104: station is not activated"));
    EXPECT_EQ(station.GetLink().GetReceiveSequence(), 0);
    Receive(kStartAct);
    EXPECT_TRUE(Linked());
    EXPECT_EQ(station.GetUnsentFrameCount(), 2u);  // STARTDT con, and the end of initialisation
    EXPECT_EQ(station.GetLink().GetSendSequence(), 1);
    Receive(kStartAct);  // again: confirmed again, still linked, a second end of initialisation
    EXPECT_EQ(station.GetUnsentFrameCount(), 4u);
    EXPECT_EQ(station.GetLink().GetSendSequence(), 2);
    EXPECT_TRUE(Linked());
    Receive(kCommand);
    EXPECT_EQ(station.GetLink().GetReceiveSequence(), 1);
    const std::uint32_t beforeStop = station.GetUnsentFrameCount();
    Receive(kStopAct);
    EXPECT_FALSE(Linked());
    EXPECT_EQ(station.GetUnsentFrameCount(), beforeStop + 1);  // STOPDT con
    EXPECT_TRUE(station.GetActivation().Has(EActivationFlags::Active));
}

TEST_F(CMaster104Test, ConfirmationsOfAnotherSlaveDropTheLink)
{
    struct SCase {
        const std::string& frame;
        const char* line;
    };
    for (const SCase c : {SCase{kStartCon, "Slave104 received STARTcon from another slave, closing connection"},
                          SCase{kStopCon, "Slave104 received STOPcon from another slave, closing connection"}}) {
        SCOPED_TRACE(c.line);
        MakeStation();
        Receive(kStartAct);
        ASSERT_TRUE(Linked());
        Receive(c.frame);
        EXPECT_TRUE(LogHas(c.line));
        EXPECT_TRUE(LogHas("Disconnecting station..."));
        m_station->Release();
        m_station = nullptr;
    }
}

TEST_F(CMaster104Test, CanSendCountsSentAndParkedFramesAgainstK)
{
    CMaster104& station = MakeStation(2, 1);  // no end of initialisation in the window
    Receive(kStartAct);
    CData item(station, station.GetRecord(), 3, 1, 100, 1);  // M_SP_NA_1, spontaneous
    CDataQueue one(&item);
    EXPECT_TRUE(station.CanSend());
    EXPECT_EQ(station.SendUnsolicited(one), S_OK);
    EXPECT_TRUE(station.CanSend());
    EXPECT_EQ(station.SendUnsolicited(one), S_OK);
    EXPECT_FALSE(station.CanSend());
    EXPECT_EQ(station.SendUnsolicited(one), 1);  // parked
    Receive("68 04 01 00 04 00");                 // both acknowledged: the parked one leaves
    EXPECT_EQ(station.GetLink().GetUnacknowledgedCount(), 1u);
    EXPECT_TRUE(station.CanSend());
}

TEST_F(CMaster104Test, UnacknowledgedItemsAreSentAgainAfterTheNextStart)
{
    CMaster104& station = MakeStation();
    Receive(kStartAct);  // the end of initialisation leaves with N(S) 0
    ASSERT_EQ(station.GetLink().GetSendSequence(), 1);
    CData event(station, station.GetRecord(), 3, 1, 100, 1);  // M_SP_NA_1, spontaneous, IOA 100
    ASSERT_EQ(station.AddClass1Event(event), 0);
    std::uint32_t wait = 100;
    station.Poll(wait);
    ASSERT_EQ(station.GetLink().GetSendSequence(), 2);
    EXPECT_TRUE(station.GetClass1List().IsEmpty());
    Receive("68 04 01 00 02 00");  // N(R) 1: the end of initialisation only
    station.OnInterfaceDisconnected();
    EXPECT_TRUE(LogHas("LinkLayer104: 1 unacknowledged item(s) go back to their list"));
    ASSERT_EQ(station.GetClass1List().GetCount(), 1u);
    EXPECT_EQ(station.GetClass1List().GetHead()->GetIOA(), 100u);
    EXPECT_TRUE(station.GetClass2List().IsEmpty());  // no stale end of initialisation
    station.OnInterfaceConnected();
    Receive(kStartAct);  // a new end of initialisation, then (next poll) the event again
    EXPECT_EQ(station.GetLink().GetSendSequence(), 1);
    station.Poll(wait);
    EXPECT_EQ(station.GetLink().GetSendSequence(), 2);
    EXPECT_TRUE(station.GetClass1List().IsEmpty());
}

TEST_F(CMaster104Test, ARequestNoPrimitiveTakesGetsNoAnswer)
{
    CMaster104& station = MakeStation();
    Receive(kStartAct);
    ASSERT_TRUE(Linked());
    const std::uint32_t before = station.GetUnsentFrameCount();  // STARTDT con, end of initialisation
    // M_SP_NA_1 in the controlling direction, activation, common address 1, IOA 5: no primitive's.
    Receive("68 0E 00 00 00 00 01 01 06 00 01 00 05 00 00 01");
    EXPECT_EQ(station.GetLink().GetReceiveSequence(), 1);  // taken by the link
    EXPECT_EQ(station.GetUnsentFrameCount(), before);      // and nothing answers it
    EXPECT_TRUE(Linked());
    EXPECT_FALSE(LogHas("Disconnecting station..."));
}

TEST_F(CMaster104Test, AConnectionServesOneStation)
{
    Configure({{"IEC.Protocol", 1005}});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    // A 104 frame carries no link address: the first frame makes the station, every later one
    // meets the same station.
    const TComPtr<CStation> first = host->FindStationByLinkAddress(0, false);
    ASSERT_TRUE(first);
    const TComPtr<CStation> second = host->FindStationByLinkAddress(0, false);
    EXPECT_EQ(second.Get(), first.Get());
    EXPECT_EQ(host->GetStationCount(), 1u);
}
