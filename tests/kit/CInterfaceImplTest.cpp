/*
 * Checks the reference counting and interface lookup that CInterfaceImpl and CRefCountClass give
 * to the classes built on them, and how the thread pool and its threads answer the same lookup.
 * Each test takes over the first reference of a new object with Attach, asks QueryInterface for
 * accepted and refused identifiers, and hands back the references it was granted. The expected
 * counts hold only while each successful lookup is paired with one Release.
 */
#include "kit/CInterfaceImpl.h"

#include "kit/CRefCountClass.h"
#include "kit/CThreadPool.h"
#include "kit/CThreadPoolThread.h"
#include "kit/IIOJob.h"
#include "kit/IIOServiceProvider.h"
#include "kit/IIOThreadPool.h"

#include <gtest/gtest.h>

namespace {

class CCountedJob : public CInterfaceImpl<IIOJob> {
public:
    explicit CCountedJob(bool& destroyed) : m_destroyed(destroyed) {}
    HRESULT Start() override { return S_OK; }
    std::uint32_t Wait(std::uint32_t) override { return kIOJobWaitDone; }
    bool IsCurrentThread() override { return false; }
    std::uint32_t GetThreadId() override { return 0; }

protected:
    // Protected, so that outside code ends the job through Release and not with delete. The flag
    // belongs to the test and must outlive the job.
    ~CCountedJob() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

class CCounted : public CRefCountClass<CCounted> {
public:
    // {6A1F0C33-1111-4F4F-8C8C-000000000001}
    static constexpr GUID kIID = {0x6A1F0C33, 0x1111, 0x4F4F, {0x8C, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
};

} // namespace

TEST(CInterfaceImplTest, QueryInterfaceAnswersIUnknownAndItsOwnInterfaceOnly)
{
    bool destroyed = false;
    auto job = TComPtr<CCountedJob>::Attach(new CCountedJob(destroyed));
    EXPECT_EQ(job->GetRefCount(), 1u);

    for (const GUID* iid : {&IID_IUnknown, &IID_IIOJob}) {
        void* out = nullptr;
        ASSERT_EQ(job->QueryInterface(*iid, &out), S_OK);
        EXPECT_EQ(out, static_cast<IIOJob*>(job.Get()));
        EXPECT_EQ(job->GetRefCount(), 2u);
        // The lookup raised the count from 1 to 2; giving that reference back lets the next round
        // start from 1.
        static_cast<IUnknown*>(out)->Release();
    }
    for (const GUID* iid : {&IID_IIOThreadPool, &IID_IIOServiceProvider}) {
        // Starts non-null, so that the check for nullptr below proves a refused lookup clears the
        // output.
        void* out = &out;
        EXPECT_EQ(job->QueryInterface(*iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(job->QueryInterface(IID_IIOJob, nullptr), E_POINTER);
    EXPECT_EQ(job->GetRefCount(), 1u);

    EXPECT_EQ(job->AddRef(), 2u);
    EXPECT_EQ(job->Release(), 1u);
    EXPECT_FALSE(destroyed);
    // Drops the last reference, which must run the destructor at once.
    job.Reset();
    EXPECT_TRUE(destroyed);
}

TEST(CInterfaceImplTest, RefCountClassAnswersItsOwnIdentifier)
{
    auto counted = TComPtr<CCounted>::Attach(new CCounted);
    void* out = nullptr;
    ASSERT_EQ(counted->QueryInterface(CCounted::kIID, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(counted->QueryInterface(IID_IIOJob, &out), E_NOINTERFACE);
}

TEST(CInterfaceImplTest, PoolThreadAnswersItsOwnIdentifierAndIUnknownOnly)
{
    auto pool = TComPtr<ThreadPool::CThreadPool>::Attach(new ThreadPool::CThreadPool);
    auto thread = TComPtr<ThreadPool::CThread>::Attach(new ThreadPool::CThread(pool.Get(), 0));
    // Written out here, so a changed identifier in the class shows up as a failed lookup.
    const GUID own = {0x61B8E09F, 0x4DA6, 0x4DB6, {0xA4, 0x7A, 0xFF, 0x0B, 0xF9, 0x73, 0x86, 0x66}};
    for (const GUID* iid : {&IID_IUnknown, &own}) {
        void* out = nullptr;
        ASSERT_EQ(thread->QueryInterface(*iid, &out), S_OK);
        EXPECT_EQ(out, static_cast<IUnknown*>(thread.Get()));
        static_cast<IUnknown*>(out)->Release();
    }
    for (const GUID* iid : {&IID_IIOJob, &IID_IIOThreadPool}) {
        void* out = &out;
        EXPECT_EQ(thread->QueryInterface(*iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    // The pool answers the pool identifier.
    void* out = nullptr;
    ASSERT_EQ(pool->QueryInterface(IID_IIOThreadPool, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
}
