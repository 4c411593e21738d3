#pragma once
// A protocol object for tests of the kit: a CIOHost that records its callbacks and hooks in the order
// they run, answers ReadTag with a fixed value and takes WriteTag, and can hand out a test channel
// (CFakeInterface) in place of a real one.
//
// With frame receiving on (SetFrameReceive), it also receives as a protocol does: the connection
// thread reads unsolicited frames through ReadFrame (CanReceive says yes), in a small test framing (one
// length octet, then that many octets, read with sgetc and sgets from the channel), and ProcessFrame
// records each frame with the thread it ran on. Off (the default), CanReceive says no, and a test may
// read octets itself with sgetc and sgets. SendFrame sends a frame in the test framing.
//
// Calls are recorded as texts: "OnBeforeStart", "OnAfterStart(1)", "OnBeforeStop", "OnAfterStop",
// "OnParameterChanged(IO.Log.Enable)", "CreateChannel(Ethernet)", "ReadTag(5,1.0.2.3)" (operation,
// N1.N2.N3.N4), "WriteTag(6,1.0.2.3=17)" (the value as a signed 32-bit number, or "?"),
// "OnConnected", "OnDisconnected". Frames are kept apart (Frames).
//
// An action can be attached to a call (SetAction): it runs each time that call is recorded, after
// the record and before the call returns; the concurrent-stop tests stop the host from inside its
// OnBeforeStop this way. Thread-safe record; actions run without the record's lock.

#include "kit/CIOHost.h"
#include "kit/TComPtr.h"
#include "tests/support/CFakeInterface.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CTestProtocolHost : public CIOHost {
public:
    explicit CTestProtocolHost(CIOFactory& instance);
    CTestProtocolHost(const TIOApi<CIOGlobals>& owner, HVALUE settings);

    // --- Recorded overrides ---
    HRESULT OnConnected() override;
    HRESULT OnDisconnected() override;
    // S_OK with frame receiving on: unsolicited frames are read; else the kit's E_FAIL.
    HRESULT CanReceive() override;
    // One length octet, then that many octets into frame (through sgetc and sgets); E_NOTIMPL with
    // frame receiving off.
    HRESULT ReadFrame(CBuffer& frame, CBuffer& request) override;
    // Records the frame as hexadecimal text ("68 01 02") and the thread it came on.
    HRESULT ProcessFrame(CBuffer& frame) override;
    // The value becomes the read answer (a signed 32-bit number, 42 unless set); S_OK.
    HRESULT ReadTag(SIORequest* request, HVALUE value) override;
    // S_OK.
    HRESULT WriteTag(SIORequest* request, HVALUE value) override;
    HRESULT OnBeforeStart() override;
    HRESULT OnAfterStart(HRESULT startResult) override;
    HRESULT OnAfterStop() override;
    HRESULT OnBeforeStop() override;
    HRESULT OnParameterChanged(const char* name) override;

    // --- Script ---
    // Every channel kind (Serial, Modem, Ethernet, RAS) gets the channel that the supplier makes
    // (a new reference, or null for the kit's own branch); without a supplier the kit's branch runs.
    using ChannelSupplier = std::function<CFakeInterface*(EIOChannelKind kind)>;
    void SetChannelSupplier(ChannelSupplier supplier);
    // Each call of the given name (the text before "(") runs the action.
    void SetAction(const std::string& call, std::function<void()> action);
    void SetReadAnswer(std::int32_t answer);
    // Frame receiving on or off (off at first).
    void SetFrameReceive(bool on) { m_frameReceive.store(on); }

    // --- Record ---
    std::vector<std::string> Calls();
    // The recorded calls whose name is one of names, in order.
    std::vector<std::string> Calls(const std::vector<std::string>& names);
    void ClearCalls();

    // The channel currently held (a new reference), or null.
    TComPtr<IIOInterface> Channel();

    // --- Frames ---
    // Sends the octets as one framed message through the channel (a posted transaction).
    HRESULT SendFrame(const std::vector<std::uint8_t>& octets);
    // The frames processed, in order, and the kernel ids of the threads that processed them.
    std::vector<std::string> Frames();
    std::vector<std::uint32_t> FrameThreads();
    // Waits (real time) until count frames were processed.
    bool WaitForFrames(std::size_t count, std::uint32_t boundMs = 10000);

protected:
    ~CTestProtocolHost() override = default;
    HRESULT CreateChannel(EIOChannelKind kind, IIOInterface** out) override;

private:
    void Record(const std::string& call);

    std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::map<std::string, std::function<void()>> m_actions;
    ChannelSupplier m_supplier;
    std::int32_t m_readAnswer = 42;

    std::atomic<bool> m_frameReceive{false};
    std::mutex m_frameLock;
    std::condition_variable m_framesChanged;
    std::vector<std::string> m_frames;
    std::vector<std::uint32_t> m_frameThreads;
};
