#pragma once
// The 104 link layer of a station (APCI over TCP or UDP), the part both roles share: the send and
// receive sequence numbers V(S) and V(R), the K and W windows, the T1, T2 and T3 timers, the sent
// but unacknowledged I-frames and the I-frames parked while the K window is full. The role
// templates CLinkLayer104Master (the driver controls) and CLinkLayer104Slave (the driver is
// controlled) add the STARTDT and STOPDT handling.
//
//     CLinkLayer104Master<CSlave104> m_link{*this};
//     m_link.StartDataTransfer();         // STARTDT act, the STARTcon wait runs
//     m_link.OnReceive(frame);            // every received APCI frame, on the I/O thread
//     m_link.CheckTimers();               // at the end of every poll
//
// All sequence arithmetic is modulo 32768. Every frame leaves through the station's send queue;
// nothing is written to the channel here.
//
// What the link layer needs of its station T (T is a TIOApi<CIOGlobals>; its globals log):
//   - GetHost(), an object with GetConfig() (the settings "IEC.IEC104.K", "IEC.IEC104.W",
//     "IEC.IEC104.T1" to "IEC.IEC104.T3", "IEC.WaitEI", "IEC.DontSendEI", read on every use),
//     GetFieldSizes() and App_AppendData(CBuffer&, CDataQueue&) (one ASDU from the items);
//   - HRESULT QueueSendFrame(const CIECFrame&): a copy to the tail of the send queue;
//   - HRESULT HandleUserData(const CIECFrame&): a received ASDU, delivered under the link lock;
//   - void Disconnect(bool closeLink): drops the link; called with the link lock released;
//   - bool IsLinkActive(); bool SetLinkActive() (inside the activation lock; true when LINKACTIVE
//     was clear); void ClearLinkActive();
//   - void OnActivated(): called with the link lock released, after SetLinkActive gave true.
// The controlled role adds two (CLinkLayer104Slave).
//
// Supervision beyond the bare procedure: the oldest unacknowledged I-frame is watched with T1 (its
// expiry drops the link); a TESTFR act is not repeated while its confirmation is awaited; an
// I-frame parked for a command is dropped when the command ends (DropParkedFrames).
//
// Threads: the I/O thread runs everything; SendIFrame, CanSend and DropParkedFrames may also be
// called by command threads. The link lock (recursive) guards every member and is held for each
// operation's whole body, the delivery of a received ASDU included (lock order: link lock, then the
// station's point store). The station's Disconnect and OnActivated, and the hooks of the
// controlled role, run after the link lock is left.

#include "iec/CIEC104Frame.h"
#include "iec/CIECFrame.h"
#include "iec/EIECApciFormat.h"
#include "iec/EIECFrameKind.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/CSafeHVALUE.h"
#include "kit/CTimer.h"
#include "kit/ELogCategory.h"
#include "kit/IOCom.h"
#include "platform/CCriticalSection.h"
#include "platform/CCriticalSectionLock.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace LinkLayer104 {
constexpr std::uint16_t kSequenceModulus = 32768;
constexpr std::uint16_t kSequenceMask = 0x7FFF;
// 0x8004EF02: the ASDU could not be built.
constexpr HRESULT kBadValue = static_cast<HRESULT>(0x8004EF02u);
// 0x8004EF04: an acknowledgement outside the window.
constexpr HRESULT kBadAck = static_cast<HRESULT>(0x8004EF04u);

// (a - b) modulo 32768.
constexpr std::uint16_t Distance(std::uint16_t a, std::uint16_t b)
{
    return a >= b ? static_cast<std::uint16_t>(a - b) : static_cast<std::uint16_t>((a + kSequenceModulus) - b);
}
constexpr std::uint16_t Next(std::uint16_t x) { return static_cast<std::uint16_t>((x + 1) & kSequenceMask); }

constexpr const char* kNotActivated = "LinkLayer104: station is not activated\r\n";
constexpr const char* kWrongSequence =
    "LinkLayer104: Wrong frame sequence (received #%u, expected #%u), disconnecting...\r\n";
constexpr const char* kUserDataFailed = "LinkLayer104: station failed to handle user data\r\n";
constexpr const char* kAckOutsideWindow =
    "LinkLayer104: received ack for packet #%u outside valid ack window (#%u-#%u)\r\n";
constexpr const char* kInvalidAck = "LinkLayer104: received invalid ack sequence #%u (SSeq=#%u, AckSeq=#%u)\r\n";
constexpr const char* kStartConTimeout =
    "LinkLayer104: timeout waiting for STARTcon, the I/O interface will be disconnected\r\n";
constexpr const char* kTestConTimeout =
    "LinkLayer104: timeout waiting for TESTcon, the I/O interface will be disconnected\r\n";
constexpr const char* kNoAcknowledgement = "LinkLayer104: no acknowledgement within T1 (%u ms), disconnecting...\r\n";
constexpr const char* kParkedFrameDropped =
    "LinkLayer104: command '%s' ended, its I-frame waiting for the K window (%u queued) is dropped\r\n";
}  // namespace LinkLayer104

template <class T>
class CLinkLayer104 : public CSafeHVALUE {
public:
    // What an operation leaves for the station once the link lock is left.
    struct SAfterLock {
        bool disconnect = false;
        bool activated = false;
        bool endOfInitialisation = false;
    };

    explicit CLinkLayer104(T& station)
        : CSafeHVALUE(station)
        , m_startConWait(station)
        , m_testConWait(station)
        , m_station(station)
        , m_t2(station)
        , m_t3(station)
    {}
    ~CLinkLayer104() override = default;
    CLinkLayer104(const CLinkLayer104&) = delete;
    CLinkLayer104& operator=(const CLinkLayer104&) = delete;

    // One ASDU of the items as an I-frame: sent when the K window has room (the result of queueing
    // it), else parked (1). command marks the frame of a running command (DropParkedFrames); list,
    // when given, is the station's list the items came from: the frame then keeps copies of them
    // until it is acknowledged (the controlled role hands them back at a disconnect).
    // E_OUTOFMEMORY when the frame or a copy cannot be made, 0x8004EF02 when the ASDU cannot be
    // built; nothing is queued then.
    HRESULT SendIFrame(CDataQueue& data, const void* command = nullptr, CDataQueue* list = nullptr)
    {
        platform::CCriticalSectionLock lock(m_lock);
        SRecord record;
        record.command = command;
        record.list = list;
        record.frame.reset(new (std::nothrow) CIEC104Frame(m_station, &FieldSizes(), T1Ms()));
        if (!record.frame) return E_OUTOFMEMORY;
        if (!m_station.GetHost().App_AppendData(record.frame->GetUserData(), data)) return LinkLayer104::kBadValue;
        if (list && !CopyItems(data, record.items)) return E_OUTOFMEMORY;
        if (m_unacknowledged.size() < K()) {
            const HRESULT hr = Transmit(std::move(record));
            if (!Failed(hr)) m_t3.Start(T3Ms());
            return hr;
        }
        m_pending.push_back(std::move(record));
        return 1;
    }

    // An S-frame (format S) or a U-frame (a U code), queued for sending.
    HRESULT SendControlFrame(EIECApciFormat format)
    {
        platform::CCriticalSectionLock lock(m_lock);
        CIECFrame frame(m_station, &FieldSizes());
        frame.SetKind(EIECFrameKind::Apci);
        frame.SetApciFormat(format);
        if (format == EIECApciFormat::S) {
            frame.SetSendSequence(0);
            frame.SetReceiveSequence(m_vr);
            m_lastAcknowledged = m_vr;
            m_t2.Stop();
        }
        m_t3.Start(T3Ms());
        return m_station.QueueSendFrame(frame);
    }

    // The handling of a received frame that both roles share (the role templates call it).
    HRESULT OnFrame(const CIECFrame& frame)
    {
        SAfterLock after;
        HRESULT hr = E_FAIL;
        {
            platform::CCriticalSectionLock lock(m_lock);
            hr = OnFrameLocked(frame, after);
        }
        RunAfterLock(after);
        return hr;
    }

    // A received N(R): frees the acknowledged frames and sends parked ones into the opened window.
    // 0x8004EF04 (logged) for an N(R) outside the window; the caller drops the link.
    HRESULT ProcessAck(std::uint16_t nr)
    {
        platform::CCriticalSectionLock lock(m_lock);
        const std::uint16_t k = K();
        if (LinkLayer104::Distance(m_vs, nr) > k) {
            const auto low = static_cast<std::uint16_t>((m_vs + LinkLayer104::kSequenceModulus - ((k - 1u) & 0x7FFFu)) &
                                                        LinkLayer104::kSequenceMask);
            Log(ELogCategory::Driver, LinkLayer104::kAckOutsideWindow, unsigned{nr}, unsigned{low}, unsigned{m_vs});
            return LinkLayer104::kBadAck;
        }
        if (LinkLayer104::Distance(m_vs, nr) > LinkLayer104::Distance(m_vs, m_acknowledged)) {
            Log(ELogCategory::Driver, LinkLayer104::kInvalidAck, unsigned{nr}, unsigned{m_vs},
                unsigned{m_acknowledged});
            return LinkLayer104::kBadAck;
        }
        while (m_acknowledged != nr && !m_unacknowledged.empty()) {
            m_unacknowledged.front().frame->GetT1Timer().Stop();
            m_unacknowledged.pop_front();
            m_acknowledged = LinkLayer104::Next(m_acknowledged);
        }
        m_acknowledged = nr;
        HRESULT result = 1;
        while (!m_pending.empty() && m_unacknowledged.size() < K() && !Failed(result)) {
            SRecord record = std::move(m_pending.front());
            m_pending.pop_front();
            result = Transmit(std::move(record));
        }
        return result;
    }

    // At the end of every poll: T3 (TESTFR act), T2 (S-frame), the STARTcon and TESTcon waits and
    // the oldest unacknowledged I-frame's T1 (the link is dropped).
    void CheckTimers()
    {
        SAfterLock after;
        {
            platform::CCriticalSectionLock lock(m_lock);
            // One TESTFR act at a time: while its confirmation is awaited an expired T3 sends none,
            // and the running wait keeps its start.
            if (m_t3.IsRunning() && m_t3.IsExpired() && !m_testConWait.IsRunning()) {
                if (!Failed(SendControlFrame(EIECApciFormat::TestFrAct))) m_testConWait.Start(T1Ms());
            }
            if (m_t2.IsRunning() && m_t2.IsExpired()) {
                if (m_vr != m_lastAcknowledged) SendControlFrame(EIECApciFormat::S);
                else m_t2.Stop();
            }
            const char* line = nullptr;
            std::uint32_t t1 = 0;
            if (m_startConWait.IsRunning() && m_startConWait.IsExpired()) {
                line = LinkLayer104::kStartConTimeout;
            } else if (m_testConWait.IsRunning() && m_testConWait.IsExpired()) {
                line = LinkLayer104::kTestConTimeout;
            } else if (!m_unacknowledged.empty() && m_unacknowledged.front().frame->GetT1Timer().IsRunning() &&
                       m_unacknowledged.front().frame->GetT1Timer().IsExpired()) {
                line = LinkLayer104::kNoAcknowledgement;
                t1 = m_unacknowledged.front().frame->GetT1Timer().GetDuration();
            }
            lock.Unlock();
            if (line == LinkLayer104::kNoAcknowledgement) Log(ELogCategory::Driver, LinkLayer104::kNoAcknowledgement, t1);
            else if (line) Log(ELogCategory::Driver, "%s", line);
            after.disconnect = line != nullptr;
        }
        RunAfterLock(after);
    }

    // Counters 0, both lists emptied (their frames deleted), every timer stopped.
    void Reset()
    {
        platform::CCriticalSectionLock lock(m_lock);
        ResetLocked();
    }

    // True while the unacknowledged and parked frames together (a 16-bit sum) are fewer than K.
    bool CanSend()
    {
        platform::CCriticalSectionLock lock(m_lock);
        return static_cast<std::uint16_t>(m_unacknowledged.size() + m_pending.size()) < K();
    }

    // A command ends: its parked I-frames (never sent) are dropped, each logged. The count dropped.
    std::size_t DropParkedFrames(const void* command, const char* name)
    {
        if (!command) return 0;
        platform::CCriticalSectionLock lock(m_lock);
        std::size_t dropped = 0;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->command == command) {
                it = m_pending.erase(it);
                ++dropped;
                Log(ELogCategory::Driver, LinkLayer104::kParkedFrameDropped, name ? name : "",
                    static_cast<unsigned>(m_pending.size()));
            } else {
                ++it;
            }
        }
        return dropped;
    }

    // The 104 test command's sequence number: the current one, then incremented (65535 wraps to 0).
    std::uint16_t TakeTestSequence()
    {
        platform::CCriticalSectionLock lock(m_lock);
        return m_testSequence++;
    }

    std::uint32_t GetT3Ms() const { return T3Ms(); }
    platform::CCriticalSection& GetLock() { return m_lock; }

    // State, for diagnostics and tests (each read under the lock).
    std::uint16_t GetSendSequence() { return Locked(m_vs); }
    std::uint16_t GetReceiveSequence() { return Locked(m_vr); }
    std::uint16_t GetAcknowledged() { return Locked(m_acknowledged); }
    std::uint16_t GetLastAcknowledged() { return Locked(m_lastAcknowledged); }
    std::size_t GetUnacknowledgedCount() { return Locked(m_unacknowledged.size()); }
    std::size_t GetPendingCount() { return Locked(m_pending.size()); }
    bool IsStartConWaiting() { return Locked(m_startConWait.IsRunning()); }
    bool IsTestConWaiting() { return Locked(m_testConWait.IsRunning()); }
    bool IsT2Running() { return Locked(m_t2.IsRunning()); }
    bool IsT3Running() { return Locked(m_t3.IsRunning()); }

protected:
    // One I-frame of a list, with what it carries for its station.
    struct SRecord {
        std::unique_ptr<CIEC104Frame> frame;
        const void* command = nullptr;
        CDataQueue* list = nullptr;
        std::vector<std::unique_ptr<CData>> items;
    };
    using RecordList = std::deque<SRecord>;

    // Under the lock: the common handling (after collects what follows the lock).
    HRESULT OnFrameLocked(const CIECFrame& frame, SAfterLock& after)
    {
        m_t3.Start(T3Ms());
        if (frame.GetKind() != EIECFrameKind::Apci) return E_FAIL;
        switch (frame.GetApciFormat()) {
        case EIECApciFormat::TestFrAct:
            return SendControlFrame(EIECApciFormat::TestFrCon);
        case EIECApciFormat::TestFrCon:
            m_testConWait.Stop();
            return S_OK;
        case EIECApciFormat::S: {
            if (!m_station.IsLinkActive()) {
                Log(ELogCategory::Driver, "%s", LinkLayer104::kNotActivated);
                return E_FAIL;
            }
            const HRESULT hr = ProcessAck(frame.GetReceiveSequence());
            if (Failed(hr)) after.disconnect = true;
            return hr;
        }
        case EIECApciFormat::I:
            return OnIFrameLocked(frame, after);
        default:
            return E_FAIL;
        }
    }

    // Takes both lists out and resets; the caller decides what becomes of the frames' items.
    void TakeFramesLocked(RecordList& unacknowledged, RecordList& pending)
    {
        unacknowledged = std::move(m_unacknowledged);
        pending = std::move(m_pending);
        ResetLocked();
    }

    // Runs what an operation left for after the lock. The controlled role adds its own.
    void RunAfterLock(const SAfterLock& after)
    {
        if (after.disconnect) m_station.Disconnect(true);
        if (after.activated) m_station.OnActivated();
    }

    const CConfigData& Config() const { return m_station.GetHost().GetConfig(); }
    const SIECFieldSizes& FieldSizes() const { return m_station.GetHost().GetFieldSizes(); }
    std::uint16_t K() const { return SIECPropertyTable::Get().IEC104K.GetNumber(Config()); }
    std::uint16_t W() const { return SIECPropertyTable::Get().IEC104W.GetNumber(Config()); }
    std::uint32_t T1Ms() const { return Seconds(SIECPropertyTable::Get().IEC104T1.GetNumber(Config())); }
    std::uint32_t T2Ms() const { return Seconds(SIECPropertyTable::Get().IEC104T2.GetNumber(Config())); }
    std::uint32_t T3Ms() const { return Seconds(SIECPropertyTable::Get().IEC104T3.GetNumber(Config())); }

    platform::CCriticalSection m_lock;
    CTimer m_startConWait;
    CTimer m_testConWait;
    T& m_station;

    static std::uint32_t Seconds(std::uint32_t seconds)
    {
        const std::uint64_t ms = std::uint64_t{seconds} * 1000u;
        return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
    }

    template <class V>
    V Locked(const V& value)
    {
        platform::CCriticalSectionLock lock(m_lock);
        return value;
    }

    static bool CopyItems(CDataQueue& data, std::vector<std::unique_ptr<CData>>& items)
    {
        data.Lock();
        bool copied = true;
        for (CData* item : data.GetList()) {
            std::unique_ptr<CData> copy(item ? item->Clone() : nullptr);
            if (!copy) {
                copied = false;
                break;
            }
            items.push_back(std::move(copy));
        }
        data.Unlock();
        return copied;
    }

    HRESULT OnIFrameLocked(const CIECFrame& frame, SAfterLock& after)
    {
        if (!m_station.IsLinkActive()) {
            Log(ELogCategory::Driver, "%s", LinkLayer104::kNotActivated);
            return E_FAIL;
        }
        const HRESULT ack = ProcessAck(frame.GetReceiveSequence());
        if (Failed(ack)) {
            after.disconnect = true;
            return ack;
        }
        if (frame.GetSendSequence() != m_vr) {
            Log(ELogCategory::Driver, LinkLayer104::kWrongSequence, unsigned{frame.GetSendSequence()}, unsigned{m_vr});
            after.disconnect = true;
            return E_FAIL;
        }
        m_vr = LinkLayer104::Next(m_vr);
        if (!m_t2.IsRunning()) m_t2.Start(T2Ms());
        if (LinkLayer104::Distance(m_vr, m_lastAcknowledged) >= W()) SendControlFrame(EIECApciFormat::S);
        const HRESULT hr = m_station.HandleUserData(frame);
        if (Failed(hr)) Log(ELogCategory::Driver, "%s", LinkLayer104::kUserDataFailed);
        return hr;
    }

    // Sends a record into the window: N(S) = V(S), N(R) = V(R); it joins the unacknowledged list.
    HRESULT Transmit(SRecord record)
    {
        record.frame->MarkTransmitted(m_vs, m_vr, T1Ms());
        const HRESULT hr = m_station.QueueSendFrame(*record.frame);
        m_unacknowledged.push_back(std::move(record));
        m_lastAcknowledged = m_vr;
        m_t2.Stop();
        m_vs = LinkLayer104::Next(m_vs);
        return hr;
    }

    void ResetLocked()
    {
        m_vs = m_vr = m_acknowledged = m_lastAcknowledged = 0;
        m_testSequence = 0;
        m_unacknowledged.clear();
        m_pending.clear();
        m_startConWait.Stop();
        m_testConWait.Stop();
        m_t2.Stop();
        m_t3.Stop();
    }

    std::uint16_t m_vs = 0;
    std::uint16_t m_vr = 0;
    std::uint16_t m_acknowledged = 0;
    std::uint16_t m_lastAcknowledged = 0;
    std::uint16_t m_testSequence = 0;
    CTimer m_t2;
    CTimer m_t3;
    RecordList m_unacknowledged;  // N(S) from m_acknowledged to V(S) - 1, oldest first
    RecordList m_pending;         // built while the K window was full, oldest first
};
