#pragma once
// The parse result of one tag address. A parsed tag carries one as an opaque reference: the kit
// only holds and releases it, the protocol derives its own blobs from it and reads them back.

#include "kit/IOCom.h"

// {C03A79B4-A7E2-4687-A941-34FAB6E3293A}
constexpr GUID IID_IIOParseBlob = {0xC03A79B4, 0xA7E2, 0x4687, {0xA9, 0x41, 0x34, 0xFA, 0xB6, 0xE3, 0x29, 0x3A}};

class IIOParseBlob : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOParseBlob;

protected:
    ~IIOParseBlob() = default;
};
