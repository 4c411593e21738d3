/*
 * Checks the sequence numbers, windows, timers and start and stop handling of the 104 link layer
 * without a network or a real station. A test parses hex into a frame and passes it to OnReceive,
 * or sends items through SendIFrame; what the link layer wants transmitted arrives at the fake
 * station, which keeps it as hex until TakeSent collects it. Time stands still until Advance moves
 * the manual clock and polls the timers once, so a timeout can be hit to the millisecond. One
 * fixture serves both the controlling and the controlled role, and each test starts with sequence
 * numbers at 0 and the link inactive.
 */
#include "iec/CLinkLayer104.h"

#include "iec/CLinkLayer104Master.h"
#include "iec/CLinkLayer104Slave.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/HexOctets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the link layer needs of a protocol host: the settings, the field sizes and an ASDU encoder.
// The encoder writes one octet per item (its IOA's low octet), so frames read easily as hex.
class CFakeLinkHost {
public:
    explicit CFakeLinkHost(CIOGlobals* globals) : m_config(globals)
    {
        // The frame parser works with these sizes. A 104 frame has no link address, hence the 0.
        m_sizes.linkAddressOctets = 0;
        m_sizes.cotOctets = 2;
        m_sizes.ioaOctets = 3;
        m_sizes.commonAddressOctets = 2;
        m_sizes.protocol = 104;
    }
    CConfigData& GetConfig() { return m_config; }
    const CConfigData& GetConfig() const { return m_config; }
    const SIECFieldSizes& GetFieldSizes() const { return m_sizes; }
    bool App_AppendData(CBuffer& out, CDataQueue& queue)
    {
        // Fails before anything is written to the buffer, so a test can see what the link layer
        // does when no ASDU can be built.
        if (m_failEncode) return false;
        queue.Lock();
        // Only the low octet is kept: an item with IOA 300 shows up as 2C.
        for (CData* item : queue.GetList()) out.AppendByte(static_cast<std::uint8_t>(item->GetIOA() & 0xFF));
        queue.Unlock();
        return true;
    }

    bool m_failEncode = false;

private:
    CConfigData m_config;
    SIECFieldSizes m_sizes;
};

// The station side of the link layer: records what the link layer asks of it.
class CFakeLinkStation : public CSafeHVALUE {
public:
    explicit CFakeLinkStation(CIOGlobals* globals) : CSafeHVALUE(globals), m_host(globals) {}

    CFakeLinkHost& GetHost() const { return m_host; }
    HRESULT QueueSendFrame(const CIECFrame& frame)
    {
        // Nothing is transmitted. The frame is turned into its octets and kept as hex in the order
        // of the calls; a frame that cannot be mounted leaves no entry and its error goes back to
        // the link layer.
        CBuffer octets;
        const HRESULT hr = frame.Mount(octets);
        if (Failed(hr)) return hr;
        m_sent.push_back(HexOf(octets));
        return S_OK;
    }
    HRESULT HandleUserData(const CIECFrame& frame)
    {
        m_delivered.push_back(HexOf(frame.GetUserData()));
        // S_OK unless a test sets another result to play a station that refuses the data. The
        // frame is recorded in both cases.
        return m_userDataResult;
    }
    void Disconnect(bool closeLink)
    {
        // Only a call that asks for the link to be closed is counted, but the active flag is
        // cleared either way.
        if (closeLink) ++m_disconnects;
        m_linkActive = false;
    }
    bool IsLinkActive() { return m_linkActive; }
    // True only for the change from inactive to active, since exchange returns the old value. A
    // repeated start can thus be told from the first one.
    bool SetLinkActive() { return !std::exchange(m_linkActive, true); }
    void ClearLinkActive() { m_linkActive = false; }
    void OnActivated() { ++m_activations; }
    void QueueEndOfInitialisation() { ++m_endsOfInitialisation; }
    void ReturnItemsToHead(CDataQueue& list, std::vector<std::unique_ptr<CData>>& items)
    {
        // Walks backwards because each item goes to the head: 3 and 4 put before a waiting 5 give
        // 3, 4, 5. The list takes over the ownership, and the pointers left in the vector are
        // empty.
        for (auto it = items.rbegin(); it != items.rend(); ++it) list.AddHead(it->release());
        ++m_returns;
    }

    // Takes the frames sent so far.
    std::vector<std::string> TakeSent() { return std::exchange(m_sent, {}); }

    // Mutable, because the const GetHost hands out a host that can be changed.
    mutable CFakeLinkHost m_host;
    std::vector<std::string> m_sent;
    std::vector<std::string> m_delivered;
    HRESULT m_userDataResult = S_OK;
    int m_disconnects = 0;
    bool m_linkActive = false;
    int m_activations = 0;
    int m_endsOfInitialisation = 0;
    int m_returns = 0;
};

const SIECPropertyTable& Table() { return SIECPropertyTable::Get(); }

// The wire form of an I-frame with one octet of ASDU.
std::string IFrame(std::uint16_t ns, std::uint16_t nr, std::uint8_t asdu)
{
    // A sequence number has 15 bits and is shifted left by one, low octet first; the free lowest
    // bit is 0 in an I-frame. N(S) 300 becomes 58 02. The length 05 covers the four control octets
    // and the one ASDU octet.
    const std::uint8_t octets[] = {0x68,
                                   0x05,
                                   static_cast<std::uint8_t>((ns << 1) & 0xFE),
                                   static_cast<std::uint8_t>(ns >> 7),
                                   static_cast<std::uint8_t>((nr << 1) & 0xFE),
                                   static_cast<std::uint8_t>(nr >> 7),
                                   asdu};
    return HexOf(octets, sizeof octets);
}

std::string SFrame(std::uint16_t nr)
{
    // The 01 in the first control octet marks the S-frame. It has no N(S), only N(R), the number
    // of the next frame expected: SFrame(8) confirms frames 0 to 7.
    const std::uint8_t octets[] = {0x68, 0x04, 0x01, 0x00, static_cast<std::uint8_t>((nr << 1) & 0xFE),
                                   static_cast<std::uint8_t>(nr >> 7)};
    return HexOf(octets, sizeof octets);
}

// The U-frames carry no sequence numbers; the first control octet alone tells these six apart.
const std::string kStartAct = "68 04 07 00 00 00";
const std::string kStartCon = "68 04 0B 00 00 00";
const std::string kStopAct = "68 04 13 00 00 00";
const std::string kStopCon = "68 04 23 00 00 00";
const std::string kTestAct = "68 04 43 00 00 00";
const std::string kTestCon = "68 04 83 00 00 00";

// The link layer under test, which can start a connection at other sequence numbers (as if that
// many frames had gone both ways, every one acknowledged).
template <class TBase>
class CTestLink : public TBase {
public:
    using TBase::TBase;
    void StartSequencesAt(std::uint16_t vs, std::uint16_t vr)
    {
        // Each number is set together with its acknowledged counterpart. Moving m_vs alone would
        // make thousands of frames look unacknowledged. The lock is the link layer's own, so both
        // pairs change as one step.
        platform::CCriticalSectionLock lock(this->m_lock);
        this->m_vs = this->m_acknowledged = vs;
        this->m_vr = this->m_lastAcknowledged = vr;
    }
};

template <class TLink>
class CLinkLayer104Fixture : public testing::Test {
protected:
    CLinkLayer104Fixture()
        : m_logger(TComPtr<CRecordingLogger>::Attach(new CRecordingLogger)),
          m_globals(CIOGlobalsPtr::Attach(new CIOGlobals(nullptr, m_logger.Get()))), m_station(m_globals.Get()),
          m_link(m_station)
    {
        // K and W are counted in frames, the three timers in seconds. The tests below rely on
        // these values unless they set their own: T1 of 15, for example, expires at 15000 ms.
        Set(Table().IEC104K, 12);
        Set(Table().IEC104W, 8);
        Set(Table().IEC104T1, 15);
        Set(Table().IEC104T2, 10);
        Set(Table().IEC104T3, 20);
    }

    template <class TProp>
    void Set(const TProp& prop, typename TProp::ValueType value)
    {
        // A failed assertion ends only this helper; the test goes on with the failure recorded.
        ASSERT_TRUE(prop.SetNumber(m_station.m_host.GetConfig(), value));
    }

    // A received frame, as the station hands it on.
    HRESULT Receive(const std::string& hex)
    {
        CIECFrame frame(m_station, &m_station.m_host.GetFieldSizes());
        // A frame that does not parse is reported with its hex text, but is still passed on.
        EXPECT_EQ(frame.Parse(BufferOf(hex)), S_OK) << hex;
        return m_link.OnReceive(frame);
    }

    // One I-frame carrying items with these IOAs.
    HRESULT Send(std::vector<std::uint32_t> ioas, const void* command = nullptr, CDataQueue* list = nullptr)
    {
        // The command is the mark by which DropParkedFrames finds the frame; the list is the queue
        // to which its items return on a reset if they were not acknowledged. Either may be null.
        CDataQueue data;
        for (std::uint32_t ioa : ioas) data.AddTail(new CData(m_station, 30, ioa));
        // S_OK means that the frame went to the station, 1 that it is parked until the K window
        // has room.
        return m_link.SendIFrame(data, command, list);
    }

    void Advance(std::uint64_t ms)
    {
        // The timers are polled once, after the whole jump, and not at each point in between.
        m_clock.AdvanceMs(ms);
        m_link.CheckTimers();
    }

    bool Logged(const std::string& text) { return m_logger->Has(ELogCategory::Driver, text); }

    static std::vector<std::uint32_t> IoasOf(CDataQueue& queue)
    {
        std::vector<std::uint32_t> ioas;
        // Reads the queue under its lock and leaves the items where they are.
        queue.Lock();
        for (CData* item : queue.GetList()) ioas.push_back(item->GetIOA());
        queue.Unlock();
        return ioas;
    }

    // The clock and its scope come first, so that the manual clock is in place before the station
    // and the link layer are built and remains so until they are gone.
    platform::CManualClock m_clock;
    platform::CScopedClock m_useClock{m_clock};
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    // Declared before m_link, which is built on it and is therefore destroyed first.
    CFakeLinkStation m_station;
    TLink m_link;
};

using CLinkLayer104MasterTest = CLinkLayer104Fixture<CTestLink<CLinkLayer104Master<CFakeLinkStation>>>;
using CLinkLayer104SlaveTest = CLinkLayer104Fixture<CTestLink<CLinkLayer104Slave<CFakeLinkStation>>>;

}  // namespace

TEST_F(CLinkLayer104MasterTest, TheThirteenthFrameWaitsForTheWindowAndLeavesWithTheNextAcknowledgement)
{
    // Setting the flag directly skips the STARTDT exchange, which has tests of its own.
    m_station.m_linkActive = true;
    for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(Send({i}), S_OK);
    // K is 12 and frames 0 to 11 are unacknowledged, so the thirteenth is built but parked.
    EXPECT_EQ(Send({12}), 1);
    EXPECT_FALSE(m_link.CanSend());
    std::vector<std::string> expected;
    for (std::uint16_t i = 0; i < 12; ++i) expected.push_back(IFrame(i, 0, static_cast<std::uint8_t>(i)));
    EXPECT_EQ(m_station.TakeSent(), expected);
    EXPECT_EQ(m_link.GetPendingCount(), 1u);

    // N(R) 1 confirms frame 0 only. That leaves 11 frames open, and the parked one takes the free
    // place as number 12, so the window is full again.
    EXPECT_EQ(Receive(SFrame(1)), S_OK);
    EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{IFrame(12, 0, 12)});
    EXPECT_EQ(m_link.GetUnacknowledgedCount(), 12u);
    EXPECT_EQ(m_link.GetAcknowledged(), 1);
    EXPECT_EQ(m_link.GetPendingCount(), 0u);

    // The result differs from the one above: there the acknowledgement let a parked frame go out,
    // here none is waiting.
    EXPECT_EQ(Receive(SFrame(13)), 1);
    EXPECT_EQ(m_link.GetUnacknowledgedCount(), 0u);
    EXPECT_TRUE(m_link.CanSend());
    EXPECT_EQ(m_station.m_disconnects, 0);
}

TEST_F(CLinkLayer104MasterTest, TheWthFrameIsAcknowledgedAtOnceFewerWhenT2Expires)
{
    m_station.m_linkActive = true;
    // Seven frames stay one short of W = 8: nothing is sent, but T2 runs from now on.
    for (std::uint16_t i = 0; i < 7; ++i) EXPECT_EQ(Receive(IFrame(i, 0, static_cast<std::uint8_t>(0x40 + i))), S_OK);
    EXPECT_TRUE(m_station.TakeSent().empty());
    EXPECT_TRUE(m_link.IsT2Running());
    EXPECT_EQ(Receive(IFrame(7, 0, 0x47)), S_OK);
    // The eighth frame triggers the S-frame without any time passing. N(R) 8 confirms 0 to 7, so
    // T2 has nothing left to wait for.
    EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{SFrame(8)});
    EXPECT_FALSE(m_link.IsT2Running());
    EXPECT_EQ(m_station.m_delivered.size(), 8u);
    EXPECT_EQ(m_station.m_delivered.back(), "47");

    // Three more frames are below W, so their acknowledgement waits for T2: nothing after 9999 ms,
    // N(R) 11 at 10000 ms.
    for (std::uint16_t i = 8; i < 11; ++i) EXPECT_EQ(Receive(IFrame(i, 0, 0)), S_OK);
    Advance(9999);
    EXPECT_TRUE(m_station.TakeSent().empty());
    Advance(1);
    EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{SFrame(11)});

    // An I-frame of our own carries the acknowledgement: T2 then has nothing to send.
    EXPECT_EQ(Receive(IFrame(11, 0, 0)), S_OK);
    EXPECT_EQ(Send({5}), S_OK);
    EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{IFrame(0, 12, 5)});
    // Ten seconds reach T2 but neither T1 (15 s) nor T3 (20 s), so a frame sent here could only be
    // a needless S-frame.
    Advance(10000);
    EXPECT_TRUE(m_station.TakeSent().empty());
}

TEST_F(CLinkLayer104MasterTest, SequenceNumbersWrapAt32768BothWays)
{
    m_station.m_linkActive = true;
    // A short walk from 0 first: each frame acknowledged at once.
    for (std::uint16_t i = 0; i < 20; ++i) {
        ASSERT_EQ(Send({1}), S_OK);
        ASSERT_EQ(Receive(SFrame(static_cast<std::uint16_t>(i + 1))), 1);
    }
    // Jumps close to the end of the 15-bit range; getting there frame by frame would take more
    // than 32000 round trips.
    m_link.StartSequencesAt(32765, 32766);
    m_station.TakeSent();
    EXPECT_EQ(Send({1}), S_OK);
    EXPECT_EQ(Send({2}), S_OK);
    EXPECT_EQ(Send({3}), S_OK);
    EXPECT_EQ(m_station.TakeSent(), (std::vector<std::string>{IFrame(32765, 32766, 1), IFrame(32766, 32766, 2),
                                                              IFrame(32767, 32766, 3)}));
    // Checks the helper itself at the largest number: 32767 shifted left by one is FFFE, low octet
    // first.
    EXPECT_EQ(IFrame(32767, 0, 3), "68 05 FE FF 00 00 03");
    // Three frames from 32765 use 32765, 32766 and 32767; the next number is 32768 modulo 32768,
    // which is 0.
    EXPECT_EQ(m_link.GetSendSequence(), 0);
    EXPECT_EQ(m_link.GetUnacknowledgedCount(), 3u);
    // N(R) 0 is smaller than the oldest open number 32765 and still valid, because the comparison
    // has to work modulo 32768. It confirms all three frames.
    EXPECT_EQ(Receive(SFrame(0)), 1);
    EXPECT_EQ(m_link.GetUnacknowledgedCount(), 0u);
    EXPECT_EQ(m_link.GetAcknowledged(), 0);

    // Received: N(S) 32766 and 32767, then 0; the acknowledgement after the wrap carries N(R) 1.
    EXPECT_EQ(Receive(IFrame(32766, 0, 0)), S_OK);
    EXPECT_EQ(Receive(IFrame(32767, 0, 0)), S_OK);
    EXPECT_EQ(m_link.GetReceiveSequence(), 0);
    EXPECT_EQ(Receive(IFrame(0, 0, 9)), S_OK);
    EXPECT_EQ(m_link.GetReceiveSequence(), 1);
    // Three received frames are below W, so the S-frame is asked for here to show its N(R).
    EXPECT_EQ(m_link.SendControlFrame(EIECApciFormat::S), S_OK);
    EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{SFrame(1)});
    // An acknowledgement from before the wrap is outside the window now.
    EXPECT_EQ(Receive(SFrame(32767)), LinkLayer104::kBadAck);
    EXPECT_TRUE(Logged("LinkLayer104: received invalid ack sequence #32767 (SSeq=#0, AckSeq=#0)\r\n"));
}

TEST_F(CLinkLayer104MasterTest, AcknowledgementsOutsideTheWindowDropTheLink)
{
    struct SRow {
        const char* what;
        std::string frame;
        const char* line;
    };
    // With V(S) 3 and the last acknowledgement at 2, only N(R) 2 and 3 are acceptable. The lower
    // bound 32760 in the log lines is a value below zero wrapped round: -8 + 32768.
    const std::vector<SRow> rows = {
        {"S-frame older than the oldest unacknowledged", SFrame(1),
         "LinkLayer104: received invalid ack sequence #1 (SSeq=#3, AckSeq=#2)\r\n"},
        {"S-frame beyond V(S)", SFrame(100),
         "LinkLayer104: received ack for packet #100 outside valid ack window (#32760-#3)\r\n"},
        {"I-frame with an N(R) beyond V(S)", IFrame(0, 4, 0),
         "LinkLayer104: received ack for packet #4 outside valid ack window (#32760-#3)\r\n"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        // The reset makes each row start from number 0. The active flag has to be set again as
        // well, because the disconnect of the row before cleared it.
        m_link.Reset();
        m_station.m_linkActive = true;
        m_station.m_disconnects = 0;
        m_station.m_delivered.clear();
        for (std::uint32_t i = 0; i < 3; ++i) ASSERT_EQ(Send({i}), S_OK);
        ASSERT_EQ(Receive(SFrame(2)), 1);
        EXPECT_EQ(Receive(row.frame), LinkLayer104::kBadAck);
        EXPECT_TRUE(Logged(row.line));
        EXPECT_EQ(m_station.m_disconnects, 1);
        // The third row is an I-frame with the expected N(S). Its data must still not reach the
        // station, because its acknowledgement is refused.
        EXPECT_TRUE(m_station.m_delivered.empty());
        EXPECT_EQ(m_link.GetAcknowledged(), 2);
    }
}

TEST_F(CLinkLayer104MasterTest, FramesOutOfSequenceOrBeforeTheLinkAreNotDelivered)
{
    // Before the link is active, I-frames and S-frames are refused, but the connection is kept and
    // V(R) does not move.
    EXPECT_EQ(Receive(IFrame(0, 0, 1)), E_FAIL);
    EXPECT_EQ(Receive(SFrame(0)), E_FAIL);
    EXPECT_TRUE(Logged("LinkLayer104: station is not activated\r\n"));
    EXPECT_EQ(m_station.m_disconnects, 0);
    EXPECT_EQ(m_link.GetReceiveSequence(), 0);

    m_station.m_linkActive = true;
    EXPECT_EQ(Receive(IFrame(0, 0, 1)), S_OK);
    // Number 2 arrives where 1 is expected, so a frame is missing. The link layer does not ask for
    // it again but drops the link.
    EXPECT_EQ(Receive(IFrame(2, 0, 2)), E_FAIL);
    EXPECT_TRUE(Logged("LinkLayer104: Wrong frame sequence (received #2, expected #1), disconnecting...\r\n"));
    EXPECT_EQ(m_station.m_disconnects, 1);
    EXPECT_EQ(m_station.m_delivered, std::vector<std::string>{"01"});

    // The disconnect cleared the active flag but not the sequence numbers, as no reset took place.
    // Number 1 is therefore still the next one expected.
    m_station.m_linkActive = true;
    m_station.m_userDataResult = E_FAIL;
    EXPECT_EQ(Receive(IFrame(1, 0, 3)), E_FAIL);
    EXPECT_TRUE(Logged("LinkLayer104: station failed to handle user data\r\n"));
    // The frame was in sequence, so V(R) moves on even though the station refused its data.
    EXPECT_EQ(m_link.GetReceiveSequence(), 2);
}

TEST_F(CLinkLayer104MasterTest, IdleLinkIsTestedWithT3AndDroppedWithoutConfirmation)
{
    // A test frame is answered although the link is not active. This exchange also starts T3.
    EXPECT_EQ(Receive(kTestAct), S_OK);
    EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{kTestCon});

    Advance(19999);
    EXPECT_TRUE(m_station.TakeSent().empty());
    Advance(1);
    EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{kTestAct});
    EXPECT_TRUE(m_link.IsTestConWaiting());
    // The confirmation comes 14 s after the test frame, within T1, and T3 starts anew from it: the
    // next test frame is due 20 s later.
    Advance(14000);
    EXPECT_EQ(Receive(kTestCon), S_OK);
    EXPECT_FALSE(m_link.IsTestConWaiting());
    Advance(20000);
    EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{kTestAct});
    Advance(14999);
    EXPECT_EQ(m_station.m_disconnects, 0);
    Advance(1);
    EXPECT_TRUE(Logged("LinkLayer104: timeout waiting for TESTcon, the I/O interface will be disconnected\r\n"));
    EXPECT_EQ(m_station.m_disconnects, 1);
    // Asked again at every poll until the disconnect edge resets the link layer.
    Advance(10);
    EXPECT_EQ(m_station.m_disconnects, 2);
    // The reset ends the wait for the confirmation, so the next poll has no reason to ask for a
    // disconnect.
    m_link.Reset();
    Advance(10);
    EXPECT_EQ(m_station.m_disconnects, 2);
}

TEST_F(CLinkLayer104MasterTest, WithT3BelowT1OneTestFrameWaitsItsT1)
{
    Set(Table().IEC104T3, 2);
    // This S-frame only serves to start T3 at a known time.
    EXPECT_EQ(m_link.SendControlFrame(EIECApciFormat::S), S_OK);
    m_station.TakeSent();
    Advance(2000);
    EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{kTestAct});
    // Six jumps of 2 s would each let T3 expire again. While a confirmation is awaited no second
    // test frame may go out, as it would put off the T1 of the first.
    for (int i = 0; i < 6; ++i) Advance(2000);
    EXPECT_TRUE(m_station.TakeSent().empty());
    EXPECT_EQ(m_station.m_disconnects, 0);
    // 12000 + 2999 + 1 = 15000 ms since the test frame, which is T1.
    Advance(2999);
    EXPECT_EQ(m_station.m_disconnects, 0);
    Advance(1);
    EXPECT_TRUE(Logged("LinkLayer104: timeout waiting for TESTcon, the I/O interface will be disconnected\r\n"));
    EXPECT_EQ(m_station.m_disconnects, 1);
    EXPECT_TRUE(m_station.TakeSent().empty());
}

TEST_F(CLinkLayer104MasterTest, AnUnacknowledgedFrameDropsTheLinkAfterT1)
{
    // Raised above the 25 s that the test lasts, so that no test frame and its own timeout get in
    // the way.
    Set(Table().IEC104T3, 60);
    m_station.m_linkActive = true;
    EXPECT_EQ(Send({1}), S_OK);
    Advance(10000);
    EXPECT_EQ(Send({2}), S_OK);
    Advance(4999);
    EXPECT_EQ(m_station.m_disconnects, 0);
    // The first one acknowledged in time: the second's T1 counts from its own sending.
    EXPECT_EQ(Receive(SFrame(1)), 1);
    // At 15000 ms the first frame's T1 would have run out. The second was sent at 10000 ms, so its
    // limit is 25000 ms.
    Advance(1);
    EXPECT_EQ(m_station.m_disconnects, 0);
    Advance(9999);
    EXPECT_EQ(m_station.m_disconnects, 0);
    Advance(1);
    EXPECT_TRUE(Logged("LinkLayer104: no acknowledgement within T1 (15000 ms), disconnecting...\r\n"));
    EXPECT_EQ(m_station.m_disconnects, 1);
}

TEST_F(CLinkLayer104MasterTest, AParkedCommandFrameGoesWithItsCommand)
{
    Set(Table().IEC104K, 1);
    m_station.m_linkActive = true;
    // Only the addresses are used, as marks for three different commands; the values do not
    // matter.
    int first = 0, second = 0, third = 0;
    EXPECT_EQ(Send({1}, &first), S_OK);
    EXPECT_EQ(Send({2}, &second), 1);
    EXPECT_EQ(Send({3}, &third), 1);
    m_station.TakeSent();

    // Only parked frames can be dropped. The first has left and holds its place in the window, so
    // the count is 0.
    EXPECT_EQ(m_link.DropParkedFrames(&first, "SingleCommand"), 0u);  // already sent
    EXPECT_EQ(m_link.DropParkedFrames(&second, "SingleCommand"), 1u);
    EXPECT_TRUE(Logged(
        "LinkLayer104: command 'SingleCommand' ended, its I-frame waiting for the K window (1 queued) is dropped\r\n"));
    EXPECT_EQ(m_link.GetPendingCount(), 1u);

    EXPECT_EQ(Receive(SFrame(1)), S_OK);
    // The third frame leaves as number 1, not 2: a number is given when a frame goes out, not when
    // it is parked. A dropped frame thus leaves no gap in the sequence.
    EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{IFrame(1, 0, 3)});
}

TEST_F(CLinkLayer104MasterTest, FramesThatCannotBeBuiltAreRefused)
{
    m_station.m_linkActive = true;
    m_station.m_host.m_failEncode = true;
    EXPECT_EQ(Send({1}), LinkLayer104::kBadValue);
    m_station.m_host.m_failEncode = false;
    // A refused frame must leave no trace. A number used up here would be missing at the peer, and
    // an open place in the window would never be acknowledged.
    EXPECT_EQ(m_link.GetSendSequence(), 0);
    EXPECT_EQ(m_link.GetUnacknowledgedCount(), 0u);
    EXPECT_TRUE(m_station.TakeSent().empty());
    EXPECT_FALSE(m_link.IsT3Running());
}

TEST_F(CLinkLayer104MasterTest, StartDataTransferLinksAtOnceOrOnTheConfirmation)
{
    struct SRow {
        bool waitEI;
    };
    for (const SRow row : {SRow{false}, SRow{true}}) {
        SCOPED_TRACE(row.waitEI ? "WaitEI 1" : "WaitEI 0");
        m_link.Reset();
        m_station.m_linkActive = false;
        m_station.m_activations = 0;
        Set(Table().WaitEI, row.waitEI);
        EXPECT_EQ(m_link.StartDataTransfer(), S_OK);
        EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{kStartAct});
        EXPECT_TRUE(m_link.IsStartConWaiting());
        // With WaitEI 0 the link is active as soon as the start frame is sent; with WaitEI 1 it
        // waits for the confirmation, and the I-frame below is refused until then.
        EXPECT_EQ(m_station.m_linkActive, !row.waitEI);
        EXPECT_EQ(Receive(IFrame(0, 0, 1)), row.waitEI ? E_FAIL : S_OK);
        EXPECT_EQ(Receive(kStartCon), S_OK);
        EXPECT_FALSE(m_link.IsStartConWaiting());
        EXPECT_TRUE(m_station.m_linkActive);
        // One activation in both cases: with WaitEI 0 the confirmation finds the link active
        // already and must not activate it a second time.
        EXPECT_EQ(m_station.m_activations, 1);
    }
}

TEST_F(CLinkLayer104MasterTest, NoStartConfirmationWithinT1DropsTheLink)
{
    EXPECT_EQ(m_link.StartDataTransfer(), S_OK);
    // The start confirmation is timed with T1, so the link is given up at 15 s, before T3 would
    // send a test frame at 20 s.
    Advance(14999);
    EXPECT_EQ(m_station.m_disconnects, 0);
    Advance(1);
    EXPECT_TRUE(Logged("LinkLayer104: timeout waiting for STARTcon, the I/O interface will be disconnected\r\n"));
    EXPECT_EQ(m_station.m_disconnects, 1);
}

TEST_F(CLinkLayer104MasterTest, UnexpectedUFramesOfTheControllingRole)
{
    struct SRow {
        const std::string& frame;
        const char* line;
        int disconnects;
    };
    const std::vector<SRow> rows = {
        {kStartAct, "Master104 received STARTact from another master, closing connection", 1},
        {kStopAct, "Master104 received STOPact from another master, closing connection", 1},
        {kStopCon, "Master104 received STOPcon, ignored", 0},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.line);
        // Set for each row, because the disconnects of the first two rows clear it.
        m_station.m_linkActive = true;
        m_station.m_disconnects = 0;
        m_station.m_activations = 0;
        Receive(row.frame);
        EXPECT_TRUE(Logged(row.line));
        EXPECT_EQ(m_station.m_disconnects, row.disconnects);
        EXPECT_EQ(m_station.m_linkActive, row.disconnects == 0);
        EXPECT_EQ(m_station.m_activations, 0);
        // The controlling role confirms none of these frames, not even the start and stop requests
        // it answers with a disconnect.
        EXPECT_TRUE(m_station.TakeSent().empty());
    }
}

TEST_F(CLinkLayer104MasterTest, AfterAResetTheFirstFrameHasSequenceNumbersZero)
{
    m_station.m_linkActive = true;
    // Moves V(R) to 1, so that the 0, 0 in the frame after the reset proves that both directions
    // start again.
    EXPECT_EQ(Receive(IFrame(0, 0, 1)), S_OK);
    EXPECT_EQ(Send({1}), S_OK);
    EXPECT_EQ(Send({2}), S_OK);
    EXPECT_EQ(m_link.TakeTestSequence(), 0);
    EXPECT_EQ(m_link.TakeTestSequence(), 1);
    m_link.Reset();
    m_station.TakeSent();
    EXPECT_EQ(Send({3}), S_OK);
    EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{IFrame(0, 0, 3)});
    EXPECT_EQ(m_link.TakeTestSequence(), 0);
}

TEST_F(CLinkLayer104SlaveTest, StartAndStopOfTheControlledRole)
{
    EXPECT_EQ(Receive(IFrame(0, 0, 1)), E_FAIL);
    EXPECT_TRUE(Logged("LinkLayer104: station is not activated\r\n"));
    EXPECT_EQ(Receive(kStartAct), S_OK);
    // A repeated start is confirmed again and queues another end of initialisation. The link is
    // active already, so the activation count stays at 1.
    EXPECT_EQ(Receive(kStartAct), S_OK);
    EXPECT_EQ(m_station.TakeSent(), (std::vector<std::string>{kStartCon, kStartCon}));
    EXPECT_EQ(m_station.m_activations, 1);
    EXPECT_EQ(m_station.m_endsOfInitialisation, 2);
    EXPECT_EQ(Receive(IFrame(0, 0, 1)), S_OK);

    EXPECT_EQ(Receive(kStopAct), S_OK);
    EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{kStopCon});
    EXPECT_FALSE(m_station.m_linkActive);
    // Number 1 is the one expected next, so the refusal comes from the stopped link and not from
    // the sequence.
    EXPECT_EQ(Receive(IFrame(1, 0, 2)), E_FAIL);
    // Test frames are still answered after a stop: the connection remains, only the data transfer
    // has ended.
    EXPECT_EQ(Receive(kTestAct), S_OK);
    EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{kTestCon});
    EXPECT_EQ(m_station.m_disconnects, 0);

    // With this setting a start still confirms and activates, but queues no end of initialisation:
    // the count stays at 2.
    Set(Table().DontSendEI, true);
    EXPECT_EQ(Receive(kStartAct), S_OK);
    EXPECT_EQ(m_station.m_activations, 2);
    EXPECT_EQ(m_station.m_endsOfInitialisation, 2);
}

TEST_F(CLinkLayer104SlaveTest, ConfirmationsFromAnotherSlaveDropTheLink)
{
    // Only a controlled station sends these confirmations, so receiving one in the same role means
    // a wrong peer. Each is refused without an answer and drops the link.
    EXPECT_EQ(Receive(kStartCon), E_FAIL);
    EXPECT_TRUE(Logged("Slave104 received STARTcon from another slave, closing connection"));
    EXPECT_EQ(m_station.m_disconnects, 1);
    EXPECT_EQ(Receive(kStopCon), E_FAIL);
    EXPECT_TRUE(Logged("Slave104 received STOPcon from another slave, closing connection"));
    EXPECT_EQ(m_station.m_disconnects, 2);
    EXPECT_TRUE(m_station.TakeSent().empty());
}

TEST_F(CLinkLayer104SlaveTest, UnacknowledgedItemsGoBackToTheHeadOfTheirListsAcrossADisconnect)
{
    Set(Table().IEC104K, 2);
    CDataQueue class1;
    CDataQueue class2;
    // Stands for an item not yet sent; the returned items have to end up in front of it.
    class1.AddTail(new CData(m_station, 30, 5));
    EXPECT_EQ(Receive(kStartAct), S_OK);
    // Two items in one frame use one place in the window and are acknowledged together. With K = 2
    // this frame and the next fill the window, and the two after them are parked.
    EXPECT_EQ(Send({1, 2}, nullptr, &class1), S_OK);
    EXPECT_EQ(Send({10}, nullptr, &class2), S_OK);
    EXPECT_EQ(Send({3}, nullptr, &class1), 1);
    EXPECT_EQ(Send({4}, nullptr, &class1), 1);
    EXPECT_EQ(Receive(SFrame(1)), S_OK);  // the first frame (1, 2) acknowledged, (3) goes out
    EXPECT_EQ(m_station.TakeSent(),
              (std::vector<std::string>{kStartCon, "68 06 00 00 00 00 01 02", IFrame(1, 0, 10), IFrame(2, 0, 3)}));

    // At this point frames 1 (item 10) and 2 (item 3) are sent but unacknowledged, and item 4 is
    // still parked. That makes the three items of the log line; 1 and 2 were acknowledged and do
    // not come back.
    m_link.Reset();
    EXPECT_TRUE(Logged("LinkLayer104: 3 unacknowledged item(s) go back to their list\r\n"));
    // The old order is kept: sent before parked, and both before the item that was never sent.
    EXPECT_EQ(IoasOf(class1), (std::vector<std::uint32_t>{3, 4, 5}));
    EXPECT_EQ(IoasOf(class2), (std::vector<std::uint32_t>{10}));
    // One call for each list, so items 3 and 4 from two different frames go back together.
    EXPECT_EQ(m_station.m_returns, 2);
    EXPECT_EQ(m_link.GetUnacknowledgedCount(), 0u);
    EXPECT_EQ(m_link.GetPendingCount(), 0u);

    // A second reset has nothing left to give back; the next connection starts at 0.
    m_link.Reset();
    EXPECT_EQ(m_station.m_returns, 2);
    EXPECT_EQ(Send({6}, nullptr, &class1), S_OK);
    EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{IFrame(0, 0, 6)});
}

TEST_F(CLinkLayer104MasterTest, ACommandThreadSendsWhileTheIoThreadAcknowledges)
{
    constexpr std::uint32_t kFrames = 2000;
    m_station.m_linkActive = true;
    std::atomic<std::uint32_t> built{0};
    std::thread command([&] {
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            // A parked frame returns 1, which is not a failure, so it counts as built like one
            // that went out.
            if (Failed(Send({i}))) break;
            built.fetch_add(1, std::memory_order_release);
        }
    });
    // The I/O thread's side: acknowledge whatever went out, until every frame is sent and acknowledged.
    while (built.load(std::memory_order_acquire) < kFrames || m_link.GetPendingCount() != 0 ||
           m_link.GetUnacknowledgedCount() != 0) {
        // Read once and used for both the comparison and the acknowledgement. The other thread may
        // send more in the meantime, but V(S) then only moves ahead, and the number read here
        // remains a valid N(R).
        const std::uint16_t vs = m_link.GetSendSequence();
        if (vs == m_link.GetAcknowledged()) {
            std::this_thread::yield();
        } else if (Failed(Receive(SFrame(vs)))) {
            ADD_FAILURE() << "acknowledgement " << vs << " refused";
            break;
        }
    }
    // After the join no other thread adds to the sent frames, so they can be collected and
    // checked.
    command.join();
    std::vector<std::string> sent;
    for (const std::string& frame : m_station.TakeSent()) {
        // Six octets give 17 characters of hex with spaces, the seven octets of an I-frame here
        // give 20.
        if (frame.size() > 17) sent.push_back(frame);  // the I-frames
    }
    ASSERT_EQ(sent.size(), kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        // The frames must have left without a gap and in the order they were built, whether sent
        // at once or released by an acknowledgement. The ASDU octet repeats after 256 frames,
        // while N(S) runs on to 1999.
        EXPECT_EQ(sent[i], IFrame(static_cast<std::uint16_t>(i), 0, static_cast<std::uint8_t>(i))) << i;
    }
    EXPECT_EQ(m_station.m_disconnects, 0);
}

TEST_F(CLinkLayer104MasterTest, T3RunsAgainFromEachFrameWeSend)
{
    Set(Table().IEC104T1, 60);  // the I-frame stays unacknowledged without dropping the link
    m_station.m_linkActive = true;
    struct SCase {
        const char* name;
        bool iFrame;
    };
    for (const SCase c : {SCase{"I-frame", true}, SCase{"S-frame", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Receive(kTestAct), S_OK);  // T3 starts at this receive
        m_station.TakeSent();
        // The send falls 10 s after the receive and starts T3 anew, so the test frame is due at 30
        // s and not at 20 s.
        Advance(10000);
        if (c.iFrame) EXPECT_EQ(Send({1}), S_OK);
        else EXPECT_EQ(m_link.SendControlFrame(EIECApciFormat::S), S_OK);
        EXPECT_EQ(m_station.TakeSent().size(), 1u);
        Advance(19999);  // past T3 from the receive, not from the send
        EXPECT_TRUE(m_station.TakeSent().empty());
        Advance(1);
        EXPECT_EQ(m_station.TakeSent(), std::vector<std::string>{kTestAct});
        EXPECT_EQ(Receive(kTestCon), S_OK);
        EXPECT_FALSE(Failed(Receive(SFrame(m_link.GetSendSequence()))));  // acknowledges the I-frame
    }
    EXPECT_EQ(m_station.m_disconnects, 0);
}
