#pragma once
// The parse blob of an information-object tag: station, type code, address, send flags. It answers
// IUnknown, IIOParseBlob and IIECObjectIOBlob; its count is interlocked and starts at 1; it never
// changes after creation, so any thread may read it.

#include "iec/app/IIECObjectIOBlob.h"
#include "kit/CInterfaceImplBase.h"
#include "kit/TComPtr.h"

class SIECObjectIOBlob final : public CInterfaceImplBase<IIECObjectIOBlob, IIECObjectIOBlob> {
public:
    // A new blob (one reference), or null when memory runs out.
    static TComPtr<SIECObjectIOBlob> Create(const SIECObjectIOData& data);
    // The blob the point store gives the tags it creates: the station, the family's type code and a
    // single-part address.
    static TComPtr<SIECObjectIOBlob> Create(std::uint16_t station, std::int32_t typeCode, std::uint32_t ioa);

    // IUnknown, IIOParseBlob and IIECObjectIOBlob.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    const SIECObjectIOData* GetData() override { return &m_data; }

private:
    explicit SIECObjectIOBlob(const SIECObjectIOData& data) : m_data(data) {}
    ~SIECObjectIOBlob() override = default;

    const SIECObjectIOData m_data;
};
