// The meter station: its tags, its activation, what it does with received items, and the
// transaction that every meter command runs.
#include "iec/app/CSlave102_ZIV.h"

#include "iec/CAppCommand.h"
#include "iec/CIEC.h"
#include "iec/EActivationFlags.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CData.h"
#include "kit/EIOOperation.h"
#include "kit/ELogCategory.h"

namespace {

constexpr char kTextNoMemory[] = "[HVALUE] OutOfMemory in hvCreate\r\n";
constexpr std::uint32_t kLargestRecordAddress = 255;

bool IsOperation(const SIORequest* request, EIOOperation operation)
{
    return request->m_operation == static_cast<std::uint16_t>(operation);
}

// N4 plus the element index, as the tag tables name it.
std::uint32_t ObjectNumber(const SIORequest* request)
{
    return static_cast<std::uint16_t>(request->m_n4 + request->m_elementIndex);
}

// Must hold before a record address is narrowed to its octet: 256 would otherwise be cut to 0 and
// name another record.
bool FitsRecordAddress(std::uint32_t n3)
{
    return n3 <= kLargestRecordAddress;
}

}  // namespace

CSlave102_ZIV::CSlave102_ZIV(CIEC& host, const SStationDataFields& record)
    : CSlave102(host, record), m_password(SIECPropertyTable::Get().ZivPassword.GetNumber(host.GetConfig()))
{
}

// --- Activation ---

void CSlave102_ZIV::OnActivated()
{
    // Send refuses a station without the Active flag, so that flag has to be set before this runs,
    // or the password write fails and the station is deactivated again.
    const HVALUE password = hvCreate();
    if (!password) {
        Log(ELogCategory::Driver, kTextNoMemory);
        return;
    }
    // The handle is only scratch space: on success ZIVWritePassword replaces the number in it with
    // the meter's answer, which is dropped with the release.
    const bool written = hvSetU32(password, m_password) && ZIVWritePassword(password);
    hvRelease(password);
    // Refused: out of service until the reactivation timer makes the station due again.
    if (!written && GetActivation().Deactivate()) {
        OnDeactivated();
        GetActivation().StartActivateTimer(ReadReactivateMs());
    }
}

// --- Tags ---

bool CSlave102_ZIV::ReadTag(HVALUE value, SIORequest* request)
{
    if (!request) return false;
    const std::uint32_t n3 = request->m_n3;
    const std::uint32_t n4 = ObjectNumber(request);
    // A case that returns false ends the read here, while a break hands the request to the base
    // class at the bottom.
    switch (request->m_n2) {
    case kTagConfiguration:
        if (n3 != 0 || n4 != 0 || !IsBlockRead(request, kConfigurationElements)) return false;
        return ZIVReadCfg(value);
    case kTagRecord204:
        // One read fills one value with the whole list of records, so a request for a later
        // element is refused instead of repeating the transaction.
        if (!FitsRecordAddress(n3) || request->m_elementIndex != 0) return false;
        return Read204(n3, request->m_n4, value);
    case kTagParameters:
        if (!FitsRecordAddress(n3)) return false;
        if (n4 == 0 && IsOperation(request, EIOOperation::ReadValue)) return ReadIDMAE(n3, kSelectorIDMAE, value);
        if (n4 == 1 && IsBlockRead(request, kVTCDParameterElements)) {
            return ReadIDMAE(n3, kSelectorVTCDParameters, value);
        }
        return false;
    case kTagVoltageDips:
        // The return keeps a wrong block size from falling through to the base class: N4 3 as a
        // block of 10 reads dip 3, N4 3 with another size fails, and N4 11 reaches the break.
        if (n4 >= 1 && n4 <= 10) return IsBlockRead(request, kVoltageDipElements) && ZIVReadVTCD(n4, value);
        if (n4 == kSequenceRecord) return IsBlockRead(request, kSequenceElements) && ZIVReadSequence(value);
        break;
    default:
        break;
    }
    return CSlave102::ReadTag(value, request);
}

bool CSlave102_ZIV::WriteTag(HVALUE value, SIORequest* request)
{
    if (!request) return false;
    const std::uint32_t n3 = request->m_n3;
    const std::uint32_t n4 = ObjectNumber(request);
    switch (request->m_n2) {
    case kTagEvents:
        // The range is checked on the caller's side, so a malformed block fails at once and the
        // threaded command is not started.
        if (!FitsRecordAddress(n3) || !IsBlockWrite(request, kTimeRangeElements) || !IsTimeRange(value)) return false;
        return GetThreadedCommands().ExecuteOnThread(m_events, request) != 0;
    case kTagClock:
        return IsSingleValueWrite(request) && REESetClock(value);
    case kTagPassword:
        return n3 == 0 && n4 == 0 && IsSingleValueWrite(request) && ZIVWritePassword(value);
    case kTagBlockTotalsT:
    case kTagBlockTotalsU:
        // Both tags share one threaded command; RunBlockTotals passes N2 along, and
        // REEActivateBlockTotals picks the type id from it.
        if (!FitsRecordAddress(n3) || !IsBlockWrite(request, kTimeRangeElements) || !IsTimeRange(value)) return false;
        return GetThreadedCommands().ExecuteOnThread(m_blockTotals, request) != 0;
    case kTagParameters:
        if (!FitsRecordAddress(n3)) return false;
        if (n4 == 0 && IsOperation(request, EIOOperation::WriteValue)) {
            // The value is input and output: after a successful write it holds the meter's answers
            // instead of the parameters sent.
            return WriteParameters(n3, kSelectorIDMAE, value);
        }
        if (n4 == 1 && IsBlockWrite(request, kVTCDParameterElements)) {
            return WriteParameters(n3, kSelectorVTCDParameters, value);
        }
        return false;
    case kTagContract:
        return FitsRecordAddress(n3) && n4 == 0 && IsSingleValueWrite(request) && ZIVWriteSelectContract(n3, value);
    default:
        return CSlave102::WriteTag(value, request);
    }
}

// Runs on the worker. The numbers are passed by value, because the request may no longer be used
// once the host's write has returned in the middle of REEActivateBlockTotals. The 1 or 0 returned
// is what WriteTag tests.
std::int32_t CSlave102_ZIV::RunBlockTotals(SIORequest* request)
{
    if (!request) return 0;
    return REEActivateBlockTotals(request->m_n2, request->m_n3, request->m_n4, request->m_value) ? 1 : 0;
}

std::int32_t CSlave102_ZIV::RunEvents(SIORequest* request)
{
    if (!request) return 0;
    // The error text is touched only in requests of version 2 or later; for older ones the 0 makes
    // REEActivateEvents skip reporting the cause.
    const HVALUE result = request->m_version >= 2 ? request->m_errorText : 0;
    return REEActivateEvents(request->m_n3, request->m_value, result) ? 1 : 0;
}

// --- Received items ---

void CSlave102_ZIV::OnDataReceived(CData& item)
{
    // Decides by type id before the base class sees the item, because the base class's delivery is
    // what would store a password answer.
    const std::uint8_t type = item.DataUnitId().typeId;
    if (type == kTypePassword) {
        // The meter's mirror of the password: the command's answer, kept nowhere else.
        OfferToCommand(item);
        return;
    }
    if (type == kTypeEvents || type == kTypeBlockTotalsT || type == kTypeBlockTotalsU) {
        // An item that arrived without a value gets an empty one, so that the cause has somewhere
        // to go.
        if (!item.GetValue()) item.AttachValue(hvCreate());
        // Has to precede the base class call, which then delivers the cause octet as the item's
        // value in place of what was received.
        hvSetI32(item.GetValue(), static_cast<std::int32_t>(item.DataUnitId().cot));
    }
    CSlave102::OnDataReceived(item);
}

// --- The transaction ---

std::unique_ptr<CData> CSlave102_ZIV::MakeRequest(const SRequest& request)
{
    SIECDataUnitId id;
    // The range test stands first because the cast to one octet in the next condition would hide
    // an address that is too large.
    if (!FitsRecordAddress(request.recordAddress) ||
        !GetHost().MakeDataUnitId(id, *this, request.cause, request.typeId, request.count,
                                  static_cast<std::uint8_t>(request.recordAddress))) {
        return nullptr;
    }
    std::unique_ptr<CData> item(new (std::nothrow) CData(*this, id, request.typeId, request.ioa));
    if (!item) return nullptr;
    if (request.value) {
        // The request carries its own copy, so callers can pass the same handle for the answer and
        // have it overwritten later.
        const HVALUE copy = hvCloneOf(request.value);
        if (!copy) return nullptr;
        item->AttachValue(copy);
    }
    item->SetQuality(request.quality);
    return item;
}

// The command holds plain pointers to the item and the alternate, so the caller's transaction must
// stay alive as long as the command is used. On failure the parts made so far are freed with the
// transaction.
bool CSlave102_ZIV::Send(const SRequest& request, STransaction& transaction)
{
    if (!GetActivation().Has(EActivationFlags::Active)) return false;
    transaction.item = MakeRequest(request);
    if (!transaction.item) return false;
    if (request.hasAlternate) {
        // The alternate is only a key, a type and an object address without data; when there is
        // none, the command gets a null pointer.
        transaction.alternate.reset(new (std::nothrow) CData(*this, request.alternateType, request.alternateIoa));
        if (!transaction.alternate) return false;
    }
    CAppCommand& command =
        transaction.command.emplace(request.name, *this, transaction.item.get(), transaction.alternate.get());
    return SendAndReceiveCommand(command, -1);
}

// The transaction is local, so the command has ended by the time this returns. The cause must
// match in full: 54 with bit 0x40 also set reads as 118 and counts as a failure.
bool CSlave102_ZIV::Transact(const SRequest& request, std::uint8_t answerCause)
{
    STransaction transaction;
    return Send(request, transaction) && transaction.command->GetAnswerHeader().cot == answerCause;
}

// Queued answers are taken only after the expected cause; on another cause the value is left as it
// was. Passing the request's own value for the answers works because MakeRequest has copied it by
// then.
bool CSlave102_ZIV::TransactAndReadBack(const SRequest& request, std::uint8_t answerCause, std::uint32_t type,
                                        std::uint32_t ioa, HVALUE value)
{
    return Transact(request, answerCause) && ReadBack(type, ioa, value);
}

// Builds an item that looks like the meter's termination and hands it straight to DeliverItem.
// Going through OnDataReceived would replace the -1 with the cause octet for the types 102, 189
// and 190.
void CSlave102_ZIV::DeliverEndMark(std::uint8_t type, std::uint32_t ioa)
{
    SIECDataUnitId id;
    id.typeId = type;
    id.vsq = 1;
    id.cot = kCauseActivationTermination;
    id.commonAddress = static_cast<std::uint16_t>(GetCommonAddress());
    CData mark(*this, id, type, ioa);
    if (!mark.GetValue()) mark.AttachValue(hvCreate());
    hvSetI32(mark.GetValue(), kEndMark);
    DeliverItem(mark);
}

bool CSlave102_ZIV::IsTimeRange(HVALUE value)
{
    TIME first{};
    TIME second{};
    // The count is tested first, so the indexes 0 and 1 exist when they are read. The times
    // themselves are discarded; only whether both convert matters.
    return hvGetCount(value) == kTimeRangeElements && hvGetAtTIME(value, 0, &first) && hvGetAtTIME(value, 1, &second);
}
