#pragma once
// A remote controlled station with the tag primitives of the controlling side (the application-
// layer thread and the functions it schedules, the commands) and, for the balanced-like roles, the
// one-frame indication slot that takes a primary frame of the remote station until the I/O thread
// handles it.
//
// The primitives are members in the order below; each puts itself at the head of the station's
// list when it is constructed, so the list offers them newest first.
//
// Locks: the indication lock guards the slot only (a leaf; nothing is sent or called under it).

#include "iec/CSlave.h"
#include "iec/app/CTagAppLayerThread.h"
#include "iec/app/CTagClockSyncMaster.h"
#include "iec/app/CTagCounterCommandMaster.h"
#include "iec/app/CTagGeneralInterrogationMaster.h"
#include "iec/app/CTagResetProcessMaster.h"
#include "iec/app/CTagSECommandMaster.h"
#include "platform/CCriticalSection.h"

#include <cstdint>
#include <memory>

class CIECFrame;

class CSlaveStation : public CSlave {
public:
    CSlaveStation(CIEC& host, const SStationDataFields& record);

    // --- Station operations ---
    // The user data of a frame from the remote station: every item to OnDataReceived, then ACK
    // (the single character allowed); NACK when the ASDU does not decode.
    HRESULT OnUserData(const CIECFrame& frame) override;
    // Logs "Disconnecting slave station...", clears LINKACTIVE, deactivates; with closeLink the
    // physical link is dropped too.
    void Disconnect(bool closeLink) override;
    // 0x80 unless "IEC.InvertDIR" is set (the controlling station is A); 0 outside the
    // balanced-like roles.
    std::uint8_t GetDirBit() override;

    // --- Added by the controlling side ---
    virtual HRESULT SendAck(const CIECFrame& frame, bool allowSingleCharacter) = 0;
    virtual HRESULT SendNack(const CIECFrame& frame) = 0;

    // Stores a copy of the frame in the indication slot and wakes the I/O thread; E_FAIL (logged)
    // when the slot holds a frame already (the new one is dropped).
    HRESULT PushIndicationFrame(const CIECFrame& frame);

    CTagAppLayerThread& GetAppLayerThread() { return m_appLayerThread; }

protected:
    ~CSlaveStation() override;

    // Takes the frame out of the indication slot (null when empty).
    std::unique_ptr<CIECFrame> TakeIndicationFrame();
    bool HasIndicationFrame();

private:
    // The primitives, in construction order (do not reorder: the list order follows).
    CTagAppLayerThread m_appLayerThread;
    CTagClockSyncMaster m_clockSync{*this, m_appLayerThread};
    CTagGeneralInterrogationMaster m_interrogation{*this, m_appLayerThread};
    CTagCounterCommandMaster m_counterCommand{*this};
    CTagSECommandMaster m_command{*this};
    CTagResetProcessMaster m_resetProcess{*this};

    platform::CCriticalSection m_indicationLock;
    std::unique_ptr<CIECFrame> m_indication; // guarded by m_indicationLock; null when empty
};
