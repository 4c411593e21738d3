#pragma once
// The globals of one driver instance: its logger, the host's object, the service registry (the
// host's when it offers one, else the kit's own) and the thread pool (found or made on first use).
//
// Every object of the instance holds one counted reference to them (through its TIOApi base, or a
// CIOGlobalsPtr), so the globals live exactly as long as the last object of the instance. They are
// made with one reference for the creator:
//     CIOGlobals* globals = nullptr;
//     if (Failed(CIOGlobals::Create(hostObject, &globals))) ...   // no logger: no instance
//     auto owner = CIOGlobalsPtr::Attach(globals);
//
// Locks: the globals lock guards the registry and pool pointers. It may be held while the registry's
// lock or the pool's lock is taken (lookup, registration, attach), never the other way round.

#include "kit/ELogCategory.h"
#include "kit/IIOThreadPool.h"
#include "kit/IOCom.h"
#include "kit/TComPtr.h"
#include "platform/CCriticalSection.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>

class IIOJob;
class IIOLogger;
class IIOServiceProvider;

class CBuffer;

class CIOGlobals {
public:
    // Count 1. Creates the instance's logger (a CIOLogger) unless one is given (tests pass a
    // recording logger), keeps hostObject with a reference and asks it for IIOServiceProvider; a
    // host without one gets the kit's own registry. A missing logger leaves the globals invalid.
    explicit CIOGlobals(IUnknown* hostObject, IIOLogger* logger = nullptr);
    CIOGlobals(const CIOGlobals&) = delete;
    CIOGlobals& operator=(const CIOGlobals&) = delete;

protected:
    // The globals delete themselves when the last reference goes (Release).
    virtual ~CIOGlobals();

public:
    // True when a logger exists.
    virtual bool IsValid() const;

    // New globals for an instance, one reference in *out; E_OUTOFMEMORY when they could not be made
    // or are not valid (and then nothing is kept). Null out: E_POINTER.
    static HRESULT Create(IUnknown* hostObject, CIOGlobals** out, IIOLogger* logger = nullptr);

    ULONG AddRef();
    ULONG Release();

    // The instance's logger (never null in valid globals); no reference added.
    IIOLogger* GetLogger() const { return m_logger.Get(); }
    // The host's object given at creation, or null; no reference added.
    IUnknown* GetHostObject() const { return m_hostObject.Get(); }
    // The service registry with a reference for the caller; null out E_POINTER; none: E_UNEXPECTED.
    HRESULT GetServiceProvider(IIOServiceProvider** out);

    // The instance's thread pool with a reference for the caller. On first use the pool is looked
    // up in the registry (and attached: this instance becomes one more user) or created and
    // registered there. Null out E_POINTER; no registry E_UNEXPECTED; other failures are returned
    // and no pool is handed out.
    HRESULT GetThreadPool(IIOThreadPool** out);
    // A named job, created suspended on the instance's pool; the caller starts it (IIOJob::Start).
    // Null out or callback: E_POINTER.
    HRESULT RunJob(const char16_t* name, IOJobCallback callback, void* userData, IIOJob** out);

    // Logging through the instance's logger (what TIOApi::Log and DumpTraffic use).
    void LogV(ELogCategory category, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
    void Log(ELogCategory category, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // An RX dump is dropped while the thread holds its RX dumps (CRxDumpHold); a TX dump of octets
    // inside the frame of the thread's CTxDumpSecrets shows its secret octets as "**".
    void Dump(ELogCategory category, const void* octets, std::uint32_t count);
    // The octets of a buffer (from offset, count of them), its secret octets as "**"; never held.
    void DumpBuffer(ELogCategory category, const CBuffer& buffer, std::uint32_t offset, std::uint32_t count);

    // The current count, for tests and diagnostics only.
    ULONG GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }

private:
    std::atomic<ULONG> m_refCount{1};
    platform::CCriticalSection m_lock;
    TComPtr<IIOLogger> m_logger;
    TComPtr<IUnknown> m_hostObject;
    TComPtr<IIOServiceProvider> m_serviceProvider;
    TComPtr<IIOThreadPool> m_threadPool;
};

// A globals reference held alone (AddRef on copy, Release on reset), for objects that need the
// globals before their own TIOApi base is built.
using CIOGlobalsPtr = TComPtr<CIOGlobals>;
