/*
 * Carries a received command to the host and an answer back to the remote master. On the incoming
 * side OnIndication acknowledges the frame, HandleCommand checks the cause and the configured
 * mode, StoreForHost puts the four-element array into the point store, and the answer, if the
 * driver gives one, is queued to class 2. On the outgoing side Write recognises the host's array
 * by blob or by N2 and N3, and SendResponse turns it back into a command item. Both sides share
 * the class 2 list; the last result records received commands only, not the host's answers.
 */
#include "iec/app/CTagSECommandSlave.h"

#include "iec/CIEC.h"
#include "iec/CMasterStation.h"
#include "iec/ECommandHandleMode.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CData.h"
#include "iec/app/IECTypeCode.h"
#include "iec/app/IIECObjectIOBlob.h"
#include "iec/app/SIECAddressRecord.h"
#include "kit/EIOOperation.h"
#include "kit/ELogCategory.h"
#include "kit/TComPtr.h"

#include <cmath>
#include <limits>
#include <memory>
#include <new>

namespace {

constexpr std::uint8_t kCauseActivation = 6;
constexpr std::uint8_t kCauseActivationCon = 7;
constexpr std::uint8_t kCauseDeactivation = 8;
constexpr std::uint8_t kCauseDeactivationCon = 9;
constexpr std::uint8_t kCauseActivationTerm = 10;
// The negative bit is 0x40: 7 + 0x40 = 0x47, and 9 + 0x40 = 0x49 below.
constexpr std::uint8_t kNegativeActivationCon = 0x47;
constexpr std::uint8_t kNegativeDeactivationCon = 0x49;
constexpr std::uint8_t kNegativeUnknownCause = 0x6D; // 45 with the negative bit
constexpr std::uint32_t kQUBits = 0x1F;
constexpr std::uint32_t kQLBits = 0x7F;
constexpr std::uint32_t kArrayOfI32 = 0x80 + 5;    // 133
constexpr std::uint32_t kArrayOfValues = 0x80 + 10; // 138
constexpr std::uint32_t kArrayElements = 4;

constexpr const char* kNegativeFailedText = "Select/Execute command:  failed to return negative indication to master";
constexpr const char* kActConFailedText = "Select/Execute command:  failed to send activation confirmation to master";
constexpr const char* kActTermFailedText = "Select/Execute command:  failed to send activation termination to master";
constexpr const char* kDeactConFailedText = "Select/Execute command:  failed to send deactivation confirmation to master";
constexpr const char* kResponseFailedText = "Select/Execute command:  failed to send response to master";

// The received value truncated toward zero, as a 32-bit integer (0 when it does not read).
std::int32_t TruncatedValue(HVALUE value)
{
    // The limits are tested before the cast because converting a double outside the 32-bit range
    // is undefined. So -2.9 gives -2, 1e12 gives 2147483647, and NaN or infinity gives 0.
    double number = 0.0;
    if (!value || !hvGetR64(value, &number) || !std::isfinite(number)) return 0;
    number = std::trunc(number);
    if (number >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (number <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(number);
}

ECommandHandleMode ReadMode(const CStation& station)
{
    return SIECPropertyTable::Get().CommandHandleModeSelectExecute.GetNumber(station.GetHost().GetConfig());
}

} // namespace

CTagSECommandSlave::CTagSECommandSlave(CMasterStation& station) : CTagPrimitive(station), m_owner(station) {}

bool CTagSECommandSlave::IsCommandType(std::uint32_t typeId)
{
    return (typeId >= 45 && typeId <= 51) || (typeId >= 58 && typeId <= 64);
}

bool CTagSECommandSlave::IsSetPointColumn(std::uint32_t typeId)
{
    return (typeId >= 48 && typeId <= 51) || (typeId >= 61 && typeId <= 64);
}

HRESULT CTagSECommandSlave::OnIndication(const CIECFrame& frame, CData& item)
{
    if (!IsCommandType(item.GetObjectType())) return kNotMine;
    // The acknowledgement goes out before the command is handled, so it does not depend on whether
    // the command is accepted. If it fails, the command is neither stored nor answered.
    const HRESULT acked = m_owner.SendAck(frame, false);
    if (acked < 0) {
        m_lastResult.store(acked, std::memory_order_release);
        return acked;
    }
    std::uint8_t negativeCause = kNegativeActivationCon;
    const HRESULT result = HandleCommand(item, negativeCause);
    // A refused command still gets an answer. The caller receives the handling error, whatever
    // queueing the negative reply returns.
    if (result < 0) m_owner.QueueCopyWithCot(item, m_owner.GetClass2List(), negativeCause, kNegativeFailedText);
    m_lastResult.store(result, std::memory_order_release);
    return result;
}

HRESULT CTagSECommandSlave::StoreForHost(const CData& item)
{
    // The array goes into a clone because HandleCommand still needs the item with its plain value:
    // the confirmation and termination are copies of it.
    std::unique_ptr<CData> copy(item.Clone());
    if (!copy) return E_OUTOFMEMORY;
    HVALUE array = hvCreate();
    if (!array) return E_OUTOFMEMORY;
    const std::uint32_t typeId = item.GetObjectType();
    const std::uint32_t quality = item.GetQuality();
    const bool setPoint = IsSetPointColumn(typeId);
    const std::int32_t qualifier = static_cast<std::int32_t>(
        setPoint ? (quality & IECQuality::kQLMask) >> IECQuality::kQLShift
                 : (quality & IECQuality::kQUMask) >> IECQuality::kQUShift);
    bool built = hvSetArray(array, setPoint ? kArrayOfValues : kArrayOfI32, kArrayElements);
    if (setPoint) {
        double number = 0.0;
        if (!item.GetValue() || !hvGetR64(item.GetValue(), &number)) number = 0.0;
        built = built && hvSetAtR64(array, 0, number);
    } else {
        built = built && hvSetAtI32(array, 0, TruncatedValue(item.GetValue()));
    }
    // A select of a single command (type 45) with value 1 and QU 1 is stored as [1, 6, 1, 1]; its
    // execute as [1, 6, 0, 1].
    built = built && hvSetAtI32(array, 1, item.DataUnitId().cot) &&
            hvSetAtI32(array, 2, (quality & IECQuality::kSE) != 0 ? 1 : 0) && hvSetAtI32(array, 3, qualifier);
    if (item.GetValue()) hvSetTimeStampR64(array, hvGetTimeStamp(item.GetValue()));
    // The copy takes the array before built is tested, so the failure return has no separate
    // handle to release.
    copy->AttachValue(array);
    if (!built) return E_OUTOFMEMORY;
    GetStation().GetPointStore().App_WriteToCache(*copy, 0);
    return S_OK;
}

HRESULT CTagSECommandSlave::HandleCommand(CData& item, std::uint8_t& negativeCause)
{
    const std::uint8_t cot = item.DataUnitId().cot;
    // The negative cause is set before any later step can fail, so that OnIndication can refuse
    // with the cause that matches the request.
    if (cot == kCauseActivation) {
        negativeCause = kNegativeActivationCon;
    } else if (cot == kCauseDeactivation) {
        negativeCause = kNegativeDeactivationCon;
    } else {
        Log(ELogCategory::Driver,
            "Select/Execute command:  cannot execute command, received invalid cause-of-transmission %s, expected %s or %s\r\n",
            CotText(cot).c_str(), CotText(kCauseActivation).c_str(), CotText(kCauseDeactivation).c_str());
        negativeCause = kNegativeUnknownCause;
        return kIECErrWrongCause;
    }
    const ECommandHandleMode mode = ReadMode(GetStation());
    if (mode == ECommandHandleMode::Disabled) return E_FAIL;

    const HRESULT stored = StoreForHost(item);
    if (stored < 0) return stored;
    // In the modes left to the host nothing is queued now; the answer comes later through Write
    // and SendResponse.
    if (mode != ECommandHandleMode::HandleAutomatically) return S_OK;

    CDataQueue& class2 = m_owner.GetClass2List();
    if (cot == kCauseDeactivation) return m_owner.QueueCopyWithCot(item, class2, kCauseDeactivationCon, kDeactConFailedText);
    HRESULT result = m_owner.QueueCopyWithCot(item, class2, kCauseActivationCon, kActConFailedText);
    // S/E clear means execute, which is also terminated. The termination is queued behind the
    // confirmation and only if that was queued, so the master gets 7 before 10.
    if (result >= 0 && (item.GetQuality() & IECQuality::kSE) == 0) {
        result = m_owner.QueueCopyWithCot(item, class2, kCauseActivationTerm, kActTermFailedText);
    }
    return result;
}

HRESULT CTagSECommandSlave::Write(HVALUE value, SIORequest* request)
{
    if (!request) return kNotMine;
    std::uint32_t typeId = 0;
    std::uint32_t ioa = 0;
    TComPtr<IIECObjectIOBlob> blob;
    if (request->m_parseBlob &&
        Succeeded(request->m_parseBlob->QueryInterface(IID_IIECObjectIOBlob, reinterpret_cast<void**>(blob.Put()))) &&
        blob) {
        const SIECObjectIOData* data = blob->GetData();
        if (!data) return kNotMine;
        typeId = IECTypeCodeToTypeId(data->typeCode);
        // Point writes of CTagSpontaneousDataSlave come with the same blob interface, so the type
        // id decides; a type that is not a command is passed on.
        if (!IsCommandType(typeId)) return kNotMine;
        if (!AddressRecordToIoa(GetStation().GetHost().GetFieldSizes().ioaOctets, data->address, ioa)) {
            return kIOErrItemNotUsable;
        }
    } else {
        if (request->m_n2 < 4 || request->m_n2 > 7 || !IsCommandType(request->m_n3)) return kNotMine;
        typeId = request->m_n3;
        ioa = std::uint32_t{request->m_n4} + request->m_elementIndex;
    }
    const auto operation = static_cast<EIOOperation>(request->m_operation);
    // The four elements make up one answer, so a block write counts only as a whole, starting at
    // element 0; a later element alone cannot be sent.
    if (operation != EIOOperation::WriteValue &&
        !(operation == EIOOperation::WriteBlock && request->m_elementIndex == 0)) {
        Log(ELogCategory::Driver, "Select/Execute command: block element write not supported\r\n");
        return kIOErrInvalidTagParameters;
    }
    return SendResponse(typeId, ioa, value);
}

HRESULT CTagSECommandSlave::SendResponse(std::uint32_t typeId, std::uint32_t ioa, HVALUE value)
{
    const ECommandHandleMode mode = ReadMode(GetStation());
    // In the automatic mode HandleCommand has already queued the answers, and in the disabled mode
    // it has refused the command; a host response would be a second answer.
    if (mode != ECommandHandleMode::Default && mode != ECommandHandleMode::PassToApplication) {
        Log(ELogCategory::Driver,
            "Select/Execute command:  ERROR, application is not configured to handle Select/Execute response\r\n");
        return E_FAIL;
    }
    const bool setPoint = IsSetPointColumn(typeId);
    std::int32_t elements[kArrayElements] = {};
    double number = 0.0;
    // Element 0 is left out because its type depends on the column. An element that does not read
    // counts as 0.
    for (std::uint32_t i = 1; i < kArrayElements; ++i) {
        if (!value || !hvGetAtI32(value, i, &elements[i])) elements[i] = 0;
    }
    if (setPoint) {
        if (!value || !hvGetAtR64(value, 0, &number)) number = 0.0;
    } else if (!value || !hvGetAtI32(value, 0, &elements[0])) {
        elements[0] = 0;
    }

    // Cut to eight bits, 263 (0x107) would go out as 7, a positive confirmation.
    if (elements[1] < 0 || elements[1] > 0xFF) {
        // A cause octet the host cannot mean: cut to an octet it would become another cause.
        Log(ELogCategory::Driver, "Select/Execute command:  invalid cause-of-transmission %d in the response\r\n",
            elements[1]);
        return E_INVALIDARG;
    }
    CData* raw = new (std::nothrow) CData(*this, GetStation().GetRecord(), static_cast<std::uint8_t>(elements[1]),
                                          static_cast<std::uint16_t>(typeId), ioa, 0);
    std::unique_ptr<CData> item(raw);
    if (!item || !item->GetValue()) return E_OUTOFMEMORY;
    const bool set = setPoint ? hvSetR64(item->GetValue(), number) : hvSetI32(item->GetValue(), elements[0]);
    if (!set) return E_OUTOFMEMORY;
    item->SetQualityBits(IECQuality::kSE, (elements[2] & 1) != 0);
    if (setPoint) {
        // The mask keeps an oversized qualifier within its field instead of letting it spill into
        // neighbouring quality bits: a QL of 130 becomes 2.
        item->SetQualityField(IECQuality::kQLMask, (static_cast<std::uint32_t>(elements[3]) & kQLBits)
                                                       << IECQuality::kQLShift);
    } else {
        item->SetQualityField(IECQuality::kQUMask, (static_cast<std::uint32_t>(elements[3]) & kQUBits)
                                                       << IECQuality::kQUShift);
    }
    if (value) hvSetTimeStampR64(item->GetValue(), hvGetTimeStamp(value));
    const HRESULT queued =
        m_owner.QueueCopyWithCot(*item, m_owner.GetClass2List(), item->DataUnitId().cot, kResponseFailedText);
    if (queued < 0) return queued;
    // The I/O thread is woken only once the item is in the list; this runs on a host thread.
    m_owner.Wake();
    return S_OK;
}
