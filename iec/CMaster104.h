#pragma once
// The station for a remote 104 controlling station: the driver is the controlled station (role
// 1005). It is a controlled station (class lists, analog scan, packing, the controlled-side
// primitives) on the 104 link layer of the controlled role: the master's STARTDT act links it (an
// end of initialisation is queued at the head of class 2 at every one, unless "IEC.DontSendEI"),
// STOPDT act and the disconnect edge unlink it, and while linked each poll sends class data as
// I-frames while the K window has room (CanSend).
//
//     CMaster104* station = new CMaster104(host, record);   // what NewStationObject of 1005 makes
//
// Every frame of the connection reaches OnSlaveReceive through the receive queue. The station's
// I-frames keep copies of their items, and which class list they came from, until acknowledged;
// at a connection edge the items of unacknowledged and parked frames go back to the head of their
// lists. Acknowledgement is the link layer's: SendAck, SendNack and RespondToUserData send nothing.
//
// Threads: the I/O thread runs the link; host threads queue events (class lists). CanSend and
// SendUnsolicited take the link lock. Lock order: link lock -> class list locks (the items of a
// reset go back to their lists after the link lock is left).

#include "iec/CLinkLayer104Slave.h"
#include "iec/CMasterStation.h"
#include "iec/app/CTagTestCommandSlave.h"

#include <cstdint>
#include <memory>
#include <vector>

class CMaster104 : public CMasterStation {
public:
    CMaster104(CIEC& host, const SStationDataFields& record);
    CMaster104(const CMaster104&) = delete;
    CMaster104& operator=(const CMaster104&) = delete;

    // --- Station operations ---
    HRESULT OnSlaveReceive(const CIECFrame& frame, bool handleNow) override;
    void Poll(std::uint32_t& waitMs) override;
    void OnInterfaceConnected() override;
    void OnInterfaceDisconnected() override;
    void OnCommandEnded(CAppCommand& command) override;

    // --- Controlled-role operations ---
    HRESULT SendFrame(const CIECFrame& frame) override;
    HRESULT RespondToUserData(const CIECFrame& frame) override;
    HRESULT SendNack(const CIECFrame& frame) override;
    HRESULT SendAck(const CIECFrame& frame, bool allowSingleCharacter) override;
    // One I-frame of the items (sent, or parked while the window is full). The items are those the
    // last TakeClassData of the poll took; the frame keeps copies of them and their class list.
    HRESULT SendUnsolicited(CDataQueue& items) override;
    bool CanSend() override;

    // --- What the link layer needs of its station ---
    bool IsLinkActive();
    bool SetLinkActive();
    void ClearLinkActive();
    // M_EI_NA_1 (cause 4, IOA 0, cause of initialisation 2) at the head of class 2, and a wake.
    void QueueEndOfInitialisation();
    // Items of frames not acknowledged, oldest first, back to the head of their list.
    void ReturnItemsToHead(CDataQueue& list, std::vector<std::unique_ptr<CData>>& items);

    CLinkLayer104Slave<CMaster104>& GetLink() { return m_link; }

protected:
    ~CMaster104() override;

private:
    // The class list a class number names (1 or 2), null for another.
    CDataQueue* ListOfClass(std::uint32_t classNumber);

    CLinkLayer104Slave<CMaster104> m_link;
    CTagTestCommandSlave<CMaster104> m_testCommand{*this};
};
