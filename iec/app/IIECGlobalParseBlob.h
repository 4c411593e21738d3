#pragma once
// The parse blob of a tag that names one of the driver's "IEC." settings ("IEC.AppTimeout"): the
// protocol host hands every read and write of such a tag to the blob, which reads or changes the
// setting in the running host's own copy of the settings.

#include "kit/IIOParseBlob.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"

class CIEC;
struct SIORequest;

// {4BF8CDEC-7628-4D0C-8294-1222A09CED37}
constexpr GUID IID_IIECGlobalParseBlob = {
    0x4BF8CDEC, 0x7628, 0x4D0C, {0x82, 0x94, 0x12, 0x22, 0xA0, 0x9C, 0xED, 0x37}};

class IIECGlobalParseBlob : public IIOParseBlob {
public:
    static constexpr GUID kIID = IID_IIECGlobalParseBlob;

    // The setting's value from host's settings copy into value.
    virtual HRESULT Read(CIEC& host, SIORequest* request, HVALUE value) = 0;
    // value into the setting of host's settings copy (the host's settings value is not changed).
    virtual HRESULT Write(CIEC& host, SIORequest* request, HVALUE value) = 0;

protected:
    ~IIECGlobalParseBlob() = default;
};

// The blob as IIECGlobalParseBlob (a new reference), or null when it is none (or null).
inline TComPtr<IIECGlobalParseBlob> QueryGlobalParseBlob(IIOParseBlob* blob)
{
    TComPtr<IIECGlobalParseBlob> global;
    if (blob && Failed(blob->QueryInterface(IID_IIECGlobalParseBlob, reinterpret_cast<void**>(global.Put())))) {
        return {};
    }
    return global;
}
