#pragma once
// The host tag cache of one driver instance, between the host's callback requests and the point
// stores of the stations.
//
// - The host starts and stops callbacks through the instance (IIOAdviseTag), which hands each
//   request to the cache as an advise (CIOCacheAdvise): the request, the host's sink, the id.
// - Each station's point store opens a section (CIOCacheSection) under the station's name; its event
//   sink decides which advises the station serves and under which tag name.
// - A section holds tags (CIOCacheTag) by name; a tag holds the last value and its advises. Every
//   write of a tag queues one notification (SCacheNotification) per advise.
// - Queued notifications are delivered to the host's sinks with no cache lock held, by the thread
//   that leaves the cache last, in queue order, one thread at a time.
//
// An advise that no section serves waits, and binds as soon as a section that serves it opens; an
// advise whose section closes (stations deleted at stop) waits again, so callbacks outlive a stop and
// start of the driver.
//
// Every operation on the cache, a section, a tag or an advise runs in a frame (CFrame): reference to
// the cache, enter (the calling thread's entry count goes up), main lock; work, where notifications
// are only queued; main lock released, leave (at a count of 0 the thread delivers what is queued
// unless another thread is delivering), reference released.
//
// Locks: the main lock (recursive) guards the maps, the tags and the advises; the entry lock
// (recursive) only the entry counts, the queue and the delivering thread, and nothing is called
// while it is held. Order: a point store's lock, then the main lock, then the entry lock; event
// queues last. The section event sink is called with the main lock held; the host sink with no
// cache lock held but with the caller's locks (a station thread holds its point store's lock).
//
// The cache is counted: 1 for the driver instance that creates it, one more for every section, tag,
// advise and running operation. Advises and the cache hold each other, so the instance calls
// StopAdvises before it lets go.

#include "kit/CSafeHVALUE.h"
#include "kit/IIOAdviseSink.h"
#include "kit/IOCom.h"
#include "kit/SIORequest.h"
#include "kit/TComPtr.h"
#include "kit/cache/IIOCacheSection.h"
#include "kit/cache/IIOCacheSectionEventSink.h"
#include "platform/CCriticalSection.h"
#include "platform/Text.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

class CIOCacheAdvise;
class CIOCacheSection;
class CIOCacheTag;
struct SCacheNotification;

class CIOCache : public CSafeHVALUE {
public:
    // Count 1, no section, no advise.
    explicit CIOCache(const TIOApi<CIOGlobals>& owner);
    CIOCache(const CIOCache&) = delete;
    CIOCache& operator=(const CIOCache&) = delete;

    ULONG AddRef();
    // Deletes the cache at 0.
    ULONG Release();

    // Opens the section name (compared without regard to ASCII case) with its event sink and hands
    // out its only reference; then offers it every waiting advise, in callback-id order. S_OK; E_FAIL
    // when a section of that name exists; E_OUTOFMEMORY; E_POINTER for a null argument.
    HRESULT CreateSection(const char* name, IIOCacheSectionEventSink* sink, IIOCacheSection** section);
    // Starts callback callbackId for the tag of request into sink: bound to the first section that
    // serves it, else waiting. S_OK; E_FAIL when the id is in use; E_OUTOFMEMORY; E_POINTER.
    HRESULT Advise(const SIORequest* request, IIOAdviseSink* sink, std::uint32_t callbackId);
    // Stops callback callbackId. Notifications already queued are still delivered. S_OK; E_FAIL when
    // the id is unknown.
    HRESULT Unadvise(std::uint32_t callbackId);
    // Stores the scan period of callback callbackId (the cache does not act on it). S_OK; E_FAIL when
    // the id is unknown.
    HRESULT SetScan(std::uint32_t callbackId, std::uint32_t milliseconds);
    // Stops every advise still waiting or bound (the driver instance, when it goes).
    void StopAdvises();

    // For tests and diagnostics.
    std::size_t GetWaitingCount();
    std::size_t GetBoundCount();
    std::size_t GetEnteredThreadCount();
    std::size_t GetQueuedCount();
    ULONG GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }

    // One cache operation (see above); the section, tag and advise run their work in one.
    class CFrame {
    public:
        explicit CFrame(CIOCache& cache);
        ~CFrame();
        CFrame(const CFrame&) = delete;
        CFrame& operator=(const CFrame&) = delete;

    private:
        CIOCache& m_cache;
        bool m_counted;
    };

private:
    friend class CIOCacheSection;
    friend class CIOCacheTag;

    using AdviseMap = std::map<std::uint32_t, TComPtr<CIOCacheAdvise>>;

    ~CIOCache() override;

    // Entering and leaving a frame. Enter is false when the thread could not be counted.
    bool Enter();
    void Leave(bool counted);
    void DeliverQueue(std::uint32_t thread);
    void Deliver(SCacheNotification& notification);

    // In the frame.
    HRESULT BindLocked(CIOCacheAdvise& advise, CIOCacheSection& section);
    HRESULT QueueNotificationLocked(CIOCacheAdvise& advise, HVALUE value, std::uint32_t flags, bool currentValue);
    void ParkLocked(CIOCacheAdvise& advise);
    // Moves the waiting advise to the bound map when the waiting entry under its id is still it.
    void MarkBoundLocked(CIOCacheAdvise& advise);
    // Stops an advise taken out of the maps (runs its own frame).
    void StopAdvise(CIOCacheAdvise& advise);

    std::atomic<ULONG> m_refCount{1};

    platform::CCriticalSection m_mainLock;
    // Sections by name; the entries hold no reference (a section removes itself when it closes).
    std::map<std::string, CIOCacheSection*, platform::SLessNoCase> m_sections;
    AdviseMap m_waiting;
    AdviseMap m_bound;

    platform::CCriticalSection m_entryLock;
    std::map<std::uint32_t, std::uint32_t> m_entryCounts; // thread id -> operations entered, never 0
    std::deque<std::unique_ptr<SCacheNotification>> m_queue;
    std::uint32_t m_deliveringThread = 0; // 0: none
};
