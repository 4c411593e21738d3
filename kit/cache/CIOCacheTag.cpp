/*
 * Takes values written to a tag and queues them for the host callbacks bound to it. SetCachedValue
 * breaks a list into elements, and SetElement stores a clone of each and queues it for every
 * advise in callback-id order. AttachLocked replays the stored value to an advise that binds
 * later. Tag and advise reference each other while bound, so DetachLocked or Close has to break
 * that cycle, and both count on the main lock, which a frame holds.
 */
#include "kit/cache/CIOCacheTag.h"

#include "kit/ELogCategory.h"
#include "kit/ValueText.h"
#include "kit/cache/CIOCacheAdvise.h"
#include "kit/cache/CIOCacheSection.h"

#include <new>
#include <utility>

namespace {

constexpr char kLogCachedValue[] = "Tag(%s).CachedValue = %s\r\n";

// The address breaks ties, so two advises with callback id 7 are both kept; by id alone the set
// would drop the second as a duplicate.
bool AdviseLess(const CIOCacheAdvise* a, const CIOCacheAdvise* b)
{
    if (a->GetCallbackId() != b->GetCallbackId()) return a->GetCallbackId() < b->GetCallbackId();
    return a < b;
}

} // namespace

bool CIOCacheTag::SAdviseOrder::operator()(const TComPtr<CIOCacheAdvise>& a, const TComPtr<CIOCacheAdvise>& b) const
{
    return AdviseLess(a.Get(), b.Get());
}

bool CIOCacheTag::SAdviseOrder::operator()(const TComPtr<CIOCacheAdvise>& a, const CIOCacheAdvise* b) const
{
    return AdviseLess(a.Get(), b);
}

bool CIOCacheTag::SAdviseOrder::operator()(const CIOCacheAdvise* a, const TComPtr<CIOCacheAdvise>& b) const
{
    return AdviseLess(a, b.Get());
}

CIOCacheTag::CIOCacheTag(CIOCache& cache, CIOCacheSection* section, std::string name,
                         const SCacheTagDefinition& definition)
    : m_cache(&cache), m_section(section), m_name(std::move(name)), m_definition(definition)
{
}

CIOCacheTag::~CIOCacheTag() = default;

HRESULT CIOCacheTag::SetCachedValue(HVALUE value, std::uint32_t flags)
{
    try {
        // A list is kept and delivered element by element; any other value (an empty list too) is
        // one element, itself.
        if (!value || hvGetType(value) != MORVEL_TYPE_LIST || hvGetListCount(value) == 0) {
            return SetElement(value, flags);
        }
        HRESULT result = S_FALSE;
        HVPOSITION position = 0;
        // Each element runs in its own frame, so a list of three leaves the third as the stored
        // value.
        for (ReleaseHeldHVALUE element(hvGetListFirst(value, &position)); element;
             element.Reset(hvGetListNext(value, &position))) {
            result = SetElement(element.Get(), flags);
        }
        return result;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CIOCacheTag::SetElement(HVALUE element, std::uint32_t flags)
{
    CIOCache& cache = *m_cache;
    CIOCache::CFrame frame(cache);
    m_lastFlags = flags;
    // Set for a null element too, which tells a null value that was written from no value at all.
    m_hasValue = true;
    m_value.Reset(element ? cache.SafeHVCloneOf(element) : HVALUE{});

    HRESULT result = S_FALSE;
    for (const TComPtr<CIOCacheAdvise>& advise : m_advises) {
        const HRESULT hr = cache.QueueNotificationLocked(*advise, element, flags, false);
        // One success outweighs all failures, and without one the first failure stays: fail A,
        // fail B gives A; fail A, success gives S_OK.
        if (!Failed(hr)) {
            result = S_OK;
        } else if (result == S_FALSE) {
            result = hr;
        }
    }
    if (result != S_OK) {
        cache.Log(ELogCategory::Tag, kLogCachedValue, m_definition.FormatTag().c_str(), FormatValue(element).c_str());
    }
    return result;
}

std::size_t CIOCacheTag::GetAdviseCount()
{
    CIOCache::CFrame frame(*m_cache);
    return m_advises.size();
}

void CIOCacheTag::AttachLocked(CIOCacheAdvise& advise)
{
    m_advises.insert(TComPtr<CIOCacheAdvise>(&advise));
    advise.m_tag = TComPtr<CIOCacheTag>(this);
    if (m_hasValue) (void)m_cache->QueueNotificationLocked(advise, m_value.Get(), m_lastFlags, true);
    if (m_advises.size() == 1 && m_section) m_section->m_sink->OnTagActive(this);
}

void CIOCacheTag::DetachLocked(CIOCacheAdvise& advise)
{
    const auto it = m_advises.find(&advise);
    if (it == m_advises.end()) return; // taken out by a close meanwhile
    auto node = m_advises.extract(it); // the set's reference, released at the end
    if (m_advises.empty() && m_section) m_section->m_sink->OnTagInactive(this);
}

void CIOCacheTag::Close()
{
    CIOCache& cache = *m_cache;
    AdviseSet taken;
    {
        CIOCache::CFrame frame(cache);
        if (!m_open) return;
        m_open = false;
        // Emptying the set under the lock makes a later DetachLocked find nothing, so the sink is
        // not told twice.
        taken.swap(m_advises);
        if (!taken.empty() && m_section) m_section->m_sink->OnTagInactive(this);
        m_section = nullptr;
    }
    for (const TComPtr<CIOCacheAdvise>& advise : taken) {
        CIOCache::CFrame frame(cache);
        if (advise->m_tag.Get() != this) continue; // stopped or bound elsewhere meanwhile
        // Takes the advise's reference out before parking; self keeps this tag alive until the
        // pass ends.
        TComPtr<CIOCacheTag> self = std::move(advise->m_tag);
        cache.ParkLocked(*advise);
    }
}
