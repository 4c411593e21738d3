/*
 * Decodes a host write into action, qualifier, type id and IOA, runs it as one request/answer
 * transaction and judges the cause octets that come back. Write tries the parse blob first and the
 * digits of N2 second; both paths end in Command, which checks the ranges, builds the request item
 * and drives the exchange. Results of writes this primitive takes on pass through Finish, which
 * keeps them for GetLastResult. A write that is not a command tag returns kNotMine and leaves the
 * last result alone.
 */
#include "iec/app/CTagSECommandMaster.h"

#include "iec/CAppCommand.h"
#include "iec/CIEC.h"
#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "iec/app/IECTypeCode.h"
#include "iec/app/IIECCommandBlob.h"
#include "iec/app/SIECAddressRecord.h"
#include "iec/SIECPropertyTable.h"
#include "kit/EIOOperation.h"
#include "kit/ELogCategory.h"
#include "kit/TComPtr.h"

namespace {

constexpr std::uint8_t kCauseActivation = 6;
constexpr std::uint8_t kCauseActivationCon = 7;
constexpr std::uint8_t kCauseDeactivation = 8;
constexpr std::uint8_t kCauseDeactivationCon = 9;
constexpr std::uint8_t kCauseActivationTerm = 10;
constexpr std::uint32_t kMaxTypeId = 255;
// Numeric tags stay within this limit (tens 1 to 4 give 0 to 3), but a blob's qualifier reaches
// Command unchecked.
constexpr std::uint32_t kMaxQU = 3;
constexpr std::uint32_t kIoaModulo = 65536;

constexpr const char* kInvalidTagText = "Select/Execute command: invalid tag parameters\r\n";
constexpr const char* kInvalidCauseText =
    "Select/Execute command: received invalid cause-of-transmission %s, expected %s\r\n";
constexpr const char* kInvalidCause2Text =
    "Select/Execute command: received invalid cause-of-transmission %s, expected %s or %s\r\n";

// A single-value write, or a block write of exactly one element.
bool IsOneValueWrite(const SIORequest& request)
{
    const auto operation = static_cast<EIOOperation>(request.m_operation);
    if (operation == EIOOperation::WriteValue) return true;
    return operation == EIOOperation::WriteBlock && request.m_blockSize == 1;
}

} // namespace

CTagSECommandMaster::CTagSECommandMaster(CStation& station) : CTagPrimitive(station) {}

// The release store pairs with the acquire load in GetLastResult, so another thread may ask for
// the result while a write is running.
HRESULT CTagSECommandMaster::Finish(HRESULT result)
{
    m_lastResult.store(result, std::memory_order_release);
    return result;
}

HRESULT CTagSECommandMaster::WriteFromBlob(HVALUE value, SIORequest* request, bool& taken)
{
    taken = false;
    if (!request->m_parseBlob) return kNotMine;
    TComPtr<IIECCommandBlob> blob;
    if (Failed(request->m_parseBlob->QueryInterface(IID_IIECCommandBlob, reinterpret_cast<void**>(blob.Put()))) ||
        !blob) {
        return kNotMine;
    }
    // Set before the data is examined: from here on an error is final, and Write does not go on to
    // read N2 as a numeric tag.
    taken = true;
    const SIECCommandData* data = blob->GetData();
    if (!data) return Finish(kIOErrItemNotUsable);
    std::uint32_t ioa = 0;
    if (!AddressRecordToIoa(GetStation().GetHost().GetFieldSizes().ioaOctets, data->address, ioa)) {
        return Finish(kIOErrItemNotUsable);
    }
    const std::uint32_t typeId = IECTypeCodeToTypeId(static_cast<std::int32_t>(data->commandType));
    return Command(static_cast<std::int32_t>(data->action), static_cast<std::uint32_t>(data->qualifier), typeId, ioa,
                   value);
}

HRESULT CTagSECommandMaster::Write(HVALUE value, SIORequest* request)
{
    if (!request) return kNotMine;
    bool taken = false;
    const HRESULT fromBlob = WriteFromBlob(value, request, taken);
    if (taken) return fromBlob;

    const std::int32_t n2 = request->m_n2;
    const std::int32_t tens = n2 / 10;
    const std::int32_t units = n2 % 10;
    // With N2 = 21, tens is 2 and units 1: QU 1, execute. 9, 23 or 50 fall outside the scheme and
    // are left to other primitives; the test for less than 10 also catches negative values.
    if (n2 < 10 || tens > 4 || units > 2) return kNotMine;
    if (!IsOneValueWrite(*request)) {
        Log(ELogCategory::Driver, "%s", kInvalidTagText);
        return Finish(kIOErrInvalidTagParameters);
    }
    // The element index moves the address and wraps at 16 bits: N4 = 65535 with index 1 gives IOA
    // 0.
    const std::uint32_t ioa = (std::uint32_t{request->m_n4} + request->m_elementIndex) % kIoaModulo;
    return Command(units, static_cast<std::uint32_t>(tens - 1), request->m_n3, ioa, value);
}

HRESULT CTagSECommandMaster::Command(std::int32_t action, std::uint32_t qu, std::uint32_t typeId, std::uint32_t ioa,
                                     HVALUE value)
{
    CStation& station = GetStation();
    // Checked ahead of the parameters, so an inactive station reports kIECErrStationNotActive even
    // for a bad type id.
    if (!station.GetActivation().Has(EActivationFlags::Active)) return Finish(kIECErrStationNotActive);
    if (typeId < 1 || typeId > kMaxTypeId) return Finish(kIECErrBadValue);

    const bool cancel = action == static_cast<std::int32_t>(EAction::Cancel);
    // The blob path hands its action over unchecked. This range test guarantees that the switch
    // below, which has no default, meets one of its three cases.
    if (action < static_cast<std::int32_t>(EAction::Select) || action > static_cast<std::int32_t>(EAction::Cancel) ||
        qu > kMaxQU) {
        return Finish(kIOErrInvalidTagParameters);
    }

    // The request: the host's value (with its timestamp), cause 6 or 8 for a cancel.
    CData request(*this, station.GetRecord(), static_cast<std::uint16_t>(typeId), ioa, value);
    if (!request.GetValue()) return Finish(E_OUTOFMEMORY);
    request.DataUnitId().cot = cancel ? kCauseDeactivation : kCauseActivation;
    // S/E is the bit that tells a select from an execute, since both go out with cause 6.
    request.SetQualityBits(IECQuality::kSE, action == static_cast<std::int32_t>(EAction::Select));
    request.SetQualityField(IECQuality::kQUMask, qu << IECQuality::kQUShift);

    HRESULT result = kIECErrSendReceive;
    {
        CAppCommand command("Command", station, &request, nullptr);
        // This early return also leaves the block, so the command is destroyed and its locks given
        // back before the caller sees the error.
        if (!station.SendAndReceiveCommand(command, -1)) return Finish(kIECErrSendReceive);
        const std::uint8_t cot = command.GetAnswerHeader().cot;
        switch (static_cast<EAction>(action)) {
        case EAction::Select:
            if (cot == kCauseActivationCon) {
                result = S_OK;
            } else {
                Log(ELogCategory::Driver, kInvalidCauseText, CotText(cot).c_str(), CotText(kCauseActivationCon).c_str());
                result = kIECErrWrongCause;
            }
            break;
        case EAction::Execute:
            if (cot == kCauseActivationCon) {
                if (SIECPropertyTable::Get().CommandExecuteDontWaitACTTERM.IsSet(station.GetHost().GetConfig())) {
                    result = S_OK;
                } else if (!station.ReceiveCommand(command, 0)) {
                    result = kIECErrSendReceive;
                } else {
                    const std::uint8_t term = command.GetAnswerHeader().cot;
                    if (term == kCauseActivationTerm) {
                        result = S_OK;
                    } else {
                        Log(ELogCategory::Driver, kInvalidCauseText, CotText(term).c_str(),
                            CotText(kCauseActivationTerm).c_str());
                        result = kIECErrWrongCause;
                    }
                }
            } else if (cot == kCauseActivationTerm) {
                // The termination came first; no second receive follows, as there is nothing left
                // to wait for.
                result = S_OK;
            } else {
                Log(ELogCategory::Driver, kInvalidCause2Text, CotText(cot).c_str(), CotText(kCauseActivationCon).c_str(),
                    CotText(kCauseActivationTerm).c_str());
                result = kIECErrWrongCause;
            }
            break;
        case EAction::Cancel:
            if (cot == kCauseDeactivationCon) {
                result = S_OK;
            } else {
                Log(ELogCategory::Driver, kInvalidCauseText, CotText(cot).c_str(),
                    CotText(kCauseDeactivationCon).c_str());
                result = kIECErrWrongCause;
            }
            break;
        }
    } // the transaction ends (both locks given back) before the result is returned
    return Finish(result);
}
