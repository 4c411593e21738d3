/*
 * Connects the station's operations to a 104 link object: received frames, I-frames, timers and
 * resets are passed to m_link, while the station keeps the activation flags. Activation starts
 * data transfer under the application-layer mutex, and a lost connection deactivates the station
 * before the link is reset.
 */
#include "iec/CSlave104.h"

#include "iec/CActivationControl.h"
#include "iec/CAppCommand.h"
#include "iec/CIEC.h"
#include "iec/app/CDataQueue.h"
#include "kit/ELogCategory.h"
#include "platform/CMutexLock.h"

namespace {
constexpr const char* kConnected = "LinkLayer104: interface connected, counters reset\r\n";
constexpr const char* kDisconnected = "LinkLayer104: interface disconnected, counters reset\r\n";
}  // namespace

CSlave104::CSlave104(CIEC& host, const SStationDataFields& record) : CSlaveStation(host, record), m_link(*this) {}

CSlave104::~CSlave104() = default;

HRESULT CSlave104::OnSlaveReceive(const CIECFrame& frame, bool /*handleNow*/)
{
    return m_link.OnReceive(frame);
}

bool CSlave104::SendUserData(CData* item, std::int32_t /*function*/)
{
    if (!item) return false;
    platform::CCriticalSectionLock lock(m_link.GetLock());
    CDataQueue one(item);  // borrowed
    // The current command is passed along as the owner of the frame; OnCommandEnded later uses the
    // same pointer to find a frame that is still parked.
    return !Failed(m_link.SendIFrame(one, GetCurrentCommand()));
}

bool CSlave104::Activate()
{
    // A station that is already ACTIVE skips the start of data transfer but still runs
    // OnActivated.
    if (!GetActivation().Has(EActivationFlags::Active)) {
        {
            // A command holds the mutex at most for its application time-out; past that the
            // station tries again after its reactivation time.
            platform::CMutexLock appLock(GetAppMutex(), GetAppTimeoutMs());
            if (!appLock.IsLocked()) return false;
            SetInitialized(false);
            if (!Failed(m_link.StartDataTransfer())) {
                GetActivation().Activate();
                SetInitialized(true);
            }
        }
        if (!GetActivation().Has(EActivationFlags::Active)) return false;
    }
    // Runs after the application-layer mutex is released, so the primitives are not notified while
    // it is held here.
    OnActivated();
    return true;
}

void CSlave104::Poll(std::uint32_t& waitMs)
{
    CSlave::Poll(waitMs);
    m_link.CheckTimers();
}

void CSlave104::OnInterfaceConnected()
{
    {
        platform::CCriticalSectionLock lock(m_link.GetLock());
        Log(ELogCategory::Driver, "%s", kConnected);
    }
    m_link.Reset();
}

void CSlave104::OnInterfaceDisconnected()
{
    {
        platform::CCriticalSectionLock lock(m_link.GetLock());
        Log(ELogCategory::Driver, "%s", kDisconnected);
    }
    // The interface is already down, so false keeps the base from asking the host to check it.
    CSlaveStation::Disconnect(false);
    // The station leaves the edge deactivated and unlinked, so the next connect edge activates it
    // (STARTDT act) again; nothing more happens when the base's disconnect has done so.
    ClearLinkActive();
    DeactivateAndNotify();
    m_link.Reset();
}

void CSlave104::OnCommandEnded(CAppCommand& command)
{
    m_link.DropParkedFrames(&command, command.GetName());
}

HRESULT CSlave104::SendAck(const CIECFrame& /*frame*/, bool /*allowSingleCharacter*/)
{
    // Returning 0 lets OnUserData report success although no frame leaves here.
    return 0;
}

HRESULT CSlave104::SendNack(const CIECFrame& /*frame*/)
{
    return 0;
}

bool CSlave104::IsLinkActive()
{
    return GetActivation().Has(EActivationFlags::LinkActive);
}

bool CSlave104::SetLinkActive()
{
    // Test and set happen under one lock, so of two competing callers only the one that changed
    // the flag gets true.
    CActivationControl::CLockControl guard(GetActivation());
    const bool wasClear = !guard.Has(EActivationFlags::LinkActive);
    guard.Set(EActivationFlags::LinkActive);
    return wasClear;
}

void CSlave104::ClearLinkActive()
{
    CActivationControl::CLockControl guard(GetActivation());
    guard.Clear(EActivationFlags::LinkActive);
}
