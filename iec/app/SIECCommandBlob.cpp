/*
 * Creates command blobs and answers their interface queries: IIOParseBlob is granted here with a
 * new reference, and other ids go to the base class.
 */
#include "iec/app/SIECCommandBlob.h"

#include <new>

TComPtr<SIECCommandBlob> SIECCommandBlob::Create(const SIECCommandData& data)
{
    return TComPtr<SIECCommandBlob>::Attach(new (std::nothrow) SIECCommandBlob(data));
}

HRESULT SIECCommandBlob::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    if (iid == IID_IIOParseBlob) {
        *out = static_cast<IIOParseBlob*>(this);
        AddRef();
        return S_OK;
    }
    return CInterfaceImplBase::QueryInterface(iid, out);
}
