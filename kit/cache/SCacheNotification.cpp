/*
 * Builds one queue entry: it stamps the time of queueing, references the advise and the sink, and
 * adopts valueCopy, so the caller must hand over a copy that it will not release itself.
 */
#include "kit/cache/SCacheNotification.h"

#include "kit/cache/CIOCacheAdvise.h"
#include "platform/Clock.h"

SCacheNotification::SCacheNotification(const TIOApi<CIOGlobals>& owner, CIOCacheAdvise& advise, IIOAdviseSink* sink,
                                       std::uint32_t callbackId, HVALUE valueCopy, std::uint32_t flags,
                                       bool currentValue)
    : CSafeHVALUE(owner),
      m_created(platform::PerformanceCounter()),
      m_advise(&advise),
      m_sink(sink),
      m_callbackId(callbackId),
      m_value(valueCopy),
      m_flags(flags),
      m_currentValue(currentValue)
{
}

SCacheNotification::~SCacheNotification() = default;
