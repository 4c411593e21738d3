#pragma once
// The host's import target: the driver adds its browse entries to it, one call per entry. A folder
// (and a block tag) gives a child target into which its contents are added.

#include "kit/IOCom.h"
#include "kit/SIOImportItem.h"

#include <cstdint>

// {D2BE38EA-221A-4879-9E75-84F9081E68C4}
constexpr GUID IID_IIOImportTarget = {0xD2BE38EA, 0x221A, 0x4879, {0x9E, 0x75, 0x84, 0xF9, 0x08, 0x1E, 0x68, 0xC4}};

class IIOImportTarget : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOImportTarget;

    // Adds one entry (the target copies what it keeps; the texts are only lent for the call). When
    // child is not null and the entry has contents, *child receives the target for them with one
    // reference for the caller (null when the target offers none). flags is 0.
    virtual HRESULT AddItem(const SIOImportItem* item, IIOImportTarget** child, std::uint32_t flags) = 0;

protected:
    ~IIOImportTarget() = default;
};
