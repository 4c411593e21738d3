/*
 * Takes a host write of a point, stores it in the point store and, where the send flags ask for
 * it, passes it on as a class 1 or class 2 event. Write and WriteFromBlob only work out flags,
 * type id and IOA; WriteValue does the common work. A plain value is encoded on trial, stored and
 * then offered to Push, while an array is read by ApplyTagCommand as a FORCE or CLEAR command. The
 * store's result helps decide whether an event follows, so storing must come before Push.
 */
#include "iec/app/CTagSpontaneousDataSlave.h"

#include "iec/CIEC.h"
#include "iec/CMasterStation.h"
#include "iec/SIECPropertyTable.h"
#include "iec/SIECTypeFamilyTable.h"
#include "iec/app/CData.h"
#include "iec/app/IECTypeCode.h"
#include "iec/app/IIECObjectIOBlob.h"
#include "iec/app/SIECAddressRecord.h"
#include "kit/CBuffer.h"
#include "kit/EIOOperation.h"
#include "kit/ELogCategory.h"
#include "kit/TComPtr.h"
#include "kit/ValueText.h"

#include <memory>
#include <new>
#include <strings.h>

namespace {

constexpr const char* kTextUnrecognized = "ERROR: Unrecognized tag command\r\n";
constexpr const char* kTextClass1 = "SpontaneousData(class1): %s %u:%u = %s\r\n";
constexpr const char* kTextClass2 = "SpontaneousData(class2): %s %u:%u = %s\r\n";
constexpr const char* kTextRefused = "SpontaneousData: value refused for %u:%u (%s)\r\n";
constexpr const char* kTagForce = "FORCE";
constexpr const char* kTagClear = "CLEAR";
// Host quality bytes of a forced value (gives SB) and of a released point without value (NT).
constexpr std::uint8_t kQualityForced = 196;
constexpr std::uint8_t kQualityNotTopical = 8;

bool IsOneValueWrite(const SIORequest& request)
{
    const auto operation = static_cast<EIOOperation>(request.m_operation);
    return (operation == EIOOperation::WriteValue || operation == EIOOperation::WriteBlock) &&
           request.m_elementIndex == 0;
}

// An owned value handle.
struct SValueRef {
    HVALUE value = 0;
    ~SValueRef()
    {
        if (value) hvRelease(value);
    }
};

} // namespace

CTagSpontaneousDataSlave::CTagSpontaneousDataSlave(CMasterStation& station)
    : CTagPrimitive(station), m_master(station),
      m_analogIntervalMs(SIECPropertyTable::Get().AnalogSendIntervalMs.GetNumber(station.GetHost().GetConfig()))
{
}

const char* CTagSpontaneousDataSlave::PushResultText(HRESULT result)
{
    // The two skip codes are compared by name before the sign test, so a skip is not reported as a
    // failure.
    if (result == kIECPointForced) return "skipped(point forced)";
    if (result == kIECWithinDeadband) return "skipped(deadband)";
    if (result < 0) return "FAILED to push";
    return "pushed";
}

HRESULT CTagSpontaneousDataSlave::WriteFromBlob(HVALUE value, const SIORequest& request, bool& taken)
{
    taken = false;
    const TComPtr<IIECObjectIOBlob> blob = ObjectBlobOf(request);
    if (!blob) return kNotMine;
    taken = true;
    const SIECObjectIOData* data = blob->GetData();
    if (!data) return kIOErrItemNotUsable;
    const CConfigData& config = GetStation().GetHost().GetConfig();
    const SIECTypeFamilyTable& families = GetStation().GetTypeFamilies();
    std::uint16_t typeId = IECTypeCodeToTypeId(data->typeCode);
    const SIECTypeFamily* family = families.Find(typeId);
    // The time variant has to be settled before the send flags are looked up, because that lookup
    // goes by type id.
    if (family && family->timestampFormat) family->SelectTimeVariant(typeId, family->timestampFormat->GetNumber(config));
    std::uint32_t ioa = 0;
    if (!AddressRecordToIoa(GetStation().GetHost().GetFieldSizes().ioaOctets, data->address, ioa)) {
        return kIOErrItemNotUsable;
    }
    // Flags given in the item text win; None there means the defaults configured for the type.
    const EIECEventSendFlags flags =
        data->sendFlags != EIECEventSendFlags::None ? data->sendFlags : families.GetSendFlags(config, typeId);
    return WriteValue(flags, typeId, ioa, value);
}

HRESULT CTagSpontaneousDataSlave::Write(HVALUE value, SIORequest* request)
{
    if (!request) return kNotMine;
    bool taken = false;
    const HRESULT fromBlob = WriteFromBlob(value, *request, taken);
    if (taken) return fromBlob;

    EIECEventSendFlags flags = EIECEventSendFlags::None;
    switch (request->m_n2) {
    case kHighPriority: flags = EIECEventSendFlags::HighPriority; break;
    case kLowPriority: flags = EIECEventSendFlags::LowPriority; break;
    case kInterrogationOnly:
    case kInterrogationOnly2: flags = EIECEventSendFlags::InterrogationOnly; break;
    // An unknown N2 is passed on before the other parameters are judged, so this primitive raises
    // no error about a tag that belongs to another.
    default: return kNotMine;
    }
    if (request->m_n3 == 0 || !IsOneValueWrite(*request)) return kIOErrInvalidTagParameters;
    return WriteValue(flags, request->m_n3, request->m_n4, value);
}

bool CTagSpontaneousDataSlave::Encodes(const CData& item)
{
    // The trial runs on a clone and a scratch buffer, so neither the item nor outgoing data is
    // touched. It lets a value that cannot be encoded be refused to the host at once, before it is
    // stored.
    std::unique_ptr<CData> copy(item.Clone());
    if (!copy) return false;
    CBuffer scratch;
    return GetStation().GetHost().App_AppendINFOELEMENT(scratch, *copy) && !scratch.HasError();
}

HRESULT CTagSpontaneousDataSlave::ApplyTagCommand(std::uint32_t typeId, std::uint32_t ioa, HVALUE value,
                                                  CData*& item)
{
    // S_OK with a null item means there is nothing to report; otherwise the caller owns the item.
    item = nullptr;
    CStation& station = GetStation();
    CDataCache& store = station.GetPointStore();
    const auto type = static_cast<std::uint16_t>(typeId);
    const char* text = nullptr;
    // A first element that does not read as text becomes an empty command and ends in the
    // unrecognised branch.
    const char* command = hvGetAtSTR(value, 0, &text) && text ? text : "";

    if (strcasecmp(command, kTagForce) == 0) {
        SValueRef forced;
        // FORCE without a second element forces an empty value.
        if (!hvGetAtHVALUE(value, 1, &forced.value) || !forced.value) {
            forced.value = hvCreate();
            if (!forced.value) return E_OUTOFMEMORY;
        }
        std::unique_ptr<CData> made(new (std::nothrow) CData(*this, station.GetRecord(), type, ioa, forced.value));
        if (!made || !made->GetValue()) return E_OUTOFMEMORY;
        // The order matters: the host quality is set first, ToIecQuality then derives the item's
        // quality from it, and the trial encoding sees the final state.
        hvSetQuality(made->GetValue(), kQualityForced);
        made->ToIecQuality();
        if (!Encodes(*made)) {
            Log(ELogCategory::Driver, kTextRefused, typeId, ioa, FormatValue(made->GetValue()).c_str());
            return kIECErrBadValue;
        }
        const HRESULT hr = store.App_ForceValue(typeId, ioa, *made);
        if (Failed(hr)) return hr;
        item = made.release();
        return S_OK;
    }
    if (strcasecmp(command, kTagClear) == 0) {
        // Clearing a point that is not forced succeeds and produces no event.
        if (!store.IsForced(typeId, ioa)) return S_OK;
        CData* restored = nullptr;
        const HRESULT hr = store.ClearForce(typeId, ioa, &restored);
        if (Failed(hr)) return hr;
        if (restored) {
            item = restored;
            return S_OK;
        }
        // The store had no value to give back, so the report carries an empty one marked not
        // topical.
        SValueRef empty;
        empty.value = hvCreate();
        if (!empty.value) return E_OUTOFMEMORY;
        hvSetQuality(empty.value, kQualityNotTopical);
        std::unique_ptr<CData> made(new (std::nothrow) CData(*this, station.GetRecord(), type, ioa, empty.value));
        if (!made || !made->GetValue()) return E_OUTOFMEMORY;
        made->ToIecQuality();
        item = made.release();
        return S_OK;
    }
    Log(ELogCategory::Driver, "%s", kTextUnrecognized);
    return E_FAIL;
}

void CTagSpontaneousDataSlave::Push(EIECEventSendFlags sendFlags, HRESULT writeResult, const CData& item)
{
    HRESULT outcome = 1;
    if (sendFlags == EIECEventSendFlags::LowPriority) {
        // A write to a forced point is logged as skipped and not sent; class 1 below follows the
        // same rule.
        if (writeResult == kIECPointForced) {
            outcome = writeResult;
        } else if (m_analogIntervalMs != 0 && item.IsMeasuredType()) {
            outcome = m_master.CaptureAnalogValue(item, m_analogIntervalMs);
        } else {
            outcome = m_master.AddClass2Event(item);
        }
    } else if (sendFlags == EIECEventSendFlags::HighPriority) {
        outcome = writeResult == kIECPointForced ? writeResult : m_master.AddClass1Event(item);
    } else {
        return; // general interrogation only: stored, never sent as an event
    }
    if (outcome == 1) return;
    const char* text = PushResultText(outcome);
    const unsigned type = item.GetObjectType();
    if (sendFlags == EIECEventSendFlags::HighPriority) {
        Log(ELogCategory::Driver, kTextClass1, text, type, item.GetIOA(), FormatValue(item.GetValue()).c_str());
    } else {
        Log(ELogCategory::Driver, kTextClass2, text, type, item.GetIOA(), FormatValue(item.GetValue()).c_str());
    }
}

HRESULT CTagSpontaneousDataSlave::WriteValue(EIECEventSendFlags sendFlags, std::uint32_t typeId, std::uint32_t ioa,
                                             HVALUE value)
{
    CStation& station = GetStation();
    CIEC& host = station.GetHost();
    // The store and the type table have 256 rows: a larger id would be cut to its low octet. A type
    // the table does not define, or that this driver does not send, could never leave.
    const bool known = typeId < kIECTypeTableSize;
    const SIECTypeInfo* info = known ? &host.GetTypeInfo(static_cast<std::uint8_t>(typeId)) : nullptr;
    if (!info || !info->IsDefined() || !info->Has(EIECTypeFlag::Writable)) {
        Log(ELogCategory::Driver, kTextRefused, typeId, ioa, "unknown type");
        return kIECErrBadValue;
    }
    CDataCache& store = station.GetPointStore();
    std::unique_ptr<CData> item;
    HRESULT writeResult = S_OK;
    if (hvIsArray(value)) {
        CData* reported = nullptr;
        const HRESULT hr = ApplyTagCommand(typeId, ioa, value, reported);
        if (Failed(hr)) return hr;
        if (!reported) return S_OK; // CLEAR of a point that was not forced
        item.reset(reported);
        // Not negative, so an accepted FORCE or CLEAR returns S_OK to the host at the end.
        writeResult = 1;
    } else {
        item.reset(new (std::nothrow) CData(*this, station.GetRecord(), static_cast<std::uint16_t>(typeId), ioa, value));
        if (!item || !item->GetValue()) return E_OUTOFMEMORY;
        item->ToIecQuality();
        // Tried before the store is written, so a refused value leaves the previous one in place.
        if (!Encodes(*item)) {
            Log(ELogCategory::Driver, kTextRefused, typeId, ioa, FormatValue(value).c_str());
            return kIECErrBadValue;
        }
        writeResult = store.App_WriteToCache(*item, 1);
    }

    const bool cyclic = m_master.IsCyclicPoint(*item);
    // With IsFirstWriteCurrentValue, the first value of a point is stored without an event, as the
    // starting state.
    const bool firstIsCurrent = writeResult == kIECNoPreviousValue && store.IsFirstWriteCurrentValue();
    if (!cyclic && !firstIsCurrent && writeResult != kIECWithinDeadband) Push(sendFlags, writeResult, *item);
    // Push returns nothing, so a failure to queue the event shows in the log only; the host's
    // result depends on the store alone.
    return writeResult < 0 ? kIECErrBadValue : S_OK;
}
