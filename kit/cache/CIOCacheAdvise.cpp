/*
 * Sets up an advise with no tag attached, and defines the destructor where the tag class is
 * complete.
 */
#include "kit/cache/CIOCacheAdvise.h"

#include "kit/cache/CIOCacheTag.h"

#include <utility>

CIOCacheAdvise::CIOCacheAdvise(CIOCache& cache, SCacheTagDefinition&& request, IIOAdviseSink* sink,
                               std::uint32_t callbackId)
    : m_cache(&cache), m_sink(sink), m_request(std::move(request)), m_callbackId(callbackId)
{
}

CIOCacheAdvise::~CIOCacheAdvise() = default;
