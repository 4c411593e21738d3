#pragma once
// The station for a remote 104 controlled station: the driver is the controlling station (role
// 104). A controlling station (primitives, commands, delivery of received items) whose link is
// the 104 link layer of the controlling role: activation sends STARTDT act, STARTDT con (or at
// once, without "IEC.WaitEI") links the station, and a command's request leaves as an I-frame
// through the send queue (parked while the K window is full; dropped, logged, when its command
// ends first).
//
//     CSlave104* station = new CSlave104(host, record);   // what NewStationObject of 104 makes
//
// Every frame of the connection reaches OnSlaveReceive through the receive queue. There is no
// class polling in this role: a poll works off the receive queue and then the link's timers.
// Acknowledgement is the link layer's: SendAck and SendNack send nothing.
//
// Threads: the I/O thread runs the link; a command's thread sends its I-frame (SendUserData)
// under the link lock. Lock order: application-layer mutex -> I/O mutex -> link lock -> point
// store -> host tag cache.

#include "iec/CLinkLayer104Master.h"
#include "iec/CSlaveStation.h"
#include "iec/app/CTagTestCommandMaster.h"

#include <cstdint>

class CSlave104 : public CSlaveStation {
public:
    CSlave104(CIEC& host, const SStationDataFields& record);
    CSlave104(const CSlave104&) = delete;
    CSlave104& operator=(const CSlave104&) = delete;

    // --- Station operations ---
    HRESULT OnSlaveReceive(const CIECFrame& frame, bool handleNow) override;
    // One I-frame of the item (the function is not used): true when sent or parked.
    bool SendUserData(CData* item, std::int32_t function) override;
    // STARTDT act (under the application-layer mutex), then ACTIVE; OnActivated. False while the
    // station is not ACTIVE.
    bool Activate() override;
    // The receive queue, then the link's timers.
    void Poll(std::uint32_t& waitMs) override;
    void OnInterfaceConnected() override;
    void OnInterfaceDisconnected() override;
    // The command's I-frame still waiting for the window is dropped (logged).
    void OnCommandEnded(CAppCommand& command) override;

    // --- Controlling-side operations: the link layer acknowledges ---
    HRESULT SendAck(const CIECFrame& frame, bool allowSingleCharacter) override;
    HRESULT SendNack(const CIECFrame& frame) override;

    // --- What the link layer needs of its station ---
    bool IsLinkActive();
    bool SetLinkActive();
    void ClearLinkActive();

    CLinkLayer104Master<CSlave104>& GetLink() { return m_link; }

protected:
    ~CSlave104() override;

private:
    CLinkLayer104Master<CSlave104> m_link;
    CTagTestCommandMaster<CSlave104> m_testCommand{*this, GetAppLayerThread()};
};
