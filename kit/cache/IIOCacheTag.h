#pragma once
// One tag of the host tag cache: the last value of a point and the host callbacks bound to it. The
// point store writes every new value of an advised point into it.

#include "kit/IOCom.h"
#include "kit/cache/SCacheTagDefinition.h"
#include "morvel/morvel.h"

#include <cstdint>

// {5CE216C9-4CEE-4817-921F-0BC37F1D716A}
constexpr GUID IID_IIOCacheTag = {0x5CE216C9, 0x4CEE, 0x4817, {0x92, 0x1F, 0x0B, 0xC3, 0x7F, 0x1D, 0x71, 0x6A}};

class IIOCacheTag : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOCacheTag;

    // Keeps value (may be null; a list is kept and delivered element by element) as the tag's value
    // and queues it for every callback of the tag. S_OK (0): queued for at least one callback;
    // S_FALSE (1): the tag has no callback; negative: every callback failed (the first failure).
    virtual HRESULT SetCachedValue(HVALUE value, std::uint32_t flags) = 0;
    // The tag's definition (borrowed, valid while the tag is held).
    virtual const SCacheTagDefinition* GetInfo() = 0;

protected:
    ~IIOCacheTag() = default;
};
