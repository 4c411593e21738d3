/*
 * Creates object blobs, either from complete data or from a station, a type code and a plain
 * address, and answers their interface queries.
 */
#include "iec/app/SIECObjectIOBlob.h"

#include <new>

TComPtr<SIECObjectIOBlob> SIECObjectIOBlob::Create(const SIECObjectIOData& data)
{
    return TComPtr<SIECObjectIOBlob>::Attach(new (std::nothrow) SIECObjectIOBlob(data));
}

TComPtr<SIECObjectIOBlob> SIECObjectIOBlob::Create(std::uint16_t station, std::int32_t typeCode, std::uint32_t ioa)
{
    SIECObjectIOData data;
    // Without this mark the station set below would count as not named by the tag.
    data.hasStation = 1;
    data.station = station;
    data.typeCode = typeCode;
    data.address = SIECAddressRecord::Single(ioa);
    return Create(data);
}

HRESULT SIECObjectIOBlob::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    if (iid == IID_IIOParseBlob) {
        *out = static_cast<IIOParseBlob*>(this);
        AddRef();
        return S_OK;
    }
    return CInterfaceImplBase::QueryInterface(iid, out);
}
