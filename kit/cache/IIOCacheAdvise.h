#pragma once
// One host callback as the host tag cache keeps it.

#include "kit/IOCom.h"
#include "kit/cache/SCacheTagDefinition.h"

// {6BCAA8BC-16A4-40E9-9DE5-E41CED96FB0C}
constexpr GUID IID_IIOCacheAdvise = {0x6BCAA8BC, 0x16A4, 0x40E9, {0x9D, 0xE5, 0xE4, 0x1C, 0xED, 0x96, 0xFB, 0x0C}};

class IIOCacheAdvise : public IUnknown {
public:
    static constexpr GUID kIID = IID_IIOCacheAdvise;

    // The host's request (borrowed, valid while the advise is held).
    virtual const SCacheTagDefinition* GetTagInfo() = 0;

protected:
    ~IIOCacheAdvise() = default;
};
