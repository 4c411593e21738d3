/*
 * Carries the reads and writes of a setting tag over to the setting's descriptor, applied to the
 * settings of the host passed in. The blob stores only a reference to the descriptor, which must
 * therefore outlive it. Both directions refuse a null request or value before they touch the host.
 */
#include "iec/app/SIECDriverPropertyBlob.h"

#include "iec/CIEC.h"
#include "iec/CProp.h"
#include "kit/SIORequest.h"

#include <new>

namespace {

// Requests above version 1 carry a value for an error text.
void SetErrorText(const SIORequest* request, const char* text)
{
    if (request->m_version > 1 && request->m_errorText) (void)hvSetSTR(request->m_errorText, text);
}

} // namespace

TComPtr<SIECDriverPropertyBlob> SIECDriverPropertyBlob::Create(const CProp& prop)
{
    return TComPtr<SIECDriverPropertyBlob>::Attach(new (std::nothrow) SIECDriverPropertyBlob(prop));
}

HRESULT SIECDriverPropertyBlob::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    if (iid == IID_IIOParseBlob) {
        *out = static_cast<IIOParseBlob*>(this);
        AddRef();
        return S_OK;
    }
    return CInterfaceImplBase::QueryInterface(iid, out);
}

HRESULT SIECDriverPropertyBlob::Read(CIEC& host, SIORequest* request, HVALUE value)
{
    if (!request || !value) return E_POINTER;
    // The check comes before GetValue, so the secret never reaches value, and clearing drops what
    // the caller had in it.
    if (m_prop.IsSecret()) {
        (void)hvClear(value);
        SetErrorText(request, kErrorSecret);
        return E_FAIL;
    }
    return m_prop.GetValue(host.GetConfig(), value, m_index);
}

HRESULT SIECDriverPropertyBlob::Write(CIEC& host, SIORequest* request, HVALUE value)
{
    if (!request || !value) return E_POINTER;
    const HRESULT hr = m_prop.SetValue(host.GetConfig(), value, m_index);
    if (Succeeded(hr)) (void)host.OnParameterChanged(m_prop.GetKey());
    return hr;
}
