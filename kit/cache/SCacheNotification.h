#pragma once
// One value queued by the host tag cache for one host callback: references to the advise and its
// sink (so a stopped advise still gets what was queued before), the callback id, a copy of the value
// (with its timestamp; null for no value), the flags, whether it carries the tag's current value to a
// new advise, and when it was queued.

#include "kit/CSafeHVALUE.h"
#include "kit/IIOAdviseSink.h"
#include "kit/ReleaseHeldHVALUE.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"

#include <cstdint>

class CIOCacheAdvise;

struct SCacheNotification : public CSafeHVALUE {
    SCacheNotification(const TIOApi<CIOGlobals>& owner, CIOCacheAdvise& advise, IIOAdviseSink* sink,
                       std::uint32_t callbackId, HVALUE valueCopy, std::uint32_t flags, bool currentValue);
    ~SCacheNotification() override;

    std::uint64_t m_created; // performance counter, microseconds
    TComPtr<CIOCacheAdvise> m_advise;
    TComPtr<IIOAdviseSink> m_sink;
    std::uint32_t m_callbackId;
    ReleaseHeldHVALUE m_value; // adopted copy
    std::uint32_t m_flags;
    bool m_currentValue;
};
