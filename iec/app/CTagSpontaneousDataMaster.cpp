/*
 * Serves host reads from the station's point store. Read first looks for an object blob and only
 * then interprets N2, either as a block of current values or as one point's queued events. Event
 * reads go through the station's ReadPointEvents, while block reads copy element by element out of
 * the store itself.
 */
#include "iec/app/CTagSpontaneousDataMaster.h"

#include "iec/CIEC.h"
#include "iec/CStation.h"
#include "iec/app/IECTypeCode.h"
#include "iec/app/IIECObjectIOBlob.h"
#include "iec/app/SIECAddressRecord.h"
#include "kit/TComPtr.h"

namespace {

constexpr std::uint32_t kIoaMask = 0xFFFF; // block reads count addresses in 16 bits

} // namespace

CTagSpontaneousDataMaster::CTagSpontaneousDataMaster(CStation& station) : CTagPrimitive(station) {}

HRESULT CTagSpontaneousDataMaster::ReadFromBlob(HVALUE value, const SIORequest& request, bool& taken)
{
    taken = false;
    const TComPtr<IIECObjectIOBlob> blob = ObjectBlobOf(request);
    if (!blob) return kNotMine;
    // Once a blob is found its outcome is final; Read does not try N2 after an error here.
    taken = true;
    const SIECObjectIOData* data = blob->GetData();
    if (!data) return kIOErrItemNotUsable;
    std::uint32_t ioa = 0;
    if (!AddressRecordToIoa(GetStation().GetHost().GetFieldSizes().ioaOctets, data->address, ioa)) {
        return kIOErrItemNotUsable;
    }
    const std::uint16_t typeId = IECTypeCodeToTypeId(data->typeCode);
    return GetStation().ReadPointEvents(typeId, ioa, value, false) != 0 ? S_OK : kIECErrNoData;
}

HRESULT CTagSpontaneousDataMaster::ReadBlock(HVALUE value, const SIORequest& request)
{
    const std::uint32_t count = request.m_size;
    if (!hvSetArray(value, MORVEL_TYPE_ARRAY_HVAL, count)) return E_OUTOFMEMORY;
    CStation& station = GetStation();
    CDataCache& store = station.GetPointStore();
    const bool active = station.GetActivation().Has(EActivationFlags::Active);
    const std::uint32_t first = std::uint32_t{request.m_n4} + request.m_elementIndex;
    std::uint32_t found = 0;
    std::uint32_t changed = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A block running past the last address wraps: from 65534 with count 4 it reads 65534,
        // 65535, 0 and 1.
        const std::uint32_t ioa = (first + i) & kIoaMask;
        std::uint32_t isNew = 0;
        // For an inactive station the store is not read, so no point is found and the result is
        // kIECErrNoData.
        if (active && store.ReadArrayElement(request.m_n3, ioa, value, i, isNew) != 0) {
            ++found;
            if (isNew) ++changed;
            continue;
        }
        // A point that was not found leaves 0 in its slot, so the others keep their positions in
        // the array.
        hvSetAtU8(value, i, 0);
    }
    if (found == 0) return kIECErrNoData;
    // Nothing new: the host keeps what it has.
    if (changed == 0 && !hvSetArray(value, MORVEL_TYPE_LIST, 0)) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CTagSpontaneousDataMaster::Read(HVALUE value, SIORequest* request)
{
    if (!request) return kNotMine;
    bool taken = false;
    const HRESULT fromBlob = ReadFromBlob(value, *request, taken);
    if (taken) return fromBlob;

    const std::int16_t n2 = request->m_n2;
    if (n2 == kBlockRead) {
        if (request->m_n3 == 0) return kIOErrInvalidTagParameters;
        return ReadBlock(value, *request);
    }
    if (n2 >= kFirstEventRead && n2 <= kAutoResetRead) {
        if (request->m_n3 == 0 || request->m_elementIndex != 0) return kIOErrInvalidTagParameters;
        const bool autoReset = n2 == kAutoResetRead;
        return GetStation().ReadPointEvents(request->m_n3, request->m_n4, value, autoReset) != 0 ? S_OK
                                                                                                 : kIECErrNoData;
    }
    return kNotMine;
}
