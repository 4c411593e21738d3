#pragma once
// The parse blob of a setting tag: the setting's descriptor and the index -1 (indexed settings, such
// as the station list, cannot be named by a tag). It answers IUnknown, IIOParseBlob and
// IIECGlobalParseBlob; its count is interlocked and starts at 1; it never changes after creation.
//
// A secret setting ("IEC.Ziv.Password") may be written but is never read back: Read refuses it with
// E_FAIL and the error text "Secret parameters cannot be read", as the kit's tag for one named
// parameter does; the drvIO trace shows its value as "<hidden>".

#include "iec/app/IIECGlobalParseBlob.h"
#include "kit/CInterfaceImplBase.h"
#include "kit/TComPtr.h"

#include <cstdint>

class CProp;

class SIECDriverPropertyBlob final : public CInterfaceImplBase<IIECGlobalParseBlob, IIECGlobalParseBlob> {
public:
    static constexpr char kErrorSecret[] = "Secret parameters cannot be read";

    // A new blob for prop (one reference), or null when memory runs out.
    static TComPtr<SIECDriverPropertyBlob> Create(const CProp& prop);

    // IUnknown, IIOParseBlob and IIECGlobalParseBlob.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    // CProp::GetValue on the host's settings copy; a secret setting: E_FAIL, value cleared and the
    // request's error text set. E_POINTER without a request or a value.
    HRESULT Read(CIEC& host, SIORequest* request, HVALUE value) override;
    // CProp::SetValue into the host's settings copy; on success the host hears of the change
    // (OnParameterChanged), so a setting it keeps read (the default station) follows at once.
    HRESULT Write(CIEC& host, SIORequest* request, HVALUE value) override;

    const CProp& GetProperty() const { return m_prop; }
    std::int32_t GetIndex() const { return m_index; }

private:
    explicit SIECDriverPropertyBlob(const CProp& prop) : m_prop(prop) {}
    ~SIECDriverPropertyBlob() override = default;

    const CProp& m_prop;
    const std::int32_t m_index = -1;
};
