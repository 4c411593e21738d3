/*
 * Holds what one instance's parts share: a logger, a service registry, an optional host object and
 * a thread pool made on first use. The constructor settles logger and registry; GetThreadPool
 * later looks in that registry for a pool, joins it or registers a new one, and RunJob builds on
 * the result. The lock guards the pool and registry pointers, and the destructor gives up this
 * instance's use of the pool. Text and octet dumps go to the same logger, with octets that a
 * buffer marks as secret written as stars.
 */
#include "kit/CIOGlobals.h"
#include "kit/CBuffer.h"
#include "kit/CRxDumpHold.h"
#include "kit/CTxDumpSecrets.h"

#include "kit/CIOLogger.h"
#include "kit/CIOServiceProvider.h"
#include "kit/CThreadPool.h"
#include "kit/IIOJob.h"
#include "kit/IIOLogger.h"
#include "kit/IIOServiceProvider.h"
#include "platform/CCriticalSectionLock.h"

#include <new>
#include <string>
#include <utility>

CIOGlobals::CIOGlobals(IUnknown* hostObject, IIOLogger* logger)
{
    if (logger) {
        m_logger = TComPtr<IIOLogger>(logger);
    } else {
        m_logger = TComPtr<IIOLogger>::Attach(new (std::nothrow) CIOLogger());
    }
    if (hostObject) {
        m_hostObject = TComPtr<IUnknown>(hostObject);
        void* registry = nullptr;
        if (Succeeded(hostObject->QueryInterface(IID_IIOServiceProvider, &registry)) && registry) {
            m_serviceProvider = TComPtr<IIOServiceProvider>::Attach(static_cast<IIOServiceProvider*>(registry));
        }
    }
    // Reached without a host object and also when the host does not offer a registry; the pool is
    // then registered in a private one.
    if (!m_serviceProvider) {
        m_serviceProvider = TComPtr<IIOServiceProvider>::Attach(new (std::nothrow) CIOServiceProvider());
    }
}

CIOGlobals::~CIOGlobals()
{
    // The pointers move into locals so that Detach and the final releases run after the lock is
    // dropped.
    TComPtr<IIOThreadPool> pool;
    TComPtr<IIOServiceProvider> registry;
    {
        platform::CCriticalSectionLock lock(m_lock);
        pool = std::move(m_threadPool);
        registry = std::move(m_serviceProvider);
    }
    // This instance is no longer a user of the pool; the last one stops its workers.
    if (pool) pool->Detach();
    pool.Reset();
    registry.Reset();
    m_hostObject.Reset();
    m_logger.Reset();
}

bool CIOGlobals::IsValid() const
{
    // Only the logger decides; a missing registry shows up later as E_UNEXPECTED from the getters.
    return static_cast<bool>(m_logger);
}

HRESULT CIOGlobals::Create(IUnknown* hostObject, CIOGlobals** out, IIOLogger* logger)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    auto globals = CIOGlobalsPtr::Attach(new (std::nothrow) CIOGlobals(hostObject, logger));
    // On failure the smart pointer drops the half-built object and the caller's pointer stays
    // null.
    if (!globals || !globals->IsValid()) return E_OUTOFMEMORY;
    *out = globals.Detach();
    return S_OK;
}

ULONG CIOGlobals::AddRef()
{
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CIOGlobals::Release()
{
    // fetch_sub gives the old count, so 1 becomes 0 here and deletes the object.
    const ULONG count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
}

HRESULT CIOGlobals::GetServiceProvider(IIOServiceProvider** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    platform::CCriticalSectionLock lock(m_lock);
    if (!m_serviceProvider) return E_UNEXPECTED;
    return m_serviceProvider.CopyTo(out);
}

HRESULT CIOGlobals::GetThreadPool(IIOThreadPool** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // Held through lookup and registration, so two threads calling at once cannot both join or
    // create a pool for this instance.
    platform::CCriticalSectionLock lock(m_lock);
    if (!m_threadPool) {
        if (!m_serviceProvider) return E_UNEXPECTED;

        TComPtr<IIOThreadPool> pool;
        void* found = nullptr;
        if (Succeeded(m_serviceProvider->QueryService(SID_IIOThreadPool, IID_IIOThreadPool, &found)) && found) {
            // Another instance of this host made the pool: this instance becomes one more user.
            pool = TComPtr<IIOThreadPool>::Attach(static_cast<IIOThreadPool*>(found));
            // Paired with the Detach in the destructor.
            const HRESULT hr = pool->Attach();
            if (Failed(hr)) return hr;
        } else {
            // A new pool; its user count 1 stands for this instance.
            auto created = TComPtr<ThreadPool::CThreadPool>::Attach(new (std::nothrow) ThreadPool::CThreadPool());
            if (!created) return E_OUTOFMEMORY;
            const HRESULT hr = m_serviceProvider->RegisterService(SID_IIOThreadPool, created.Get());
            if (Failed(hr)) return hr;
            created->SetRegistration(m_serviceProvider.Get());
            pool = TComPtr<IIOThreadPool>(created.Get());
        }
        // Set only after every step has succeeded, so a failed call leaves it null and the next
        // call tries again.
        m_threadPool = std::move(pool);
    }
    return m_threadPool.CopyTo(out);
}

HRESULT CIOGlobals::RunJob(const char16_t* name, IOJobCallback callback, void* userData, IIOJob** out)
{
    if (!out || !callback) return E_POINTER;
    *out = nullptr;
    // This local reference keeps the pool alive during CreateJob, which runs outside the lock.
    TComPtr<IIOThreadPool> pool;
    const HRESULT hr = GetThreadPool(pool.Put());
    if (Failed(hr)) return hr;
    return pool->CreateJob(name, callback, userData, true, out);
}

void CIOGlobals::LogV(ELogCategory category, const char* format, va_list args)
{
    if (!format || !m_logger) return;
    m_logger->LogV(category, kLogReservedWord, format, args);
}

void CIOGlobals::Log(ELogCategory category, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(category, format, args);
    va_end(args);
}

void CIOGlobals::Dump(ELogCategory category, const void* octets, std::uint32_t count)
{
    if (!m_logger) return;
    if (category == ELogCategory::IoRx && CRxDumpHold::IsHeld()) return;
    const CBuffer* frame = category == ELogCategory::IoTx ? CTxDumpSecrets::Current() : nullptr;
    if (frame && frame->HasSecrets() && octets && count != 0) {
        const auto* first = static_cast<const std::uint8_t*>(octets);
        const std::uint8_t* data = frame->GetData();
        // Only octets lying inside the current frame can be matched to its secret marks. With data
        // at 1000, length 20, first at 1004 and count 8, the end 1012 is within 1020 and the
        // offset is 4.
        if (first >= data && first + count <= data + frame->GetLength()) {
            DumpBuffer(category, *frame, static_cast<std::uint32_t>(first - data), count);
            return;
        }
    }
    m_logger->Dump(category, kLogReservedWord, octets, count);
}

void CIOGlobals::DumpBuffer(ELogCategory category, const CBuffer& buffer, std::uint32_t offset, std::uint32_t count)
{
    if (!m_logger || offset > buffer.GetLength()) return;
    // Comparing with the remaining length avoids overflow in offset + count. Length 10, offset 6
    // and count 8 give 4; an offset equal to the length gives 0 and nothing is logged.
    if (count > buffer.GetLength() - offset) count = buffer.GetLength() - offset;
    if (count == 0) return;
    if (!buffer.HasSecrets()) {
        m_logger->Dump(category, kLogReservedWord, buffer.GetData() + offset, count);
        return;
    }
    // Runs of plain octets are dumped, runs of secret ones written as stars, on one line.
    m_logger->Lock();
    // For six octets with 2 and 3 secret, the loop dumps 0 to 1, writes two stars groups, then
    // dumps 4 to 5.
    std::uint32_t i = offset;
    const std::uint32_t end = offset + count;
    while (i < end) {
        const bool secret = buffer.IsSecret(i);
        std::uint32_t run = i;
        while (run < end && buffer.IsSecret(run) == secret) ++run;
        if (secret) {
            std::string stars;
            // One group per octet, so the log still shows how many were hidden.
            for (std::uint32_t k = i; k < run; ++k) stars += " **";
            m_logger->Log(category, kLogReservedWord, "%s", stars.c_str());
        } else {
            m_logger->Dump(category, kLogReservedWord, buffer.GetData() + i, run - i);
        }
        i = run;
    }
    m_logger->Unlock();
}
