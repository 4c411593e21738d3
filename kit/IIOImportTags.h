#pragma once
// The driver instance's browse list: the kit's own tags (root folder "Talvik" with its five
// folders), then the protocol's.

#include "kit/IIOImportTarget.h"
#include "kit/IOCom.h"

// {0F2083A6-DAC2-4A72-9ED1-D125C5C03438}
constexpr GUID IID_IIOImportTags = {0x0F2083A6, 0xDAC2, 0x4A72, {0x9E, 0xD1, 0xD1, 0x25, 0xC5, 0xC0, 0x34, 0x38}};

class IIOImportTags : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOImportTags;

    // Adds every browsable tag to target. Null target: E_POINTER; otherwise S_OK.
    virtual HRESULT ImportTags(IIOImportTarget* target) = 0;

protected:
    ~IIOImportTags() = default;
};
