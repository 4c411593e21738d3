/*
 * Runs interrogations against a controlled station and can hold back the interrogated values until
 * the interrogation ends. Execute leads to GeneralInterrogation, a host read of a group tag to
 * GroupInterrogation, while received items arrive separately through OnReceive. The two sides meet
 * in m_retryPending, set when an activation is refused and taken by a later termination. The stack
 * of held values is steered by the received answers, not by the sending code, and m_stackLock
 * guards it. Stop, a new activation of the station and the destructor discard what is held.
 */
#include "iec/app/CTagGeneralInterrogationMaster.h"

#include "iec/CAppCommand.h"
#include "iec/CIEC.h"
#include "iec/CStation.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CData.h"
#include "iec/app/CTagAppLayerThread.h"
#include "kit/CConfigData.h"
#include "kit/ELogCategory.h"
#include "kit/EIOOperation.h"
#include "kit/ValueText.h"

#include <new>

namespace {

constexpr HRESULT kNotSent = static_cast<HRESULT>(0x8004EF03u);
constexpr HRESULT kWrongAnswer = static_cast<HRESULT>(0x8004EF04u);
constexpr HRESULT kBadParameterN3 = static_cast<HRESULT>(0x8004E00Au);
constexpr HRESULT kBadParameterN4 = static_cast<HRESULT>(0x8004E00Bu);
constexpr HRESULT kBadElementCount = static_cast<HRESULT>(0x8004E00Cu);

constexpr std::uint16_t kInterrogationType = 100; // C_IC_NA_1
constexpr std::uint8_t kActivation = 6;
constexpr std::uint8_t kActCon = 7;
constexpr std::uint8_t kActTerm = 10;
constexpr std::uint8_t kNegativeActCon = 0x47;
constexpr std::uint8_t kInterrogated = 20; // interrogated by station (general)
constexpr std::uint32_t kGeneralQoi = 20;
constexpr std::int16_t kFirstGroupTag = 101;
constexpr std::int16_t kLastGroupTag = 116;
constexpr std::int32_t kUserData = -1;       // SEND/CONFIRM on FT1.2 links, an I-frame on 104
constexpr std::int32_t kRequestClass1 = 10;  // REQUEST_DATA1
constexpr std::int32_t kRequestClass2 = 11;  // REQUEST_DATA2

constexpr const char* kTextNoAnswer =
    "GeneralInterrogation: failed to send/receive activation command (forcing disconnection)";
constexpr const char* kTextNegative = "GeneralInterrogation: failed, negative act-con received (%u), expected %u";
constexpr const char* kTextNoTermination = "GeneralInterrogation: failed to send/receive activation termination";
constexpr const char* kTextWrongCause =
    "GeneralInterrogation: failed, incorrect cause-of-transmission received %s, expected %s";
constexpr const char* kTextRetry = "GeneralInterrogation:  received actterm with no GI active, retrying last GI";
constexpr const char* kTextGroupSize = "GroupInterrogation(%d): Size must be 1 (block read not supported)";
constexpr const char* kTextGroupN3 = "GroupInterrogation(%d): invalid parameter, N3 must be 0";
constexpr const char* kTextGroupN4 = "GroupInterrogation(%d): invalid parameter, N4 must be 0 (use SEND/CONFIRM), 1 "
                                     "(use REQUEST_DATA1) or 2 (use REQUEST_DATA2)";
constexpr const char* kTextGroupNotSent = "GroupInterrogation(%d): failed to send/receive activation command";
constexpr const char* kTextStackStart = "***** START GeneralInterrogationStack";
constexpr const char* kTextStackEnd = "***** END GeneralInterrogationStack (%d GI events pushed)";
constexpr const char* kTextStackClosed = "***** %s GeneralInterrogationStack";
constexpr const char* kTextPushed = "*****   %s GI data pushed to map";
constexpr const char* kTextReplaced = "*****   %s GI data pushed to map (replaced old GI data)";
constexpr const char* kTextAlreadyEvent = "*****   %s GI data discarded (already received an event)";
constexpr const char* kTextNonGi = "*****   %s non-GI data received during GI";
constexpr const char* kTextNonGiReplaced = "*****   %s non-GI data received during GI (replaced GI data already on map)";
constexpr const char* kTextNonGiMultiple = "*****   %s non-GI data received during GI (multiple events)";
constexpr const char* kTextDiscarded = "*****   %s GI data discarded (%s)";

} // namespace

CTagGeneralInterrogationMaster::CTagGeneralInterrogationMaster(CStation& station, CTagAppLayerThread& scheduler)
    : CTagPrimitive(station), m_scheduler(scheduler),
      m_processAtEnd(SIECPropertyTable::Get().InterrogateProcessAtEnd.IsSet(station.GetHost().GetConfig()))
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    const CConfigData& config = station.GetHost().GetConfig();
    if (table.InterrogateAutoRun.IsSet(config)) {
        // Calculated in 64 bits and capped: 5000000 s is 5000000000 ms, more than 32 bits hold,
        // and becomes 0xFFFFFFFF instead of wrapping to a shorter period.
        const std::uint64_t period = std::uint64_t(table.InterrogatePollTime.GetNumber(config)) * 1000u;
        m_scheduler.AddOperation(this, table.InterrogateRepeat.IsSet(config),
                                 period > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(period));
    }
}

CTagGeneralInterrogationMaster::~CTagGeneralInterrogationMaster()
{
    DiscardStack("driver terminated", nullptr);
    // Joins the scheduler's thread, so that no Execute is running on this object when its members
    // go.
    m_scheduler.Stop();
}

void CTagGeneralInterrogationMaster::Stop()
{
    DiscardStack("thread stopped", nullptr);
    m_scheduler.ClearOperation(this);
    // Cleared after ClearOperation, which waits for a running Execute to return: that run could
    // still set the flag on its way out.
    m_retryPending.store(0, std::memory_order_release);
}

void CTagGeneralInterrogationMaster::OnStationActive()
{
    // Held values and a pending retry belong to the previous connection; its termination will not
    // come on the new one.
    DiscardStack("slave activated", nullptr);
    m_retryPending.store(0, std::memory_order_release);
}

void CTagGeneralInterrogationMaster::Execute()
{
    GeneralInterrogation();
}

HRESULT CTagGeneralInterrogationMaster::GeneralInterrogation()
{
    // This run takes the place of a retry still waiting, so a later termination does not start
    // another one for the old refusal.
    m_retryPending.store(0, std::memory_order_release);
    CStation& station = GetStation();
    const bool waitTermination = SIECPropertyTable::Get().InterrogateWaitACTTERM.IsSet(station.GetHost().GetConfig());

    CData request(*this, station.GetRecord(), kActivation, kInterrogationType, 0, kGeneralQoi);
    hvSetU16(request.GetValue(), static_cast<std::uint16_t>(kGeneralQoi));
    bool answered = false;
    // Kept apart from answered, because a busy application layer and a silent station both give no
    // answer but only the second calls for a reconnect.
    bool started = false;
    std::uint8_t cause = 0;
    bool terminationLost = false;
    {
        CAppCommand command("GeneralInterrogation", station, &request, nullptr);
        started = command.IsStarted();
        answered = station.SendAndReceiveCommand(command, kUserData);
        if (answered) {
            cause = command.GetAnswerHeader().cot;
            // A termination is awaited only after a positive confirmation. Any other cause already
            // settles the exchange and is judged below.
            if (waitTermination && cause == kActCon) {
                if (station.ReceiveCommand(command, 0)) {
                    cause = command.GetAnswerHeader().cot;
                } else {
                    // cause is still 7 at this point; without this flag the lost termination would
                    // be reported as a wrong cause.
                    terminationLost = true;
                }
            }
        }
    }
    // A busy application layer sent nothing (logged by the command): no reason to reconnect.
    if (!started) return kNotSent;
    // Judged after the block, so the command object is gone before the station is disconnected.
    if (!answered) {
        Log(ELogCategory::Driver, "%s", kTextNoAnswer);
        // A station being removed has nothing left to reconnect.
        if (!station.IsRemoved()) station.Disconnect(true);
        return kNotSent;
    }
    if (cause == kNegativeActCon) {
        Log(ELogCategory::Driver, kTextNegative, unsigned(kNegativeActCon), unsigned(kActTerm));
        // No immediate repeat: the flag waits for the next termination of type 100, on which
        // OnReceive asks the scheduler for a new run.
        m_retryPending.store(1, std::memory_order_release);
        return kWrongAnswer;
    }
    if (terminationLost) {
        Log(ELogCategory::Driver, "%s", kTextNoTermination);
        // The link is kept here, unlike above, because the station did confirm the activation.
        return kNotSent;
    }
    const std::uint8_t expected = waitTermination ? kActTerm : kActCon;
    // A termination is accepted in both modes, a bare confirmation only when no termination is
    // awaited. The variable expected serves the log text alone.
    if (cause == kActTerm || (!waitTermination && cause == kActCon)) return S_OK;
    Log(ELogCategory::Driver, kTextWrongCause, CotText(cause).c_str(), CotText(expected).c_str());
    return kWrongAnswer;
}

HRESULT CTagGeneralInterrogationMaster::Read(HVALUE value, SIORequest* request)
{
    if (!request || request->m_n2 < kFirstGroupTag || request->m_n2 > kLastGroupTag) return kNotMine;
    // Tags 101 to 116 become groups 1 to 16, and GroupInterrogation adds 20: tag 101 asks with
    // qualifier 21, tag 116 with 36.
    const int group = request->m_n2 - 100;
    if (request->m_size != 1) {
        Log(ELogCategory::Driver, kTextGroupSize, group);
        return kBadElementCount;
    }
    if (request->m_n3 != 0) {
        Log(ELogCategory::Driver, kTextGroupN3, group);
        return kBadParameterN3;
    }
    std::uint32_t service = request->m_n4;
    // In a block read the element index selects the service: N4 = 1 with index 1 is service 2,
    // REQUEST_DATA2.
    if ((request->m_operation & kIOOpBlockElement) != 0) service += request->m_elementIndex;
    std::int32_t function = 0;
    switch (service) {
    case 0: function = kUserData; break;
    case 1: function = kRequestClass1; break;
    case 2: function = kRequestClass2; break;
    default:
        Log(ELogCategory::Driver, kTextGroupN4, group);
        return kBadParameterN4;
    }
    const HRESULT result = GroupInterrogation(static_cast<std::uint32_t>(group), function);
    if (Failed(result)) return result;
    // The host reads 1 once the command has been sent; the value is left untouched on failure. The
    // group's data does not come through this read.
    hvSetU8(value, 1);
    return S_OK;
}

HRESULT CTagGeneralInterrogationMaster::GroupInterrogation(std::uint32_t group, std::int32_t function)
{
    CStation& station = GetStation();
    const std::uint32_t qoi = kGeneralQoi + group;
    CData request(*this, station.GetRecord(), kActivation, kInterrogationType, 0, qoi);
    hvSetU16(request.GetValue(), static_cast<std::uint16_t>(qoi));
    bool sent = false;
    {
        CAppCommand command("GroupInterrogation", station, &request, nullptr);
        // Unlike the general interrogation this does not look at a confirmation, so S_OK means
        // sent, not accepted by the station.
        sent = station.SendCommand(command, function);
        // The two request services ask for class 1 or class 2 data themselves; the SEND/CONFIRM
        // form does not, hence the poll.
        if (sent && function == kUserData) station.PollData();
    }
    if (!sent) {
        Log(ELogCategory::Driver, kTextGroupNotSent, static_cast<int>(group));
        return kNotSent;
    }
    return S_OK;
}

// Returns 1 when the stack has dealt with the item and it must not go to the store now, 0 when it
// goes on as usual. The retry check comes first because it applies whether or not values are held
// back.
std::int32_t CTagGeneralInterrogationMaster::OnReceive(CData& item)
{
    const bool interrogation = item.GetObjectType() == kInterrogationType;
    if (interrogation && item.DataUnitId().cot == kActTerm &&
        m_retryPending.exchange(0, std::memory_order_acq_rel) != 0) {
        Log(ELogCategory::Driver, "%s", kTextRetry);
        // The request must be set before the wake: a pass woken first could find nothing to do and
        // go back to waiting.
        RequestRun();
        m_scheduler.Wake();
    }
    if (!m_processAtEnd) return 0;
    return StackItem(item);
}

std::string CTagGeneralInterrogationMaster::ItemText(const CData& item) const
{
    std::string text = "{ ";
    text += CData::ObjectTypeLabel(item.GetObjectType());
    text += std::to_string(item.GetIOA());
    text += " cot=";
    text += std::to_string(unsigned(item.DataUnitId().cot));
    text += " ";
    text += FormatValue(item.GetValue()).c_str();
    text += " }";
    return text;
}

std::int32_t CTagGeneralInterrogationMaster::StackItem(CData& item)
{
    // Held to the end of the method, including the writes to the point store, so the state cannot
    // change halfway through a flush. Code called from here must not take m_stackLock again.
    std::lock_guard hold(m_stackLock);
    const std::uint8_t cause = item.DataUnitId().cot;
    if (item.GetObjectType() == kInterrogationType) {
        std::uint32_t qoi = 0;
        // Only the general interrogation's own answers steer the stack.
        if (hvGetU32(item.GetValue(), &qoi) && qoi == kGeneralQoi) {
            if (cause == kActCon) {
                Log(ELogCategory::Driver, "%s", kTextStackStart);
                // The locked variant, since m_stackLock is already held and a std::mutex cannot be
                // taken twice. It also clears m_stackActive, so the flag is set after it.
                DiscardStackLocked("new GI started", nullptr);
                m_stackActive = true;
            } else if (cause == kActTerm) {
                int pushed = 0;
                if (m_stackActive) {
                    for (auto& [key, held] : m_stack) {
                        // An empty entry marks a point whose event already reached the store;
                        // there is nothing to write for it.
                        if (!held) continue;
                        GetStation().GetPointStore().App_WriteToCache(*held, 0);
                        ++pushed;
                    }
                    m_stack.clear();
                    m_stackActive = false;
                }
                // Logged with 0 when no stack was active, for example when the confirmation was
                // not seen.
                Log(ELogCategory::Driver, kTextStackEnd, pushed);
                return 0;
            } else {
                // Any other cause for qualifier 20, such as the negative confirmation 0x47, means
                // that no complete set of values will follow.
                DiscardStackLocked("GI Aborted", "ABORT");
                return 0;
            }
        }
    }
    // Outside a general interrogation nothing is held and the item goes straight to the store.
    if (!m_stackActive) return 0;

    const std::string text = ItemText(item);
    SObjectKey key = SObjectKey::Of(item);
    try {
        // A point has one of three states: no entry, a held copy, or an empty entry once an event
        // has arrived. Say the interrogation brings 5 and an event then brings 7: the 5 is
        // dropped, the 7 goes to the store, and a further interrogated value for that point is
        // ignored until the stack ends.
        auto found = m_stack.find(key);
        // Cause 20 alone counts as interrogated here; answers to a group interrogation carry 21 to
        // 36 and are treated like events.
        if (cause == kInterrogated) {
            if (found == m_stack.end()) {
                std::unique_ptr<CData> copy(item.Clone());
                if (!copy) return 0; // no memory: the value goes to the store at once
                m_stack.emplace(std::move(key), std::move(copy));
                Log(ELogCategory::Driver, kTextPushed, text.c_str());
            } else if (found->second) {
                std::unique_ptr<CData> copy(item.Clone());
                if (!copy) return 0;
                // The later interrogated value wins; the earlier copy is freed by the assignment.
                found->second = std::move(copy);
                Log(ELogCategory::Driver, kTextReplaced, text.c_str());
            } else {
                Log(ELogCategory::Driver, kTextAlreadyEvent, text.c_str());
            }
            // Also returned for a value that was discarded, which keeps it from overwriting the
            // event already passed on.
            return 1;
        }
        if (found == m_stack.end()) {
            // Leaves a mark without a value, so that an interrogated value arriving later for this
            // point is not held and flushed over the event.
            m_stack.emplace(std::move(key), nullptr);
            Log(ELogCategory::Driver, kTextNonGi, text.c_str());
        } else if (found->second) {
            // Emptied, not erased: without the entry the next interrogated value would be held
            // again and would replace the event at the flush.
            found->second.reset();
            Log(ELogCategory::Driver, kTextNonGiReplaced, text.c_str());
        } else {
            Log(ELogCategory::Driver, kTextNonGiMultiple, text.c_str());
        }
    } catch (...) {
        // The map could not grow (or a key could not be ordered): the item goes on to the store.
    }
    return 0;
}

// For callers that do not hold m_stackLock; code that already holds it uses DiscardStackLocked.
void CTagGeneralInterrogationMaster::DiscardStack(const char* reason, const char* closing)
{
    std::lock_guard hold(m_stackLock);
    DiscardStackLocked(reason, closing);
}

// Requires m_stackLock. Held values were kept from the store when they arrived, so dropping them
// here means the store does not get them until the station sends them again.
void CTagGeneralInterrogationMaster::DiscardStackLocked(const char* reason, const char* closing)
{
    // Makes repeated calls harmless and silent, as when Stop is followed by the destructor.
    if (!m_stackActive) return;
    m_stackActive = false;
    for (auto& [key, held] : m_stack) {
        if (held) Log(ELogCategory::Driver, kTextDiscarded, ItemText(*held).c_str(), reason);
    }
    m_stack.clear();
    // The callers that pass null get no closing line; an aborted interrogation passes a word for
    // it.
    if (closing) Log(ELogCategory::Driver, kTextStackClosed, closing);
}

bool CTagGeneralInterrogationMaster::IsStackActive()
{
    std::lock_guard hold(m_stackLock);
    // A snapshot: the receiving side may change the state as soon as the lock is released.
    return m_stackActive;
}

std::size_t CTagGeneralInterrogationMaster::GetHeldCount()
{
    std::lock_guard hold(m_stackLock);
    std::size_t count = 0;
    // Empty marks are not counted: three held copies and two marks give 3, although the map has
    // five entries.
    for (const auto& entry : m_stack) count += entry.second ? 1 : 0;
    return count;
}
