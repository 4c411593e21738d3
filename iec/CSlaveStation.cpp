/*
 * Decodes user data into items and answers it with an acknowledgement or a refusal, and keeps one
 * pending indication for the I/O thread. PushIndicationFrame fills the slot and wakes the thread;
 * TakeIndicationFrame empties it, and until then further frames are refused. Disconnecting and the
 * direction bit are handled here as well.
 */
#include "iec/CSlaveStation.h"

#include "iec/CIEC.h"
#include "iec/CIECBufferReader.h"
#include "iec/CIECFrame.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/ELogCategory.h"
#include "platform/CCriticalSectionLock.h"

#include <new>

namespace {

constexpr const char* kTextDisconnecting = "Disconnecting slave station...\r\n";
constexpr const char* kTextOverrun = "ERROR: PushIndicationFrame indication overrun\r\n";
constexpr const char* kTextQueued = "Indication queued\r\n";

} // namespace

CSlaveStation::CSlaveStation(CIEC& host, const SStationDataFields& record)
    : CSlave(host, record), m_appLayerThread(*this)
{
}

CSlaveStation::~CSlaveStation() = default;

HRESULT CSlaveStation::OnUserData(const CIECFrame& frame)
{
    CIECBufferReader reader(frame.GetUserData());
    CDataQueue items;
    const bool parsed = ParseASDU(reader, items);
    // Nothing of an ASDU that does not decode completely is applied.
    while (CData* item = items.RemoveHead()) {
        // When decoding fails part way, the items made so far are still in the queue; they are
        // deleted without being delivered.
        if (parsed) OnDataReceived(*item);
        delete item;
    }
    return parsed ? SendAck(frame, true) : SendNack(frame);
}

void CSlaveStation::Disconnect(bool closeLink)
{
    Log(ELogCategory::Driver, kTextDisconnecting);
    {
        CActivationControl::CLockControl guard(GetActivation());
        guard.Clear(EActivationFlags::LinkActive);
    }
    // The block above ends the activation lock first, so the notification runs without it.
    DeactivateAndNotify();
    if (closeLink) GetHost().CheckInterface();
}

std::uint8_t CSlaveStation::GetDirBit()
{
    // The controlling station is A (DIR = 1) unless the setting inverts it; unbalanced frames
    // carry no DIR.
    if (GetHost().IsUnbalanced()) return 0;
    return GetInvertDIR() == 0 ? kControlDir : 0;
}

HRESULT CSlaveStation::PushIndicationFrame(const CIECFrame& frame)
{
    {
        platform::CCriticalSectionLock guard(m_indicationLock);
        if (m_indication) {
            Log(ELogCategory::Driver, kTextOverrun);
            return E_FAIL;
        }
        Log(ELogCategory::Driver, kTextQueued);
        // A failed allocation leaves the slot empty, so a later frame can still be stored.
        m_indication.reset(new (std::nothrow) CIECFrame(frame));
        if (!m_indication) return E_OUTOFMEMORY;
    }
    Wake();
    return S_OK;
}

std::unique_ptr<CIECFrame> CSlaveStation::TakeIndicationFrame()
{
    platform::CCriticalSectionLock guard(m_indicationLock);
    // Moving the pointer out leaves null behind, which frees the slot for the next push.
    return std::move(m_indication);
}

bool CSlaveStation::HasIndicationFrame()
{
    platform::CCriticalSectionLock guard(m_indicationLock);
    return m_indication != nullptr;
}
