#pragma once
// Tag validation for the host: a tag address (device text, item text and the numbers in the
// descriptor) is checked and filled in by the driver.

#include "kit/IOCom.h"
#include "kit/SIOTagDescriptor.h"

// {D74B266B-BF47-461D-9C97-9CE65BF9DA1B}
constexpr GUID IID_IIOParseTag = {0xD74B266B, 0xBF47, 0x461D, {0x9C, 0x97, 0x9C, 0xE6, 0x5B, 0xF9, 0xDA, 0x1B}};

class IIOParseTag : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOParseTag;

    // Validates the tag and fills or changes tag in place (numbers, type, element count, flags and
    // a parse blob owned by the descriptor). The texts are zero-terminated UTF-16; null counts as
    // empty. Null tag: E_POINTER.
    virtual HRESULT Validate(const char16_t* deviceText, const char16_t* itemText, SIOTagDescriptor* tag) = 0;

protected:
    ~IIOParseTag() = default;
};
