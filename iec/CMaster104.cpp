#include "iec/CMaster104.h"

#include "iec/CActivationControl.h"
#include "iec/CAppCommand.h"
#include "iec/CIEC.h"
#include "iec/app/CData.h"
#include "kit/ELogCategory.h"

namespace {
constexpr const char* kConnected = "LinkLayer104: interface connected, counters reset\r\n";
constexpr const char* kDisconnected = "LinkLayer104: interface disconnected, counters reset\r\n";
constexpr std::uint8_t kCotInitialised = 4;
constexpr std::uint16_t kEndOfInitialisation = 70;  // M_EI_NA_1
constexpr std::uint32_t kCauseOfInitialisation = 2; // remote reset
}  // namespace

CMaster104::CMaster104(CIEC& host, const SStationDataFields& record) : CMasterStation(host, record), m_link(*this) {}

// The link's frames hold copies only; the class lists are emptied by the base.
CMaster104::~CMaster104() = default;

HRESULT CMaster104::OnSlaveReceive(const CIECFrame& frame, bool /*handleNow*/)
{
    return m_link.OnReceive(frame);
}

void CMaster104::Poll(std::uint32_t& waitMs)
{
    CMasterStation::Poll(waitMs);
    m_link.CheckTimers();
}

void CMaster104::OnInterfaceConnected()
{
    {
        platform::CCriticalSectionLock lock(m_link.GetLock());
        Log(ELogCategory::Driver, "%s", kConnected);
    }
    m_link.Reset();
}

void CMaster104::OnInterfaceDisconnected()
{
    {
        platform::CCriticalSectionLock lock(m_link.GetLock());
        Log(ELogCategory::Driver, "%s", kDisconnected);
        CMasterStation::Disconnect(false);
    }
    // The items of the frames not acknowledged go back to their lists (after the link lock).
    m_link.Reset();
    ClearLinkActive();
}

void CMaster104::OnCommandEnded(CAppCommand& command)
{
    m_link.DropParkedFrames(&command, command.GetName());
}

HRESULT CMaster104::SendFrame(const CIECFrame& frame)
{
    return QueueSendFrame(frame);
}

HRESULT CMaster104::RespondToUserData(const CIECFrame& /*frame*/)
{
    return 0;
}

HRESULT CMaster104::SendNack(const CIECFrame& /*frame*/)
{
    return 0;
}

HRESULT CMaster104::SendAck(const CIECFrame& /*frame*/, bool /*allowSingleCharacter*/)
{
    return 0;
}

HRESULT CMaster104::SendUnsolicited(CDataQueue& items)
{
    CDataQueue* list = ListOfClass(GetUnsolicitedClass());
    // Items of an unknown class go back to class 2 at a reconnect: resent rather than lost.
    if (!list) list = &GetClass2List();
    return m_link.SendIFrame(items, GetCurrentCommand(), list);
}

bool CMaster104::CanSend()
{
    return m_link.CanSend();
}

bool CMaster104::IsLinkActive()
{
    return GetActivation().Has(EActivationFlags::LinkActive);
}

bool CMaster104::SetLinkActive()
{
    CActivationControl::CLockControl guard(GetActivation());
    const bool wasClear = !guard.Has(EActivationFlags::LinkActive);
    guard.Set(EActivationFlags::LinkActive);
    return wasClear;
}

void CMaster104::ClearLinkActive()
{
    CActivationControl::CLockControl guard(GetActivation());
    guard.Clear(EActivationFlags::LinkActive);
}

void CMaster104::QueueEndOfInitialisation()
{
    QueueNewData(GetClass2List(), kCotInitialised, kEndOfInitialisation, 0, kCauseOfInitialisation, true);
}

void CMaster104::ReturnItemsToHead(CDataQueue& list, std::vector<std::unique_ptr<CData>>& items)
{
    const std::uint32_t classNumber = &list == &GetClass1List() ? kClass1 : &list == &GetClass2List() ? kClass2 : 0;
    if (classNumber == 0) return;  // not a class list: the copies are deleted
    CDataQueue back;
    for (auto& item : items) {
        // An end of initialisation is queued anew at the next STARTDT act; its copy is not resent.
        if (item && item->GetObjectType() == kEndOfInitialisation) continue;
        if (back.AddTail(item.get())) item.release();
    }
    RequeueAtHead(classNumber, back);
}

CDataQueue* CMaster104::ListOfClass(std::uint32_t classNumber)
{
    if (classNumber == kClass1) return &GetClass1List();
    if (classNumber == kClass2) return &GetClass2List();
    return nullptr;
}
