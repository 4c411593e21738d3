/*
 * Serves the interrogation requests of a remote master. OnIndication sorts a request by cause,
 * then information object address, then qualifier, queues the confirmation or refusal on the class
 * 2 list and ends with the station's reply to the request frame. Only an activation with address 0
 * and qualifier 20 goes on to AnswerGeneralInterrogation, which builds the complete answer in a
 * scratch queue under the scan lock and then moves it item by item to the station. Both paths can
 * drop a pending answer: a new general interrogation does, and so does the deactivation of one.
 */
#include "iec/app/CTagGeneralInterrogationSlave.h"

#include "iec/CIEC.h"
#include "iec/CMasterStation.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/ELogCategory.h"
#include "platform/CCriticalSectionLock.h"

#include <memory>

namespace {

constexpr HRESULT kBadValue = static_cast<HRESULT>(0x8004EF02u);

constexpr std::uint16_t kInterrogationType = 100; // C_IC_NA_1
constexpr std::uint8_t kActivation = 6;
constexpr std::uint8_t kActCon = 7;
constexpr std::uint8_t kDeactivation = 8;
constexpr std::uint8_t kDeactCon = 9;
constexpr std::uint8_t kActTerm = 10;
// Bit 0x40 of the cause octet marks a negative answer: 0x47 is 7 with that bit, 0x49 is 9 with it,
// and 0x6D is 45 (0x2D) with it.
constexpr std::uint8_t kNegativeActCon = 0x47;
constexpr std::uint8_t kNegativeDeactCon = 0x49;
constexpr std::uint8_t kUnknownCauseNegative = 0x6D;
constexpr std::uint32_t kGeneralQoi = 20;

constexpr const char* kTextBadIoa = "GeneralInterrogation: failed to activate, invalid info object address (%u), expected 0";
constexpr const char* kTextGroup = "GroupInterrogation failed, unsupported interrogation group #%u";
constexpr const char* kTextNewGi =
    "Discarding pending Interrogation Data, a new General Interrogation was started by the Master Station.";
constexpr const char* kTextDeactivateBadIoa =
    "GeneralInterrogation: failed to deactivate, invalid info object address (%u), expected 0";
constexpr const char* kTextDeactivateGroupBadIoa =
    "GroupInterrogation: failed to deactivate group #%u, invalid info object address (%u), expected 0";
constexpr const char* kTextDeactivated = "GeneralInterrogation deactivated!";
constexpr const char* kTextDeactivatedData =
    "Discarding pending Interrogation Data, General Interrogation was deactivated by the Master Station.";
constexpr const char* kTextGroupDeactivated = "GroupInterrogation deactivated for group #%u!";
constexpr const char* kTextBadCause = "GeneralInterrogation: unsupported cause of transmission (%u), expected %u or %u";
constexpr const char* kTextBlocked = "GI with analog data in progress";
constexpr const char* kTextFinished = "GI finished";

} // namespace

CTagGeneralInterrogationSlave::CTagGeneralInterrogationSlave(CMasterStation& station)
    : CTagPrimitive(station), m_station(station)
{
}

HRESULT CTagGeneralInterrogationSlave::OnIndication(const CIECFrame& frame, CData& item)
{
    if (item.GetObjectType() != kInterrogationType) return kNotMine;
    std::uint32_t qoi = 0;
    if (Failed(SafeHVGetU32(item.GetValue(), qoi))) return kBadValue;
    const std::uint8_t cause = item.DataUnitId().cot;
    const std::uint32_t ioa = item.GetIOA();
    CDataQueue& class2 = m_station.GetClass2List();
    if (cause == kActivation) {
        // The address is tested before the qualifier, so a request with address 5 and qualifier 21
        // is refused for its address, and the refusal carries the 5 back to the master.
        if (ioa != 0) {
            m_station.QueueNewData(class2, kNegativeActCon, kInterrogationType, ioa, qoi, false);
            Log(ELogCategory::Driver, kTextBadIoa, ioa);
        } else if (qoi != kGeneralQoi) {
            m_station.QueueNewData(class2, kNegativeActCon, kInterrogationType, 0, qoi, false);
            Log(ELogCategory::Driver, kTextGroup, qoi);
        } else {
            // No confirmation is queued in this branch, since the answer brings its own as its
            // first item, ahead of the values.
            AnswerGeneralInterrogation();
        }
    } else if (cause == kDeactivation) {
        if (ioa != 0) {
            m_station.QueueNewData(class2, kNegativeDeactCon, kInterrogationType, ioa, qoi, false);
            if (qoi == kGeneralQoi) {
                Log(ELogCategory::Driver, kTextDeactivateBadIoa, ioa);
            } else {
                Log(ELogCategory::Driver, kTextDeactivateGroupBadIoa, qoi, ioa);
            }
        } else {
            // Pending data is dropped only for qualifier 20; group activations are refused above,
            // so a group deactivation has no answer to drop and is just logged and confirmed.
            if (qoi == kGeneralQoi) {
                Log(ELogCategory::Driver, "%s", kTextDeactivated);
                m_station.DiscardInterrogationData(kTextDeactivatedData);
            } else {
                Log(ELogCategory::Driver, kTextGroupDeactivated, qoi);
            }
            m_station.QueueNewData(class2, kDeactCon, kInterrogationType, 0, qoi, false);
        }
    } else {
        Log(ELogCategory::Driver, kTextBadCause, unsigned(cause), unsigned(kActivation), unsigned(kDeactivation));
        m_station.QueueNewData(class2, kUnknownCauseNegative, kInterrogationType, ioa, qoi, false);
    }
    // Accepted, refused and unknown causes all come here, after their answer has been queued, so
    // the request frame gets its reply in each case.
    return m_station.RespondToUserData(frame);
}

void CTagGeneralInterrogationSlave::AnswerGeneralInterrogation()
{
    // Held to the end of the method, so that discarding the old answer, collecting the new one and
    // queueing it form one step for whoever else takes the scan lock.
    platform::CCriticalSectionLock scan(m_station.GetScanLock());
    m_station.DiscardInterrogationData(kTextNewGi);

    LockedDataQueue answer;
    const SStationDataFields& record = m_station.GetRecord();
    answer.AddTail(new (std::nothrow) CData(*this, record, kActCon, kInterrogationType, 0, kGeneralQoi));
    m_station.Wake();
    m_station.GetPointStore().CollectGeneralInterrogation(record, answer);
    answer.AddTail(new (std::nothrow) CData(*this, record, kActTerm, kInterrogationType, 0, kGeneralQoi));
    m_station.Wake();
    // Runs once the list is complete and before the first item leaves it, so one pass covers the
    // whole answer.
    if (SIECPropertyTable::Get().InterrogationRemoveTimestamp.IsSet(m_station.GetHost().GetConfig())) {
        m_station.StripTimeTags(answer);
    }

    bool blocked = false;
    // Example: for confirmation, single point, measured value, termination, the third item blocks
    // the analog scan, and the fourth finds the list empty and carries the end-of-block flag.
    // Without a measured value the scan is not blocked and no flag is set.
    while (CData* next = answer.RemoveHead()) {
        std::unique_ptr<CData> item(next);
        if (item->IsMeasuredType()) {
            // The block is taken once per answer and before the first measured item is queued, so
            // the item that ends it cannot leave ahead of it.
            if (!blocked) {
                m_station.BlockAnalogScan(kTextBlocked);
                blocked = true;
            }
            m_station.ReleaseCapturedValue(*item);
        }
        const bool last = answer.IsEmpty();
        // Has to be set before the hand-over below: release() gives the item away, and it must not
        // be touched here afterwards.
        if (last && blocked) item->SetFlagBits(IECFlags::kEndOfBlock, true);
        // Moved, not copied, and not cut by the class list's cap.
        const HRESULT queued = m_station.AddInterrogationAnswer(item.release());
        // The scan must not stay blocked when the item that would unblock it never gets queued (a
        // budget refusal reports the block's end itself).
        if (last && blocked && queued != S_OK && queued != 1) m_station.UnblockAnalogScan(kTextFinished);
    }
}
