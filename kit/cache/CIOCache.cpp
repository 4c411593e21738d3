/*
 * Carries a host's callback request from registration to delivery. Advise stores the request as
 * waiting, BindLocked ties it to a section's tag, QueueNotificationLocked copies a value into the
 * queue, and DeliverQueue hands the copies to the host's sinks once a thread has left its
 * outermost frame. An advise sits in at most one of the two maps, waiting or bound, and moves
 * between them as sections take or drop it. Methods ending in Locked take no main lock themselves
 * and need a frame open on the calling thread. A section's event sink can re-enter the cache, so
 * loops that call it look their entries up afresh.
 */
#include "kit/cache/CIOCache.h"

#include "kit/ELogCategory.h"
#include "kit/ValueText.h"
#include "kit/cache/CIOCacheAdvise.h"
#include "kit/cache/CIOCacheSection.h"
#include "kit/cache/CIOCacheTag.h"
#include "kit/cache/SCacheNotification.h"
#include "platform/CCriticalSectionLock.h"
#include "platform/Clock.h"
#include "platform/ThisThread.h"

#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Both callback formats take the seconds, tag, callback id, value text and suffix; the refused one
// has the result code before the value. The Log calls in Deliver must pass their arguments in this
// order.
constexpr char kLogCallback[] = "<== (%.03lf) Tag(%s).Callback[%u] = %s%s\r\n";
constexpr char kLogCallbackRefused[] = "<== (%.03lf) Tag(%s).Callback[%u] = ERROR(%08X), dropped %s%s\r\n";
constexpr char kLogCurrentValueSuffix[] = " (CurrentValue!)";
constexpr char kLogStop[] = "Tag(%s).Callback[%u].Stop\r\n";
constexpr char kLogSetScan[] = "Tag(%s).Callback[%u].SetScan %ums\r\n";

} // namespace

// --- The frame ---

CIOCache::CFrame::CFrame(CIOCache& cache) : m_cache(cache)
{
    // The reference comes first so that the cache outlives the frame even if the operation drops
    // the last other one. The thread is counted before it can block on the main lock.
    m_cache.AddRef();
    m_counted = m_cache.Enter();
    m_cache.m_mainLock.Enter();
}

CIOCache::CFrame::~CFrame()
{
    // The main lock goes before Leave, because Leave may call host sinks. Release comes last,
    // since it may delete the cache whose locks and queue the two steps above still use.
    m_cache.m_mainLock.Leave();
    m_cache.Leave(m_counted);
    m_cache.Release();
}

bool CIOCache::Enter()
{
    platform::CCriticalSectionLock lock(m_entryLock);
    try {
        // A thread not yet in the map starts at 0, so its outermost frame makes the count 1 and a
        // frame nested inside it makes it 2.
        ++m_entryCounts[platform::CurrentThreadId()];
        return true;
    } catch (...) {
        return false; // not counted: this thread delivers nothing when it leaves
    }
}

void CIOCache::Leave(bool counted)
{
    const std::uint32_t thread = platform::CurrentThreadId();
    {
        platform::CCriticalSectionLock lock(m_entryLock);
        if (!counted) return;
        const auto it = m_entryCounts.find(thread);
        if (it == m_entryCounts.end()) return;
        // With two nested frames the inner one takes the count from 2 to 1 and returns here, while
        // the outer frame still holds the main lock; only the outer one, reaching 0, goes on to
        // deliver.
        if (--it->second != 0) return; // still inside an operation
        m_entryCounts.erase(it);
        // A host sink that calls the cache during delivery also gets here with a count of 0. The
        // delivering mark sends it back, and whatever it queued is picked up by the loop already
        // running, which keeps queue order and avoids recursion.
        if (m_deliveringThread != 0 || m_queue.empty()) return;
        m_deliveringThread = thread;
    }
    DeliverQueue(thread);
}

void CIOCache::DeliverQueue(std::uint32_t /*thread*/)
{
    for (;;) {
        std::unique_ptr<SCacheNotification> notification;
        {
            platform::CCriticalSectionLock lock(m_entryLock);
            if (m_queue.empty()) {
                // The empty check and the clearing of the mark share one hold of the entry lock. A
                // thread that queues something therefore either has it seen by this loop or finds
                // the mark cleared when it leaves, so no notification is stranded.
                m_deliveringThread = 0;
                return;
            }
            notification = std::move(m_queue.front());
            m_queue.pop_front();
        }
        Deliver(*notification);
        // Deleted here, outside both locks: it may hold the last reference to a stopped advise.
    }
}

void CIOCache::Deliver(SCacheNotification& notification)
{
    // Taken before the sink is called, so the logged time is the wait since the notification was
    // created, without the sink's own time. With 250,000 ticks at a frequency of 10,000,000 it
    // logs 0.025.
    const double seconds =
        static_cast<double>(platform::PerformanceCounter() - notification.m_created) / platform::PerformanceFrequency();
    const HVALUE value = notification.m_value.Get();
    HRESULT hr = E_FAIL;
    try {
        hr = notification.m_sink->OnTagValue(notification.m_callbackId, value, notification.m_flags);
    } catch (...) {
        hr = E_FAIL; // a host sink that throws refused the value
    }
    const STagText tag = notification.m_advise->GetTagInfo()->FormatTag();
    const SValueText text = FormatValue(value);
    const char* suffix = notification.m_currentValue ? kLogCurrentValueSuffix : "";
    if (Failed(hr)) {
        Log(ELogCategory::Tag, kLogCallbackRefused, seconds, tag.c_str(), notification.m_callbackId,
            static_cast<unsigned>(hr), text.c_str(), suffix);
    } else {
        Log(ELogCategory::Tag, kLogCallback, seconds, tag.c_str(), notification.m_callbackId, text.c_str(), suffix);
    }
}

// --- Life ---

CIOCache::CIOCache(const TIOApi<CIOGlobals>& owner) : CSafeHVALUE(owner) {}

// Defined here because the header only forward-declares the advise and notification classes, and
// destroying the maps and the queue needs them complete.
CIOCache::~CIOCache() = default;

ULONG CIOCache::AddRef()
{
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CIOCache::Release()
{
    // The acquire-release order makes other threads' earlier writes visible to the thread that
    // deletes. The result is kept in a local because the member is gone after the delete.
    const ULONG count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
}

// --- Operations ---

HRESULT CIOCache::CreateSection(const char* name, IIOCacheSectionEventSink* sink, IIOCacheSection** section)
{
    if (!section) return E_POINTER;
    *section = nullptr;
    if (!name || !sink) return E_POINTER;
    try {
        CFrame frame(*this);
        if (m_sections.find(std::string_view(name)) != m_sections.end()) return E_FAIL;
        auto created = TComPtr<CIOCacheSection>::Attach(new (std::nothrow) CIOCacheSection(*this, name, sink));
        if (!created) return E_OUTOFMEMORY;
        m_sections.emplace(created->GetName(), created.Get()); // on failure the section closes unlisted

        // Offer the waiting advises in callback-id order. The event sink may call back into the cache
        // on this thread, so each advise is looked up again.
        std::vector<std::uint32_t> ids;
        ids.reserve(m_waiting.size());
        for (const auto& entry : m_waiting) ids.push_back(entry.first);
        for (const std::uint32_t id : ids) {
            const auto it = m_waiting.find(id);
            if (it == m_waiting.end()) continue;
            // Holds its own reference, since the event sink may stop this callback during
            // BindLocked and so erase the map entry.
            const TComPtr<CIOCacheAdvise> advise = it->second;
            if (!Failed(BindLocked(*advise, *created))) MarkBoundLocked(*advise);
        }
        *section = created.Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CIOCache::Advise(const SIORequest* request, IIOAdviseSink* sink, std::uint32_t callbackId)
{
    if (!request || !sink) return E_POINTER;
    try {
        CFrame frame(*this);
        // Checking both maps keeps an id unique across them, which the node moves between the maps
        // rely on.
        if (m_waiting.count(callbackId) || m_bound.count(callbackId)) return E_FAIL;
        auto advise = TComPtr<CIOCacheAdvise>::Attach(
            new (std::nothrow) CIOCacheAdvise(*this, SCacheTagDefinition::FromRequest(*request), sink, callbackId));
        if (!advise) return E_OUTOFMEMORY;
        m_waiting.emplace(callbackId, advise); // waits unless a section takes it below

        std::string name;
        // Steps by name rather than by iterator, because resolving a tag may open or close
        // sections. If "A" refuses the advise and vanishes meanwhile, upper_bound("A") still finds
        // "B".
        for (auto it = m_sections.begin(); it != m_sections.end(); it = m_sections.upper_bound(name)) {
            name = it->first;
            if (!Failed(BindLocked(*advise, *it->second))) {
                MarkBoundLocked(*advise);
                break;
            }
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CIOCache::Unadvise(std::uint32_t callbackId)
{
    TComPtr<CIOCacheAdvise> advise;
    {
        CFrame frame(*this);
        AdviseMap* map = &m_waiting;
        auto it = m_waiting.find(callbackId);
        if (it == m_waiting.end()) {
            map = &m_bound;
            it = m_bound.find(callbackId);
            if (it == m_bound.end()) return E_FAIL;
        }
        // Once out of the map the id is free for a new Advise. The local reference keeps the
        // advise alive until StopAdvise has detached it in a second frame.
        advise = std::move(it->second);
        map->erase(it);
    }
    StopAdvise(*advise);
    return S_OK;
}

HRESULT CIOCache::SetScan(std::uint32_t callbackId, std::uint32_t milliseconds)
{
    CFrame frame(*this);
    auto it = m_waiting.find(callbackId);
    if (it == m_waiting.end()) {
        it = m_bound.find(callbackId);
        if (it == m_bound.end()) return E_FAIL;
    }
    CIOCacheAdvise& advise = *it->second;
    Log(ELogCategory::Tag, kLogSetScan, advise.m_request.FormatTag().c_str(), callbackId, milliseconds);
    advise.m_request.SetScanPeriod(milliseconds);
    return S_OK;
}

void CIOCache::StopAdvises()
{
    AdviseMap waiting;
    AdviseMap bound;
    {
        CFrame frame(*this);
        // Swapping empties both maps in one step; the advises are then stopped in separate frames,
        // so notifications may be delivered between them. A callback started after the swap is not
        // touched.
        waiting.swap(m_waiting);
        bound.swap(m_bound);
    }
    for (auto& entry : waiting) StopAdvise(*entry.second);
    for (auto& entry : bound) StopAdvise(*entry.second);
}

void CIOCache::StopAdvise(CIOCacheAdvise& advise)
{
    TComPtr<IIOAdviseSink> sink; // the host's sink, released after the frame
    TComPtr<CIOCacheTag> tag;
    {
        CFrame frame(*this);
        Log(ELogCategory::Tag, kLogStop, advise.m_request.FormatTag().c_str(), advise.m_callbackId);
        sink = std::move(advise.m_sink);
        if (advise.m_tag) {
            // A waiting advise has no tag. For a bound one the reference moves to the local first,
            // which keeps the tag alive through DetachLocked and until the frame has ended.
            tag = std::move(advise.m_tag);
            tag->DetachLocked(advise);
        }
    }
}

// --- In the frame ---

HRESULT CIOCache::BindLocked(CIOCacheAdvise& advise, CIOCacheSection& section)
{
    if (!section.m_open) return E_FAIL;
    std::string tagName;
    const HRESULT hr = section.m_sink->ResolveTag(&advise.m_request, tagName);
    if (Failed(hr)) return hr;
    // Looked up only after ResolveTag has returned, so a re-entrant change to the tags cannot
    // leave a stale iterator. Advises resolved to the same name share one tag, whose definition
    // comes from the request that first created it.
    auto it = section.m_tags.find(tagName);
    if (it == section.m_tags.end()) {
        auto created = TComPtr<CIOCacheTag>::Attach(
            new (std::nothrow) CIOCacheTag(*this, &section, tagName, advise.m_request));
        if (!created) return E_OUTOFMEMORY;
        it = section.m_tags.emplace(tagName, std::move(created)).first;
    }
    it->second->AttachLocked(advise);
    return hr;
}

void CIOCache::MarkBoundLocked(CIOCacheAdvise& advise)
{
    const auto it = m_waiting.find(advise.m_callbackId);
    // The event sink may have stopped this advise, and the id may have been reused, while it was
    // being resolved; comparing the pointer leaves a newcomer's entry alone.
    if (it == m_waiting.end() || it->second.Get() != &advise) return;
    auto node = m_waiting.extract(it);
    const auto inserted = m_bound.insert(std::move(node));
    (void)inserted; // ids are unique across both maps, so the insertion takes place
}

void CIOCache::ParkLocked(CIOCacheAdvise& advise)
{
    const auto it = m_bound.find(advise.m_callbackId);
    if (it == m_bound.end() || it->second.Get() != &advise) return; // stopped, or the id is another's now
    // Extracting the node moves the entry without allocating or touching the reference count, so a
    // parked advise cannot be lost to a memory failure.
    auto node = m_bound.extract(it);
    const auto inserted = m_waiting.insert(std::move(node));
    (void)inserted;
}

HRESULT CIOCache::QueueNotificationLocked(CIOCacheAdvise& advise, HVALUE value, std::uint32_t flags,
                                          bool currentValue)
{
    if (!advise.m_sink) return E_FAIL; // stopped
    ReleaseHeldHVALUE copy;
    // The caller keeps its value, so the queue needs a copy that lasts until delivery. A null
    // value is queued as empty, which is why only a failed clone counts as out of memory.
    if (value) {
        copy.Reset(SafeHVCloneOf(value));
        if (!copy) return E_OUTOFMEMORY;
    }
    std::unique_ptr<SCacheNotification> notification(new (std::nothrow) SCacheNotification(
        *this, advise, advise.m_sink.Get(), advise.m_callbackId, HVALUE{}, flags, currentValue));
    if (!notification) return E_OUTOFMEMORY;
    notification->m_value = std::move(copy);
    try {
        platform::CCriticalSectionLock lock(m_entryLock);
        m_queue.push_back(std::move(notification));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// --- Diagnostics ---

std::size_t CIOCache::GetWaitingCount()
{
    // This is a full frame, so the call may deliver queued notifications before it returns; the
    // size is read before that happens.
    CFrame frame(*this);
    return m_waiting.size();
}

std::size_t CIOCache::GetBoundCount()
{
    CFrame frame(*this);
    return m_bound.size();
}

std::size_t CIOCache::GetEnteredThreadCount()
{
    // Takes the entry lock alone, so asking neither counts the calling thread nor triggers a
    // delivery.
    platform::CCriticalSectionLock lock(m_entryLock);
    return m_entryCounts.size();
}

std::size_t CIOCache::GetQueuedCount()
{
    platform::CCriticalSectionLock lock(m_entryLock);
    return m_queue.size();
}
