/*
 * Checks how a globals object gets its logger, service registry and thread pool, and how it gives
 * them back. Globals made without a host registry end up with separate pools, while globals made
 * on one registry meet in a single pool found there. The pool's user count ties this together: it
 * rises when a globals object first asks for the pool and falls when that object goes away. The
 * last tests cover suspended jobs, null arguments and log output.
 */
#include "kit/CIOGlobals.h"

#include "kit/CIOServiceProvider.h"
#include "kit/CInterfaceImpl.h"
#include "kit/CThreadPool.h"
#include "kit/IIOJob.h"
#include "kit/IIOServiceProvider.h"
#include "kit/IIOThreadPool.h"
#include "platform/CEvent.h"
#include "tests/kit/CRecordingLogger.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Upper limit for waiting on a started job. A job that finishes early ends the wait early, so a
// large value costs time only on failure.
constexpr std::uint32_t kBoundMs = 10000;

// A host object without a registry of its own.
class CPlainHost : public CInterfaceImpl<IUnknown> {};

class CIOGlobalsTest : public testing::Test {
protected:
    CIOGlobalsPtr NewGlobals(IUnknown* host)
    {
        // Stays null if Create fails without filling it, so the returned pointer can be empty. A
        // helper that returns a value cannot use ASSERT_EQ, hence the non-fatal check.
        CIOGlobals* globals = nullptr;
        EXPECT_EQ(CIOGlobals::Create(host, &globals, m_logger.Get()), S_OK);
        return CIOGlobalsPtr::Attach(globals);
    }

    // Not a plain getter: the first call for a globals object also makes it a user of the pool.
    // The returned pointer holds its own reference, so the pool can still be inspected after the
    // globals are gone.
    static TComPtr<ThreadPool::CThreadPool> PoolOf(CIOGlobals& globals)
    {
        TComPtr<IIOThreadPool> pool;
        EXPECT_EQ(globals.GetThreadPool(pool.Put()), S_OK);
        // The kit's pool is the only kind these tests meet.
        return TComPtr<ThreadPool::CThreadPool>(static_cast<ThreadPool::CThreadPool*>(pool.Get()));
    }

    static bool IsRegistered(IIOServiceProvider& registry, IIOThreadPool* pool)
    {
        void* out = nullptr;
        if (Failed(registry.QueryService(SID_IIOThreadPool, IID_IIOThreadPool, &out))) return false;
        // Takes over the reference that QueryService handed out and drops it on return. Without
        // this, a successful check would leave a reference behind and the later count of 1 would
        // not hold.
        auto found = TComPtr<IIOThreadPool>::Attach(static_cast<IIOThreadPool*>(out));
        return found.Get() == pool;
    }

    TComPtr<CRecordingLogger> m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
};

// Job body for the tests. userData must point to a CEvent that stays alive until the job has run.
void SetEvent(void* userData)
{
    static_cast<platform::CEvent*>(userData)->Set();
}

} // namespace

TEST_F(CIOGlobalsTest, ValidWithALoggerAndOneReference)
{
    CIOGlobalsPtr globals = NewGlobals(nullptr);
    ASSERT_TRUE(globals);
    EXPECT_TRUE(globals->IsValid());
    EXPECT_EQ(globals->GetRefCount(), 1u);
    EXPECT_EQ(globals->GetLogger(), m_logger.Get());
    EXPECT_EQ(globals->GetHostObject(), nullptr);
    EXPECT_EQ(CIOGlobals::Create(nullptr, nullptr), E_POINTER);
}

TEST_F(CIOGlobalsTest, HostWithoutRegistryGetsTheKitsOwn)
{
    auto host = TComPtr<CPlainHost>::Attach(new CPlainHost);
    {
        CIOGlobalsPtr globals = NewGlobals(host.Get());
        EXPECT_EQ(globals->GetHostObject(), host.Get());
        // One reference is the test's and one is held by the globals; the latter is gone once the
        // inner scope ends.
        EXPECT_EQ(host->GetRefCount(), 2u);
        TComPtr<IIOServiceProvider> registry;
        ASSERT_EQ(globals->GetServiceProvider(registry.Put()), S_OK);
        EXPECT_TRUE(registry);
    }
    EXPECT_EQ(host->GetRefCount(), 1u);
}

TEST_F(CIOGlobalsTest, InstancesWithoutAHostRegistryHaveTheirOwnPools)
{
    CIOGlobalsPtr a = NewGlobals(nullptr);
    CIOGlobalsPtr b = NewGlobals(nullptr);
    auto poolA = PoolOf(*a);
    auto poolB = PoolOf(*b);
    EXPECT_NE(poolA.Get(), poolB.Get());
    EXPECT_EQ(PoolOf(*a).Get(), poolA.Get());  // kept after the first use
    // PoolOf ran twice on the first object, yet it counts as one user.
    EXPECT_EQ(poolA->GetUserCount(), 1u);
}

TEST_F(CIOGlobalsTest, InstancesOfOneHostShareItsPool)
{
    // The kit's registry stands in for a host that offers one: it answers IIOServiceProvider.
    auto hostRegistry = TComPtr<CIOServiceProvider>::Attach(new CIOServiceProvider);
    CIOGlobalsPtr first = NewGlobals(hostRegistry.Get());
    CIOGlobalsPtr second = NewGlobals(hostRegistry.Get());

    auto pool = PoolOf(*first);
    EXPECT_TRUE(IsRegistered(*hostRegistry, pool.Get()));
    // The second globals object already exists but has not asked for the pool, so it is not
    // counted yet.
    EXPECT_EQ(pool->GetUserCount(), 1u);
    EXPECT_EQ(PoolOf(*second).Get(), pool.Get());
    EXPECT_EQ(pool->GetUserCount(), 2u);

    // A job keeps a worker in the pool.
    platform::CEvent ran(platform::CEvent::EReset::Manual);
    TComPtr<IIOJob> job;
    ASSERT_EQ(second->RunJob(u"Shared", SetEvent, &ran, job.Put()), S_OK);
    job->Start();
    ASSERT_EQ(job->Wait(kBoundMs), kIOJobWaitDone);
    EXPECT_EQ(pool->GetIdleCount(), 1u);

    first.Reset();
    // One of two users has left (2 - 1 = 1), so the idle worker and the registration both stay.
    EXPECT_EQ(pool->GetUserCount(), 1u);
    EXPECT_EQ(pool->GetIdleCount(), 1u);
    EXPECT_TRUE(IsRegistered(*hostRegistry, pool.Get()));

    // The last user leaves: the workers stop and the pool is revoked from the host's registry.
    second.Reset();
    EXPECT_EQ(pool->GetUserCount(), 0u);
    EXPECT_EQ(pool->GetIdleCount(), 0u);
    EXPECT_FALSE(IsRegistered(*hostRegistry, pool.Get()));
    EXPECT_EQ(pool->GetRefCount(), 1u);  // only the test's reference is left
}

TEST_F(CIOGlobalsTest, HostPoolRegisteredByTheHostIsUsedAndLeftRegistered)
{
    auto hostRegistry = TComPtr<CIOServiceProvider>::Attach(new CIOServiceProvider);
    auto hostPool = TComPtr<ThreadPool::CThreadPool>::Attach(new ThreadPool::CThreadPool);
    ASSERT_EQ(hostRegistry->RegisterService(SID_IIOThreadPool, hostPool.Get()), S_OK);
    {
        CIOGlobalsPtr globals = NewGlobals(hostRegistry.Get());
        EXPECT_EQ(PoolOf(*globals).Get(), hostPool.Get());
        // The host's own use plus that of the globals. When the globals go, the count stops at 1,
        // and the pool stays registered because it never reaches 0.
        EXPECT_EQ(hostPool->GetUserCount(), 2u);
    }
    EXPECT_EQ(hostPool->GetUserCount(), 1u);
    EXPECT_TRUE(IsRegistered(*hostRegistry, hostPool.Get()));
    hostPool->Detach();
}

TEST_F(CIOGlobalsTest, RunJobCreatesASuspendedJob)
{
    CIOGlobalsPtr globals = NewGlobals(nullptr);
    platform::CEvent ran(platform::CEvent::EReset::Manual);
    TComPtr<IIOJob> job;
    ASSERT_EQ(globals->RunJob(u"PhysicalLayerThread", SetEvent, &ran, job.Put()), S_OK);
    // A zero timeout polls without blocking: the job is still pending because Start has not been
    // called.
    EXPECT_EQ(job->Wait(0), kIOJobWaitTimeout);
    EXPECT_FALSE(ran.IsSet());
    job->Start();
    EXPECT_EQ(job->Wait(kBoundMs), kIOJobWaitDone);
    EXPECT_TRUE(ran.IsSet());

    EXPECT_EQ(globals->RunJob(u"x", nullptr, &ran, job.Put()), E_POINTER);
    // The pointer held the finished job before the failed call; it must come back empty, not with
    // the old job.
    EXPECT_FALSE(job);
    EXPECT_EQ(globals->RunJob(u"x", SetEvent, &ran, nullptr), E_POINTER);
    EXPECT_EQ(globals->GetThreadPool(nullptr), E_POINTER);
}

TEST_F(CIOGlobalsTest, LoggingGoesToTheLogger)
{
    CIOGlobalsPtr globals = NewGlobals(nullptr);
    globals->Log(ELogCategory::Cache, "n=%u", 3u);
    const std::uint8_t octets[] = {1, 2, 3};
    globals->Dump(ELogCategory::IoTx, octets, 3);
    const auto lines = m_logger->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].category, ELogCategory::Cache);
    EXPECT_EQ(lines[0].text, "n=3");
    EXPECT_EQ(lines[1].category, ELogCategory::IoTx);
}
