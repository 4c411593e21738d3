#pragma once
// The remote controlled station of the 101 roles: unbalanced (101, several stations on one line,
// each with its link address, polled one after the other) and balanced (1003, one partner that
// also sends primary frames of its own).
//
// The balanced secondary side: a primary frame of the remote station is checked (DIR, PRM, link
// address, frame count bit) and handled at once when it came inside the station's own transaction,
// else through the indication slot by the I/O thread; both under the I/O mutex, so it never
// interleaves with a command's SEND/CONFIRM. A repeated frame (FCV with the previous FCB) gets the
// last answer again without being processed a second time; the link test is acknowledged.
//
// Threads: the I/O thread polls and handles indications; a command's thread handles primary frames
// that arrive as replies inside its transaction. The expected FCB and the last answer are guarded
// by the I/O mutex.

#include "iec/CSlaveStation.h"
#include "iec/CIECFrame.h"
#include "iec/app/CTagTestCommandMaster.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CSlave101 : public CSlaveStation {
public:
    CSlave101(CIEC& host, const SStationDataFields& record);

    // --- Station operations ---
    // A primary frame of the remote station (balanced-like roles only).
    HRESULT OnSlaveReceive(const CIECFrame& frame, bool handleNow) override;
    // An indication waiting in the slot is handled first and ends the pass; else as the base.
    void Poll(std::uint32_t& waitMs) override;
    // By the frame's function: reset of link, link test, user data, status of link; else E_FAIL.
    HRESULT HandleIndication(const CIECFrame& frame) override;
    // Logs "Disconnecting 101 station...", clears LINKACTIVE, deactivates (every disconnect edge).
    void OnInterfaceDisconnected() override;

    // --- Balanced secondary side ---
    virtual HRESULT OnResetLink(const CIECFrame& frame);
    virtual HRESULT SendLinkStatus();
    HRESULT SendAck(const CIECFrame& frame, bool allowSingleCharacter) override;
    HRESULT SendNack(const CIECFrame& frame) override;

    // The FCB expected in the remote station's next primary frame with FCV (1 or 0).
    std::uint32_t GetExpectedFcb() const { return m_expectedFcb.load(std::memory_order_acquire); }

protected:
    ~CSlave101() override;

private:
    // Sends a secondary frame; with keep it becomes the last answer (for a repeated frame).
    HRESULT SendSecondary(const CIECFrame& answer, bool keep);
    // A repeated frame: the last answer again; E_FAIL when there is none.
    HRESULT ResendLastAnswer();

    std::atomic<std::uint32_t> m_expectedFcb{0};
    CTagTestCommandMaster<CSlave101> m_testCommand{*this, GetAppLayerThread()};

    std::unique_ptr<CIECFrame> m_lastAnswer; // guarded by the I/O mutex; null before the first
};
