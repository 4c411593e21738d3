#pragma once
// The 104 link layer of the controlling role (protocol code 104): the driver sends STARTDT act and
// waits for STARTDT con. A STARTDT act or STOPDT act from the peer (another master) drops the link;
// a STOPDT con, which this role never asks for, is logged and changes nothing.
//
// Needs of T: those of CLinkLayer104.

#include "iec/CLinkLayer104.h"

namespace LinkLayer104 {
constexpr const char* kStartActFromMaster = "Master104 received STARTact from another master, closing connection";
constexpr const char* kStopActFromMaster = "Master104 received STOPact from another master, closing connection";
constexpr const char* kStopConIgnored = "Master104 received STOPcon, ignored";
}  // namespace LinkLayer104

template <class T>
class CLinkLayer104Master : public CLinkLayer104<T> {
    using Base = CLinkLayer104<T>;

public:
    explicit CLinkLayer104Master(T& station) : Base(station) {}
    ~CLinkLayer104Master() override = default;

    // STARTDT act; the STARTcon wait runs for T1. Without "IEC.WaitEI" the station is linked at
    // once (and OnActivated runs when it was not). The result of queueing the frame.
    HRESULT StartDataTransfer()
    {
        typename Base::SAfterLock after;
        HRESULT hr = E_FAIL;
        {
            platform::CCriticalSectionLock lock(this->m_lock);
            hr = this->SendControlFrame(EIECApciFormat::StartDtAct);
            if (!Failed(hr)) {
                this->m_startConWait.Start(this->T1Ms());
                if (!SIECPropertyTable::Get().WaitEI.GetNumber(this->Config())) {
                    after.activated = this->m_station.SetLinkActive();
                }
            }
        }
        this->RunAfterLock(after);
        return hr;
    }

    // Every received frame of the connection.
    HRESULT OnReceive(const CIECFrame& frame)
    {
        typename Base::SAfterLock after;
        HRESULT hr = E_FAIL;
        {
            platform::CCriticalSectionLock lock(this->m_lock);
            hr = OnReceiveLocked(frame, after);
        }
        this->RunAfterLock(after);
        return hr;
    }

private:
    HRESULT OnReceiveLocked(const CIECFrame& frame, typename Base::SAfterLock& after)
    {
        this->m_t3.Start(this->T3Ms());
        if (frame.GetKind() == EIECFrameKind::Apci) {
            switch (frame.GetApciFormat()) {
            case EIECApciFormat::StartDtAct:
                this->Log(ELogCategory::Driver, "%s", LinkLayer104::kStartActFromMaster);
                after.disconnect = true;
                return E_FAIL;
            case EIECApciFormat::StartDtCon:
                this->m_startConWait.Stop();
                after.activated = this->m_station.SetLinkActive();
                return S_OK;
            case EIECApciFormat::StopDtAct:
                this->Log(ELogCategory::Driver, "%s", LinkLayer104::kStopActFromMaster);
                after.disconnect = true;
                return E_FAIL;
            case EIECApciFormat::StopDtCon:
                this->Log(ELogCategory::Driver, "%s", LinkLayer104::kStopConIgnored);
                return S_OK;
            default:
                break;
            }
        }
        return this->OnFrameLocked(frame, after);
    }
};
