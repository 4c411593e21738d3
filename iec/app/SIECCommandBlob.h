#pragma once
// The parse blob of a command tag: station, command type, address, action and qualifier. It answers
// IUnknown, IIOParseBlob and IIECCommandBlob; its count is interlocked and starts at 1; it never
// changes after creation, so any thread may read it.

#include "iec/app/IIECCommandBlob.h"
#include "kit/CInterfaceImplBase.h"
#include "kit/TComPtr.h"

class SIECCommandBlob final : public CInterfaceImplBase<IIECCommandBlob, IIECCommandBlob> {
public:
    // A new blob (one reference), or null when memory runs out.
    static TComPtr<SIECCommandBlob> Create(const SIECCommandData& data);

    // IUnknown, IIOParseBlob and IIECCommandBlob.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    const SIECCommandData* GetData() override { return &m_data; }

private:
    explicit SIECCommandBlob(const SIECCommandData& data) : m_data(data) {}
    ~SIECCommandBlob() override = default;

    const SIECCommandData m_data;
};
