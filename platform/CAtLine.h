#pragma once
// One open line of the AT modem line service (CAtLineService): the modem's device, the thread that
// holds the AT dialogue with it, and the line's one call.
//
// The thread (stopped by its own eventfd) owns the device while it is open. It dials (init string,
// answered "OK", then the dial command and the number) and answers ("ATA"), reads the result codes,
// reports RING as an offered call, watches the carrier of a connected call (DCD through the
// modem-line seam every 250 ms, a hang-up of the device at once) and drops calls (DTR low for 500 ms,
// then close; HUPCL drops DTR at the last close too). While a call is connected it reads nothing:
// the call's port (a dup of the descriptor) belongs to the caller.
//
// Messages are posted to the queue of the thread that opened the line, with this object as their
// handler, and dispatched there to the line's callback; Stop drops those still queued.
//
// Locks: m_lock guards the commands, the call and the device pointer, a moment at a time; no
// callback, no trace and no wait runs under it.

#include "platform/CAtResultReader.h"
#include "platform/CModemList.h"
#include "platform/CSerialLine.h"
#include "platform/CThread.h"
#include "platform/IMessageHandler.h"
#include "platform/ILineService.h"
#include "platform/SerialModemLines.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class CAtLine final : public IMessageHandler {
public:
    // Time-outs of the line's own steps.
    static constexpr std::uint32_t kCarrierPollMs = 250;
    static constexpr std::uint32_t kDropDtrLowMs = 500;
    static constexpr std::uint32_t kRetryMs = 5000;
    // An offered call that rings no more for this long has ended at the far side.
    static constexpr std::uint32_t kRingGapMs = 10000;
    // How long the LF of a CONNECT line that ended with CR is waited for.
    static constexpr std::uint32_t kLineFeedWaitMs = 50;

    CAtLine(std::uint32_t handle, const SModemEntry& entry, bool owner, LineCallback callback,
            std::uintptr_t instance, LineTrace trace, ISerialModemLines* modemLines);
    ~CAtLine() override;
    CAtLine(const CAtLine&) = delete;
    CAtLine& operator=(const CAtLine&) = delete;

    // On the opening thread: opens the device and starts the thread. 0, LINEERR_NODEVICE,
    // LINEERR_ALLOCATED or LINEERR_OPERATIONFAILED (reason set).
    std::int32_t Start(std::string& reason);
    // Ends the thread (a call is dropped), closes the device, drops the queued messages (on the
    // opening thread; from another thread they are left to find the line closed).
    void Stop();

    std::int32_t MakeCall(const std::string& number, std::uint32_t& call);
    std::int32_t Accept(std::uint32_t call);
    std::int32_t Answer(std::uint32_t call);
    std::int32_t Drop(std::uint32_t call);
    std::int32_t Deallocate(std::uint32_t call);
    std::int32_t GetCommHandle(std::uint32_t call, int& fd);
    std::int32_t GetCallRate(std::uint32_t call, std::uint32_t& rate);

    bool HasCall(std::uint32_t call);
    std::uint32_t Handle() const { return m_handle; }
    std::uint32_t OwnerThread() const { return m_ownerThread; }

    // Dispatch on the opening thread: the line's callback.
    void OnMessage(const SMessage& message) override;

private:
    enum class ECallState { None, Offering, Dialing, Answering, Connected, Disconnected, Idle };
    enum class ECommand { MakeCall, Accept, Answer, Drop };
    struct SCommand {
        ECommand Kind = ECommand::Drop;
        std::int32_t Request = 0;
        std::string Number;
    };
    enum class EWait { Result, Timeout, Abort, HangUp, Stop };
    using Clock = std::chrono::steady_clock;

    // The device opened and set up: 8N1 raw at the entry's speed, DTR and RTS up, HUPCL.
    std::int32_t OpenDevice(std::unique_ptr<CSerialLine>& device, std::string& reason);
    std::int32_t Queue(ECommand kind, std::uint32_t call, const std::string& number);
    static std::int32_t NextRequestId();
    void Wake();

    void Run();
    bool TakeCommand(SCommand& command);
    void Execute(const SCommand& command);
    void Dial(const SCommand& command);
    void Answer(const SCommand& command);
    void WaitForConnect(std::uint32_t timeoutMs);
    void DropCall(const SCommand& command);
    void Idle();
    void WatchCarrier();
    void CloseDevice();
    void ReopenForAnswer();
    bool InitialiseForAnswer();

    bool SendCommand(const std::string& command);
    // Reads until a result code came, the deadline passed, a drop is queued (abort), the device hung
    // up or the line stops.
    // lineAtATime: the device is read octet by octet up to the end of a line, so that nothing after
    // a CONNECT line (the first octets of the call) is taken from the call's port.
    EWait WaitResult(Clock::time_point deadline, SAtResult& result, bool lineAtATime = false);
    // Reads what is there (no wait); false when the device hung up.
    bool ReadAvailable(bool lineAtATime = false);
    // After a CONNECT line that ended with CR: takes its LF (waiting briefly), nothing else.
    void TakeLineFeed();
    // Waits for the wake descriptor and (withDevice: events of) the device until the deadline;
    // revents of the device.
    short WaitFds(short events, Clock::time_point deadline, bool withDevice = true);
    bool CommandQueued(ECommand kind);
    void SetState(ECallState state);
    ECallState State();
    void Post(std::uint32_t message, std::uint32_t device, std::uint32_t param1, std::uint32_t param2);
    void Trace(const std::string& text);

    const std::uint32_t m_handle;
    const SModemEntry m_entry;
    const bool m_owner;
    const LineCallback m_callback;
    const std::uintptr_t m_instance;
    const LineTrace m_trace;
    ISerialModemLines* const m_modemLines;
    std::uint32_t m_ownerThread = 0;

    int m_wakeFd = -1;
    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_closed {false};
    CThread m_thread;

    std::mutex m_lock;
    std::deque<SCommand> m_commands;
    std::unique_ptr<CSerialLine> m_device;
    std::uint32_t m_call = 0;
    ECallState m_state = ECallState::None;
    std::uint32_t m_rate = 0;
    bool m_deallocated = true;

    // Line thread only.
    CAtResultReader m_reader;
    bool m_initialised = false;
    Clock::time_point m_nextTry {};
    Clock::time_point m_lastRing {};
};

}  // namespace platform
