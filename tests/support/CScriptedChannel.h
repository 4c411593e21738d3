#pragma once
// A channel for tests of the frame transport: an IIOInterface whose line is a script of octets and
// gaps, and whose transactions run the way the connection manager runs them (send, then the
// host's ReadFrame with the sent octets as the request, the same counters). No thread, no port:
// everything runs on the caller's thread.
//
//     auto channel = TComPtr<CScriptedChannel>::Attach(new CScriptedChannel);
//     channel->AddOctets(OctetsOf("00 FF 10 49 03 4C 16"));   // noise, then a fixed frame
//     channel->AddGap();                                      // a pause longer than the time-out
//     channel->AddReply(OctetsOf("E5"));                      // the line's answer to the next send
//
// A read takes octets until it has its count; a gap or the end of the script is a read time-out
// (kIOErrTimeout) that ends the read with the octets taken so far (a gap is used up by it).
// Thread-safe: the script and the record are kept under one lock, which is never held while the
// host is called.

#include "kit/CInterfaceImpl.h"
#include "kit/IIOHost.h"
#include "kit/IIOInterface.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CScriptedChannel : public CInterfaceImpl<IIOInterface> {
public:
    CScriptedChannel() = default;

    // --- IIOInterface ---
    // The state becomes Stopped; counts the call.
    HRESULT Stop() override;
    // As the connection manager: refused (SendFailures 1, E_FAIL) unless Connected; a send is
    // recorded (FramesSent 1) and makes the next scripted reply arrive on the line; a reply is
    // read with the host's ReadFrame (time-out: ReplyTimeouts 1, other failures ReplyErrors 1,
    // both E_FAIL). After count transactions the state may change (SetStateAfter).
    HRESULT Transact(CBuffer* send, CBuffer* reply, STransactCounters* counters) override;
    HRESULT ReadByte(std::uint8_t* octet) override;
    HRESULT Read(std::uint8_t* buffer, std::uint32_t count) override;
    HRESULT GetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value) override;
    HRESULT SetProperty(std::uint16_t n3, std::uint16_t n4, SIORequest* request, HVALUE value) override;
    HRESULT GetStatus(EPhysicalLayerState* state) override;
    HRESULT ForceDisconnect(bool switchoverAllowed) override;
    HRESULT GetStatistics(SPhysicalLayerStatistics* statistics) override;
    // For CIOHost::StartChannel: true.
    bool StartThread() { return true; }

    // --- Script ---
    // The host whose ReadFrame reads the replies (borrowed; it must outlive the transactions).
    void SetHost(IIOHost* host);
    void SetState(EPhysicalLayerState state);
    // The state changes to state once count transactions have been made.
    void SetStateAfter(std::uint64_t count, EPhysicalLayerState state);
    void AddOctets(const std::vector<std::uint8_t>& octets);
    void AddGap();
    // What the line answers to the next send (empty: nothing). Sends without a scripted reply
    // get no answer.
    void AddReply(const std::vector<std::uint8_t>& octets);
    // Runs at every ReadByte and Read (outside the channel's lock), e.g. to move a manual clock.
    void SetReadHook(std::function<void()> hook);
    // A reply of octets, a gap, then more octets.
    void AddReply(const std::vector<std::uint8_t>& octets, const std::vector<std::uint8_t>& afterGap);

    // --- Record ---
    // The octets of every send, as hex text.
    std::vector<std::string> Sent();
    std::uint64_t TransactCalls();
    // Octets the script still holds (gaps not counted).
    std::size_t OctetsLeft();

protected:
    ~CScriptedChannel() override = default;

private:
    // One item of the line: an octet, or a gap (nullopt).
    using SItem = std::optional<std::uint8_t>;
    struct SReply {
        std::vector<std::uint8_t> octets;
        bool gap = false;
        std::vector<std::uint8_t> afterGap;
    };

    void RunReadHook();

    std::mutex m_lock;
    IIOHost* m_host = nullptr;
    EPhysicalLayerState m_state = EPhysicalLayerState::Connected;
    std::uint64_t m_changeAfter = 0;
    std::optional<EPhysicalLayerState> m_nextState;
    std::deque<SItem> m_line;
    std::deque<SReply> m_replies;
    std::vector<std::string> m_sent;
    std::uint64_t m_transacts = 0;
    std::function<void()> m_readHook;
};
