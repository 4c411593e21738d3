#pragma once
// The controlling side of a link to one remote controlled station (the driver is the master): the
// primary procedures SEND/CONFIRM and REQUEST/RESPOND with the frame count bit, activation, the
// class 1 / class 2 polling and the delivery of received information objects. Every controlling
// role derives from it (101, 1003, 102, 1001, 104); the 104 station replaces the link parts.
//
//     station.RequestResponse(kFunctionRequestStatus, nullptr);   // status of link
//     station.SendUserData(item, -1);                             // SEND/CONFIRM, function 3
//
// What it adds to the station base:
//   - class-1 pending: a reply carried ACD, the remote station has class 1 data;
//   - next FCB: the frame count bit of the next primary frame with FCV; 1 after construction and
//     after every deactivation, toggled only when the addressed station itself answered (its link
//     address, or the single character E5), so a late reply of another station is no answer;
//   - initialized: M_EI_NA_1 came since activation began (or activation did not wait for it);
//   - every transport call counts into the station's link counters (atomic: a command's thread,
//     the I/O thread and the statistics reads meet there).
//
// Bounds that keep a misbehaving station from holding the I/O mutex for ever:
//   - a poll pass makes at most kMaxClass1PerPass class 1 requests; the next pass goes on at once;
//   - a transaction that reads kMaxUselessReplies frames which answer nothing ends false (logged);
//   - a poll pass on the I/O thread steps aside while a command waits for the I/O mutex.
//
// Threads: polls and activation run on the station's I/O thread under its I/O mutex; SEND/CONFIRM
// of a command runs on the command's thread, which holds the I/O mutex for the transaction. The
// three words above are atomics: whichever thread runs the transaction writes them.

#include "iec/CStation.h"
#include "kit/STransactCounters.h"

#include <atomic>
#include <cstdint>

class CBuffer;
class CData;
class CIECFrame;

class CSlave : public CStation {
public:
    // Primary functions (the controlling station's frames).
    static constexpr std::int32_t kFunctionResetLink = 0;
    static constexpr std::int32_t kFunctionResetProcess = 1;
    static constexpr std::int32_t kFunctionTestLink = 2;
    static constexpr std::int32_t kFunctionUserData = 3;
    static constexpr std::int32_t kFunctionUserDataNoReply = 4;
    static constexpr std::int32_t kFunctionRequestAccessDemand = 8;
    static constexpr std::int32_t kFunctionRequestStatus = 9;
    static constexpr std::int32_t kFunctionRequestClass1 = 10;
    static constexpr std::int32_t kFunctionRequestClass2 = 11;
    // Secondary functions (the remote station's replies).
    static constexpr std::uint8_t kReplyAck = 0;
    static constexpr std::uint8_t kReplyNack = 1;
    static constexpr std::uint8_t kReplyUserData = 8;
    static constexpr std::uint8_t kReplyNoData = 9;
    static constexpr std::uint8_t kReplyStatus = 11;
    // Control-field bits.
    static constexpr std::uint8_t kControlDir = 0x80;
    static constexpr std::uint8_t kControlPrm = 0x40;
    static constexpr std::uint8_t kControlFcb = 0x20; // ACD in a secondary frame
    static constexpr std::uint8_t kControlFcv = 0x10; // DFC in a secondary frame
    static constexpr std::uint8_t kControlAcd = 0x20;
    static constexpr std::uint8_t kControlDfc = 0x10;
    static constexpr std::uint8_t kFunctionMask = 0x0F;

    // Class 1 requests of one poll pass, at most.
    static constexpr std::uint32_t kMaxClass1PerPass = 16;
    // Frames read within one transaction that answer nothing, at most.
    static constexpr std::uint32_t kMaxUselessReplies = 16;

    // class-1 pending 0, next FCB 1, initialized 0.
    CSlave(CIEC& host, const SStationDataFields& record);

    // --- Station operations ---
    // Cancels the running command, next FCB = 1, class-1 pending = 0, error callbacks to the tags.
    void OnDeactivated() override;
    // The receive queue, then in the unbalanced roles one data poll; a poll that got data makes the
    // wait 0.
    void Poll(std::uint32_t& waitMs) override;
    // Status of link, reset of link, ACTIVE, and (with "IEC.WaitEI") the wait for M_EI_NA_1.
    bool Activate() override;
    // RequestResponse (function, or 3 when it is -1, item).
    bool SendUserData(CData* item, std::int32_t function) override;
    // The items of a reply's user data, each to OnDataReceived: the result of the ASDU parse.
    bool ProcessReplyItems(const CBuffer& userData) override;
    // ACTIVE and initialized, in the balanced-like roles also LINKACTIVE.
    bool IsConnected() override;
    // One pass of class 2 / class 1 requests (unbalanced); the receive queue (balanced-like).
    bool PollData() override;

    // --- Added by the controlling side ---
    // One received item: DeliverItem (a role may first change it).
    virtual void OnDataReceived(CData& item);
    // Builds and runs one primary frame; with a reply (REQUEST/RESPOND) its user data go to
    // ProcessReplyItems. True when the build and the transaction succeeded.
    virtual bool RequestResponse(std::int32_t function, CData* item);
    // Control field, link address and (with an item) one ASDU. False for a function that the
    // controlling station never sends (2, 5, 6, 7, above 11).
    virtual bool BuildControlField(CIECFrame& frame, std::int32_t function, CData* item);
    // The service of the function: SEND/CONFIRM, SEND/NO REPLY or REQUEST/RESPOND.
    virtual bool SendPrimary(CIECFrame& request, std::int32_t function, CIECFrame* reply);
    virtual bool SendConfirm(CIECFrame& request);
    virtual bool SendRequestRespond(CIECFrame& request, CIECFrame& reply);

    // The delivery rule: last activity, M_EI_NA_1 sets initialized, the running command, the
    // primitives newest first, else the point store.
    void DeliverItem(CData& item);
    // Deactivates; when the station was active: OnDeactivated, and the reactivation timer runs.
    void DeactivateAndNotify();

    // --- State for the role classes and the tag primitives ---
    bool IsClass1Pending() const { return m_class1Pending.load(std::memory_order_acquire) != 0; }
    void SetClass1Pending(bool pending) { m_class1Pending.store(pending ? 1u : 0u, std::memory_order_release); }
    // 1 or 0.
    std::uint8_t GetNextFcb() const { return m_nextFcb.load(std::memory_order_acquire); }
    void ToggleNextFcb() { m_nextFcb.fetch_xor(1, std::memory_order_acq_rel); }
    void ResetNextFcb() { m_nextFcb.store(1, std::memory_order_release); }
    bool IsInitialized() const { return m_initialized.load(std::memory_order_acquire) != 0; }
    void SetInitialized(bool on) { m_initialized.store(on ? 1u : 0u, std::memory_order_release); }

    // The station's link counters (CStation::GetLinkCounters), each read atomically.
    STransactCounters ReadLinkCounters() { return GetLinkCounters().Read(); }
    // One counter in the statistics order: 1 FramesSent, 2 ReplyTimeouts, 3 ReplyErrors,
    // 4 SendFailures, 5 Reserved; 0 for any other index.
    std::uint32_t ReadLinkCounter(std::uint32_t index);
    // Adds what one transport call counted.
    void AddLinkCounters(const STransactCounters& part) { GetLinkCounters().Add(part); }

protected:
    ~CSlave() override = default;

    // The reactivation time ("IEC.SlaveReactivate" seconds) in ms.
    std::uint32_t ReadReactivateMs() const;
    // True while a thread other than this one waits for (or is about to take) the I/O mutex for a
    // command: a poll pass then steps aside.
    bool IsCommandWaiting();

    // The next reply within a transaction: a frame waiting in the receive queue first ("Popped
    // frame!!!"), else one read from the channel. False when none came.
    bool ReadNextReply(CIECFrame& reply);

private:
    // What one reply of a transaction does to it.
    enum class EJudgement { Accept, Reject, Next };

    // CIEC::Transact with the link retries; a failure deactivates the station and starts the
    // reactivation timer.
    bool RunTransaction(const CIECFrame& request, CIECFrame& reply);
    // Judges the reply and every further one, at most kMaxUselessReplies that answer nothing.
    bool JudgeReplies(const CIECFrame& request, CIECFrame& reply);
    // toggled: the next FCB was toggled for this request already (or the request had no FCV).
    EJudgement JudgeReply(const CIECFrame& request, const CIECFrame& reply, bool confirm, bool& toggled);
    void LogDropped(std::uint8_t requestFunction);

    std::atomic<std::uint32_t> m_class1Pending{0};
    std::atomic<std::uint8_t> m_nextFcb{1};
    std::atomic<std::uint32_t> m_initialized{0};

    // Threads waiting for the I/O mutex to run a transaction.
    std::atomic<std::uint32_t> m_ioWaiters{0};
};
