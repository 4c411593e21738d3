#pragma once
// The station of a remote IEC 60870-5-101 controlling station: the driver is the controlled
// station, unbalanced (role 1002: the master polls, the driver answers; one station per link
// address, several on one line) or balanced (role 1004: both sides send primary frames).
//
// The secondary side answers the master's primary frames (reset of link, status, user data,
// class 1 and class 2 polls) and keeps the frame count bit of IEC 60870-5-2: a frame with FCV
// whose FCB is not the expected one is a repetition, answered with the last answer to a frame with
// FCV and not processed again. In the balanced role the station is also a primary: it resets the
// master's link after the master reset its own, and sends its class data unsolicited as
// SEND/CONFIRM with its own FCB (CMaster101_Primary.cpp).
//
// Control octet of the answers: DIR (balanced only: the station's GetDirBit), PRM 0, ACD while the
// class 1 list holds an item (both roles), DFC 0, the function.
//
// Threads: everything of the link runs on the station's I/O thread: the frames of the receive
// queue, the answers (sent through the host directly, not through the send queue), the unsolicited
// sending of the poll, and the primary transactions, which read further frames from the station's
// own receive queue before they read the channel. The counters of this class are atomics only so
// that tests and diagnostics may read them from another thread.

#include "iec/CIECFrame.h"
#include "iec/CMasterStation.h"
#include "iec/app/CTagDelayCommandSlave.h"
#include "iec/app/CTagTestCommandSlave.h"

#include <atomic>
#include <cstdint>

class CDataQueue;

class CMaster101 : public CMasterStation {
public:
    // Frames read by one primary transaction that answer nothing (other addresses, the master's
    // own primary frames), at most; then the transaction gives up.
    static constexpr std::uint32_t kMaxUselessFrames = 16;
    // Primary transactions nested inside each other (a master frame handled inside a transaction
    // may start one), at most.
    static constexpr std::uint32_t kMaxPrimaryDepth = 4;

    // Logs "Master %u created" with the station's link address.
    CMaster101(CIEC& host, const SStationDataFields& record);

    // --- The station's virtual operations ---
    // The secondary link: one primary frame of the master. handleNow: inside the station's own
    // primary transaction (balanced role).
    HRESULT OnSlaveReceive(const CIECFrame& frame, bool handleNow) override;
    // Sends the frame through the host with the station's link counters; an answer to a frame with
    // FCV is kept as the last response first.
    HRESULT SendFrame(const CIECFrame& frame) override;
    // By "IEC.RespondAckOrData": an ACK, or (unbalanced) class 2 data.
    HRESULT RespondToUserData(const CIECFrame& frame) override;
    HRESULT SendNack(const CIECFrame& frame) override;
    // E5 in the balanced role when allowed, "IEC.EnableCC1Ack" is set and class 1 is empty; else a
    // fixed ACK.
    HRESULT SendAck(const CIECFrame& frame, bool allowSingleCharacter) override;
    // Balanced role: the items as one SEND/CONFIRM with the own FCB. Unless the master confirms
    // them, they go back to the head of their list, and the own link is reset before the next
    // user data (a NACK keeps the link: the master got the frame).
    HRESULT SendUnsolicited(CDataQueue& data) override;

    // --- Own operations ---
    // One primary transaction of the balanced role: control (FCV, FCB, function) and an optional
    // ASDU. 0 for an ACK (or the expected status), 1 for a NACK to user data, or a failure.
    HRESULT SendPrimaryAndWait(std::uint8_t control, CDataQueue* data);
    HRESULT OnResetRemoteLink(const CIECFrame& frame);
    HRESULT RespondLinkStatus();
    HRESULT RespondNoData();
    HRESULT RespondClass1();
    HRESULT RespondClass2();
    HRESULT RespondUserData(CDataQueue& data);

    // For tests and diagnostics.
    std::uint32_t GetExpectedFcb() const { return m_expectedFcb.load(std::memory_order_acquire); }
    std::uint32_t GetOwnFcb() const { return m_ownFcb.load(std::memory_order_acquire); }
    bool IsOwnLinkResetDue() const { return m_ownLinkResetDue.load(std::memory_order_acquire); }
    // Control octet of the kept last response, or -1 when none is kept (I/O thread, or a stopped
    // station).
    int GetLastResponseControl() const;

protected:
    // Logs "Master %u destroyed".
    ~CMaster101() override;

private:
    bool IsBalancedRole() const;
    // The control octet of a secondary frame: DIR (balanced), ACD, the function.
    std::uint8_t SecondaryControl(std::uint8_t function);
    // A fixed secondary frame of the function, through SendFrame.
    HRESULT SendFixed(std::uint8_t function);
    // The request of a primary transaction; false (a build failure logged) when the data do not
    // build.
    bool BuildPrimary(CIECFrame& request, std::uint8_t control, CDataQueue* data);
    // Sends a built request and judges the answers.
    HRESULT SendPrimaryFrame(const CIECFrame& request);
    // The next frame of a primary transaction: the oldest of the receive queue, else the channel.
    HRESULT NextFrame(CIECFrame& frame);
    // The balanced role's own link: request status, reset, own FCB 1.
    HRESULT ResetOwnLink();
    // Items of a failed send back to the head of the list they came from, in order.
    void PutBack(CDataQueue& data);
    HRESULT RespondClass(std::uint32_t classes);

    std::atomic<std::uint32_t> m_expectedFcb{0};
    std::atomic<std::uint32_t> m_ownFcb{1};
    CTagTestCommandSlave<CMaster101> m_testCommand{*this};
    CTagDelayCommandSlave m_delayCommand{*this};
    CIECFrame m_lastResponse;
    bool m_hasLastResponse = false;
    // The frame being answered carries FCV: its answer becomes the last response.
    bool m_answeringFcv = false;
    std::atomic<bool> m_ownLinkResetDue{false};
    std::uint32_t m_primaryDepth = 0;
};
