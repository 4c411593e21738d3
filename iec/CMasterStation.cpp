/*
 * Base behaviour of a controlled station: it holds data in two class lists and a scan map until
 * the link can carry them. A poll pass flushes the analog scan and then, for the balanced 101 and
 * the 104 controlled roles, takes items from the lists and hands them to the virtual
 * SendUnsolicited. In the other direction, received user data is parsed and offered to the
 * station's primitives. The LinkActive flag gates sending; derived stations refine it through
 * CanSend.
 */
#include "iec/CMasterStation.h"

#include "iec/CActivationControl.h"
#include "iec/CIEC.h"
#include "iec/CIECBufferReader.h"
#include "iec/CIECFrame.h"
#include "iec/EIECProtocol.h"
#include "iec/app/CData.h"
#include "iec/app/CTagPrimitive.h"
#include "kit/ELogCategory.h"
#include "platform/CCriticalSectionLock.h"

namespace {

constexpr const char* kTextDisconnecting = "Disconnecting station...\r\n";
constexpr const char* kTextAssertFailed = "ASSERT FAILED on %s(%d)\r\n";
constexpr const char* kTextShutdown = "Discarding data due to station shutdown";
constexpr const char* kTextPreviousConnection = "Discarding pending Interrogation Data from previous connection";
constexpr std::uint8_t kDirBit = 0x80;
// The wait of a pass while data remain for unsolicited sending.
constexpr std::uint32_t kMoreDataWaitMs = 10;

} // namespace

CMasterStation::CMasterStation(CIEC& host, const SStationDataFields& record)
    : CStation(host, record), m_scanTimer(host)
{
    InitBuffers();
    // The type families the time tags are stripped by.
    if (GetTypeFamilies().count == 0) GetTypeFamilies().Fill();
    // LinkActive is not set here; while it is clear, Poll neither flushes the scan nor sends.
    CActivationControl::CLockControl guard(GetActivation());
    guard.Set(EActivationFlags::AlwaysActive);
    guard.Set(EActivationFlags::Active);
}

CMasterStation::~CMasterStation()
{
    m_class1.TrimTo(*this, 0, "(class1)", kTextShutdown);
    m_class2.TrimTo(*this, 0, "(class2)", kTextShutdown);
    // The map holds raw pointers that it owns, so each value is deleted before the entries are
    // cleared.
    platform::CCriticalSectionLock guard(m_scanLock);
    for (auto& [key, held] : m_scanMap) delete held;
    m_scanMap.clear();
}

void CMasterStation::Poll(std::uint32_t& waitMs)
{
    CStation::Poll(waitMs);
    if (!GetActivation().Has(EActivationFlags::LinkActive) || !CanSend()) return;
    FlushAnalogScan();
    const std::int32_t protocol = GetHost().GetProtocol();
    const bool unsolicited = protocol == static_cast<std::int32_t>(EIECProtocol::Slave101Balanced) ||
                             protocol == static_cast<std::int32_t>(EIECProtocol::Slave104);
    // Both conditions are read again after the flush, because TakeClassData removes items from
    // their lists and must not run when they cannot be sent.
    if (!unsolicited || !GetActivation().Has(EActivationFlags::LinkActive) || !CanSend()) return;
    CDataQueue items;
    std::uint32_t from = 0;
    if (TakeClassData(items, kBothClasses, &from)) {
        // Set around the call only, so that an override can return unconfirmed items to the list
        // they came from; 0 stands for neither class.
        m_takenClass = from;
        SendUnsolicited(items);
        m_takenClass = 0;
        // Replaces the wait the base chose: with items left in either list the next pass comes
        // after 10 ms, so a long backlog drains batch by batch.
        if (!m_class1.IsEmpty() || !m_class2.IsEmpty()) waitMs = kMoreDataWaitMs;
    }
}

// Accepts exactly one object: an ASDU that does not parse, or holds none or two, goes to SendNack.
// Primitives are asked in list order and the first answer other than kNotMine ends the search.
HRESULT CMasterStation::OnUserData(const CIECFrame& frame)
{
    CIECBufferReader reader(frame.GetUserData());
    CDataQueue items;
    if (ParseASDU(reader, items) && items.GetCount() == 1) {
        CData* item = items.GetHead();
        for (CTagPrimitive* primitive : GetPrimitives()) {
            const HRESULT answer = primitive->OnIndication(frame, *item);
            if (answer != CTagPrimitive::kNotMine) return answer;
        }
    }
    return SendNack(frame);
}

bool CMasterStation::Activate()
{
    return true;
}

bool CMasterStation::SendUserData(CData* /*item*/, std::int32_t /*function*/)
{
    return false;
}

void CMasterStation::OnActivated()
{
    {
        platform::CCriticalSectionLock guard(m_scanLock);
        // Interrogation answers belong to the connection that asked for them, so they are dropped
        // before the base activation runs.
        m_class1.DropInterrogated(*this, "(class1)", kTextPreviousConnection);
        m_class2.DropInterrogated(*this, "(class2)", kTextPreviousConnection);
    }
    CStation::OnActivated();
}

void CMasterStation::Disconnect(bool closeLink)
{
    Log(ELogCategory::Driver, kTextDisconnecting);
    {
        // The inner scope releases the activation lock before CheckInterface is called.
        CActivationControl::CLockControl guard(GetActivation());
        guard.Clear(EActivationFlags::LinkActive);
    }
    if (closeLink) GetHost().CheckInterface();
}

bool CMasterStation::ProcessReplyItems(const CBuffer& /*userData*/)
{
    return false;
}

void CMasterStation::OnInterfaceDisconnected()
{
    CActivationControl::CLockControl guard(GetActivation());
    guard.Clear(EActivationFlags::LinkActive);
}

bool CMasterStation::PollData()
{
    return true;
}

std::uint8_t CMasterStation::GetDirBit()
{
    // The check only logs; the result depends on GetInvertDIR alone, 0x80 when it is non-zero and
    // otherwise 0.
    if (!IsBalancedLike()) Log(ELogCategory::Driver, kTextAssertFailed, "CMasterStation.cpp", __LINE__);
    return GetInvertDIR() != 0 ? kDirBit : 0;
}

// No send window at this level; CMaster104 overrides this with the state of its link.
bool CMasterStation::CanSend()
{
    return true;
}

bool CMasterStation::IsBalancedLike() const
{
    switch (static_cast<EIECProtocol>(GetHost().GetProtocol())) {
    case EIECProtocol::Master104:
    case EIECProtocol::Master101Balanced:
    case EIECProtocol::Slave101Balanced:
    case EIECProtocol::Slave104: return true;
    default: return false;
    }
}
