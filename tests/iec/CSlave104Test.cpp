// The 104 station of the controlling role on a real 104 protocol host and the manual clock: its
// activation (STARTDT act), commands as I-frames, a parked command frame dropped with its command,
// the T1 supervision of an unacknowledged frame, T3 below T1, and the STOPDT con it never asked for.
#include "iec/CSlave104.h"

#include "iec/CAppCommand.h"
#include "iec/app/CData.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/support/HexOctets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CSlave104Test : public CIECHostFixture {
protected:
    // A host of role 104 with the given 104 timers (seconds) and K, and one station on it (no
    // thread: the test runs its passes).
    CSlave104& MakeStation(std::uint32_t t1, std::uint32_t t3, std::uint32_t k, std::uint32_t waitEI = 0)
    {
        Configure({{"IEC.Protocol", 104},
                   {"IEC.Octets.COT", 2},
                   {"IEC.Octets.CommonAddress", 2},
                   {"IEC.Octets.INFOOBJ", 3},
                   {"IEC.IEC104.T1", t1},
                   {"IEC.IEC104.T2", 1},
                   {"IEC.IEC104.T3", t3},
                   {"IEC.IEC104.K", k},
                   {"IEC.WaitEI", waitEI},
                   {"IEC.AppTimeout", 1}});
        CIEC* host = MakeHost();
        EXPECT_NE(host, nullptr);
        SStationDataFields record(1);
        record.CommonAddress = 1;
        m_station = new CSlave104(*host, record);
        m_station->OnInterfaceConnected();
        return *m_station;
    }
    void TearDown() override
    {
        if (m_station) m_station->Release();
        CIECHostFixture::TearDown();
    }
    // A received frame through the receive queue and one poll.
    void Receive(const std::string& hex)
    {
        ASSERT_EQ(m_station->QueueReceivedFrame(BufferOf(hex)), S_OK);
        Poll();
    }
    void Poll()
    {
        std::uint32_t wait = 100;
        m_station->Poll(wait);
    }
    bool Linked() { return m_station->GetActivation().Has(EActivationFlags::LinkActive); }

    platform::CManualClock m_clock;
    platform::CScopedClock m_useClock{m_clock};
    CSlave104* m_station = nullptr;
};

const std::string kStartCon = "68 04 0B 00 00 00";
const std::string kStopCon = "68 04 23 00 00 00";
const std::string kTestCon = "68 04 83 00 00 00";

}  // namespace

TEST_F(CSlave104Test, ActivationStartsDataTransferAndLinksOnTheConfirmation)
{
    struct SCase {
        std::uint32_t waitEI;
        bool linkedBeforeConfirmation;
    };
    for (const SCase c : {SCase{0, true}, SCase{1, false}}) {
        SCOPED_TRACE(c.waitEI);
        CSlave104& station = MakeStation(15, 20, 12, c.waitEI);
        EXPECT_TRUE(station.Activate());
        EXPECT_EQ(station.GetUnsentFrameCount(), 1u);  // STARTDT act
        EXPECT_TRUE(station.GetLink().IsStartConWaiting());
        EXPECT_EQ(Linked(), c.linkedBeforeConfirmation);
        EXPECT_TRUE(station.IsInitialized());
        Receive(kStartCon);
        EXPECT_FALSE(station.GetLink().IsStartConWaiting());
        EXPECT_TRUE(Linked());
        // STOPDT con, which this station never asks for, changes nothing.
        Receive(kStopCon);
        EXPECT_TRUE(LogHas("Master104 received STOPcon, ignored"));
        EXPECT_TRUE(Linked());
        EXPECT_TRUE(station.GetActivation().Has(EActivationFlags::Active));
        station.Release();
        m_station = nullptr;
    }
}

TEST_F(CSlave104Test, AParkedCommandFrameIsDroppedWhenItsCommandEnds)
{
    CSlave104& station = MakeStation(15, 20, 1);
    ASSERT_TRUE(station.Activate());
    CData item(station, station.GetRecord(), 6, 45, 5, 1);  // C_SC_NA_1, IOA 5, ON
    EXPECT_TRUE(station.SendUserData(&item, -1));             // fills the window of 1
    {
        CAppCommand command("SingleCommand", station, &item, nullptr);
        ASSERT_TRUE(command.IsStarted());
        EXPECT_TRUE(station.SendUserData(&item, -1));  // parked
        EXPECT_EQ(station.GetLink().GetPendingCount(), 1u);
        m_clock.AdvanceMs(1000);  // its time-out passes; the command ends
    }
    EXPECT_EQ(station.GetLink().GetPendingCount(), 0u);
    EXPECT_TRUE(LogHas("LinkLayer104: command 'SingleCommand' ended, its I-frame waiting for the K window"));
    // The acknowledgement of the first frame sends nothing more.
    const std::uint32_t unsent = station.GetUnsentFrameCount();
    Receive("68 04 01 00 02 00");
    EXPECT_EQ(station.GetUnsentFrameCount(), unsent);
    EXPECT_EQ(station.GetLink().GetUnacknowledgedCount(), 0u);
}

TEST_F(CSlave104Test, AnUnacknowledgedFrameIsWatchedWithT1)
{
    CSlave104& station = MakeStation(2, 20, 12);
    ASSERT_TRUE(station.Activate());
    Receive(kStartCon);
    CData item(station, station.GetRecord(), 6, 45, 5, 1);
    EXPECT_TRUE(station.SendUserData(&item, -1));
    m_clock.AdvanceMs(1999);
    Poll();
    EXPECT_FALSE(LogHas("no acknowledgement within T1"));
    m_clock.AdvanceMs(1);
    Poll();
    EXPECT_TRUE(LogHas("LinkLayer104: no acknowledgement within T1 (2000 ms), disconnecting..."));
}

TEST_F(CSlave104Test, WithT3BelowT1OneTestFrameWaitsItsWholeT1)
{
    CSlave104& station = MakeStation(5, 1, 12);
    ASSERT_TRUE(station.Activate());
    Receive(kStartCon);
    const std::uint32_t before = station.GetUnsentFrameCount();
    m_clock.AdvanceMs(1000);
    Poll();
    EXPECT_EQ(station.GetUnsentFrameCount(), before + 1);  // TESTFR act
    EXPECT_TRUE(station.GetLink().IsTestConWaiting());
    for (int i = 0; i < 4; ++i) {  // T3 expires again and again within T1
        m_clock.AdvanceMs(1000);
        Poll();
    }
    EXPECT_EQ(station.GetUnsentFrameCount(), before + 1);  // no second TESTFR act while one waits
    EXPECT_FALSE(LogHas("timeout waiting for TESTcon"));
    m_clock.AdvanceMs(1000);  // T1 after the first
    Poll();
    EXPECT_TRUE(LogHas("LinkLayer104: timeout waiting for TESTcon, the I/O interface will be disconnected"));
}

TEST_F(CSlave104Test, ATestConfirmationEndsTheWait)
{
    CSlave104& station = MakeStation(5, 1, 12);
    ASSERT_TRUE(station.Activate());
    Receive(kStartCon);
    m_clock.AdvanceMs(1000);
    Poll();
    ASSERT_TRUE(station.GetLink().IsTestConWaiting());
    Receive(kTestCon);
    EXPECT_FALSE(station.GetLink().IsTestConWaiting());
    m_clock.AdvanceMs(5000);
    Poll();
    EXPECT_FALSE(LogHas("timeout waiting for TESTcon"));
}

TEST_F(CSlave104Test, TheDisconnectEdgeLeavesTheStationDueForANewStart)
{
    CSlave104& station = MakeStation(15, 20, 12);
    ASSERT_TRUE(station.Activate());
    Receive(kStartCon);
    CData item(station, station.GetRecord(), 6, 45, 5, 1);
    EXPECT_TRUE(station.SendUserData(&item, -1));
    station.OnInterfaceDisconnected();
    EXPECT_TRUE(LogHas("LinkLayer104: interface disconnected, counters reset"));
    EXPECT_FALSE(Linked());
    EXPECT_FALSE(station.GetActivation().Has(EActivationFlags::Active));
    EXPECT_EQ(station.GetLink().GetUnacknowledgedCount(), 0u);
    station.OnInterfaceConnected();
    EXPECT_TRUE(station.Activate());
    EXPECT_EQ(station.GetLink().GetSendSequence(), 0);
    EXPECT_TRUE(station.SendUserData(&item, -1));
    EXPECT_EQ(station.GetLink().GetSendSequence(), 1);  // the first frame after it had N(S) 0
}
