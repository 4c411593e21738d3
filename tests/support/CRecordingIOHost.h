#pragma once
// A protocol object for channel tests: it records what the channel calls (connection callbacks, events,
// frames) and reads frames back through the channel in a small test framing (one length octet, then
// that many octets), or through a scripted reader. Thread-safe: the connection thread calls it while the
// test thread reads the records and waits for events.

#include "kit/CInterfaceImpl.h"
#include "kit/IIOHost.h"
#include "kit/IIOInterface.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CRecordingIOHost : public CInterfaceImpl<IIOHost> {
public:
    struct SEvent {
        std::int32_t severity = 0;
        std::int32_t source = 0;
        std::int32_t code = 0;
        std::string text;
        // What the mark function gave when the event was posted (0 without one).
        std::uint32_t mark = 0;
    };
    // Reads one frame into frame (request: the frame sent, empty for unsolicited frames).
    using ReadFrameFunction = std::function<HRESULT(CBuffer& frame, CBuffer& request)>;
    // Called by ProcessFrame after the frame was recorded (on the connection thread).
    using ProcessFunction = std::function<void(CBuffer& frame)>;
    // Gives each posted event its mark (e.g. the number of log lines so far, to merge the two orders).
    using MarkFunction = std::function<std::uint32_t()>;

    CRecordingIOHost() = default;

    // The channel whose ReadByte and Read the default frame reader uses (no reference is held; clear it
    // before the channel goes).
    void SetChannel(IIOInterface* channel) { m_channel.store(channel); }
    // The result of CanReceive (default S_OK: unsolicited frames are read).
    void SetCanReceive(HRESULT result) { m_canReceive.store(result); }
    // Replaces the default frame reader (null: the default again).
    void SetReadFrame(ReadFrameFunction reader);
    void SetProcessHook(ProcessFunction hook);
    // false: ProcessFrame only counts the frames (a flood would fill the records).
    void SetRecordFrames(bool record) { m_recordFrames.store(record); }
    void SetEventMark(MarkFunction mark);

    // --- IIOHost ---
    HRESULT OnConnected() override;
    HRESULT OnDisconnected() override;
    HRESULT CanReceive() override;
    HRESULT OnBeforeSend(CBuffer& frame) override;
    HRESULT OnReceived(CBuffer& frame) override;
    HRESULT ProcessFrame(CBuffer& frame) override;
    HRESULT ReadFrame(CBuffer& frame, CBuffer& request) override;
    HRESULT PostEvent(std::int32_t severity, std::int32_t source, std::int32_t code, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    HRESULT OnSent(CBuffer& frame) override;
    HRESULT ReadValue(SIORequest*, HVALUE) override { return E_NOTIMPL; }
    HRESULT WriteValue(SIORequest*, HVALUE) override { return E_NOTIMPL; }
    HRESULT ReadBlock(SIORequest*, HVALUE) override { return E_NOTIMPL; }
    HRESULT WriteBlock(SIORequest*, HVALUE) override { return E_NOTIMPL; }
    HRESULT ReadBlockElement(SIORequest*, HVALUE) override { return E_NOTIMPL; }
    HRESULT WriteBlockElement(SIORequest*, HVALUE) override { return E_NOTIMPL; }
    HRESULT MaskWriteValue(SIORequest*, HVALUE) override { return E_NOTIMPL; }
    HRESULT MaskWriteBlockElement(SIORequest*, HVALUE) override { return E_NOTIMPL; }
    HRESULT MaskWrite(SIORequest*, HVALUE) override { return E_NOTIMPL; }
    HRESULT ReadTag(SIORequest*, HVALUE) override { return E_NOTIMPL; }
    HRESULT WriteTag(SIORequest*, HVALUE) override { return E_NOTIMPL; }
    HRESULT OnBeforeStart() override { return S_OK; }
    HRESULT OnAfterStart(HRESULT) override { return S_OK; }
    HRESULT OnAfterStop() override { return S_OK; }
    HRESULT OnBeforeStop() override { return S_OK; }
    HRESULT OnParameterChanged(const char*) override { return S_OK; }
    HRESULT WaitInterfaceReady(SIORequest*, HVALUE) override { return S_OK; }
    HRESULT ReadStatistics(std::uint32_t, HVALUE) override { return E_NOTIMPL; }

    // --- Records ---
    std::vector<SEvent> Events();
    // The event codes in order.
    std::vector<std::int32_t> EventCodes();
    // The host callbacks in order ("OnConnected", "OnDisconnected", "ProcessFrame 01 02", ...;
    // CanReceive and ReadFrame are not listed).
    std::vector<std::string> Calls();
    // Frames given to ProcessFrame, as hexadecimal text ("01 02 03").
    std::vector<std::string> ProcessedFrames();
    std::uint32_t ConnectedCount();
    std::uint32_t DisconnectedCount();
    std::uint32_t ReceivedCount();
    std::uint32_t CanReceiveCount();
    // Frames given to ProcessFrame, also while they are not recorded.
    std::uint64_t ProcessedCount();
    void Clear();

    // Waits (real time, up to boundMs) until an event with code has been posted count times.
    bool WaitForEvent(std::int32_t code, std::uint32_t count = 1, std::uint32_t boundMs = 10000);
    // Waits until ProcessFrame ran at least count times.
    bool WaitForProcessed(std::uint64_t count, std::uint32_t boundMs = 10000);

    // "01 02 03".
    static std::string Hex(const CBuffer& buffer);

protected:
    ~CRecordingIOHost() override = default;

private:
    void Record(const std::string& call);
    std::uint32_t CountEventsLocked(std::int32_t code) const;

    std::atomic<IIOInterface*> m_channel{nullptr};
    std::atomic<HRESULT> m_canReceive{S_OK};
    std::atomic<bool> m_recordFrames{true};
    std::mutex m_lock;
    std::condition_variable m_changed;
    ReadFrameFunction m_reader;
    ProcessFunction m_processHook;
    MarkFunction m_mark;
    std::vector<SEvent> m_events;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_processed;
    std::uint32_t m_connected = 0;
    std::uint32_t m_disconnected = 0;
    std::uint32_t m_received = 0;
    std::uint32_t m_canReceiveCalls = 0;
    std::uint64_t m_processedCount = 0;
};
