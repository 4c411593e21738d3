/*
 * Tests the registry that maps a service GUID to an object and answers QueryService through that
 * object's QueryInterface. A small reference-counted service stands in for a real one, and the
 * tests follow its count to see who owns what: the test's own pointer accounts for 1, a
 * registration adds 1, and a successful query adds 1 for the caller. They also fix the return
 * codes for unknown services and null arguments.
 */
#include "kit/CIOServiceProvider.h"

#include "kit/CInterfaceImpl.h"
#include "kit/IIOJob.h"

#include <gtest/gtest.h>

namespace {

// {0E3C1A52-7A1B-4C39-9E0E-5B7A1D2C3F40}
constexpr GUID kServiceA = {0x0E3C1A52, 0x7A1B, 0x4C39, {0x9E, 0x0E, 0x5B, 0x7A, 0x1D, 0x2C, 0x3F, 0x40}};
// {0E3C1A52-7A1B-4C39-9E0E-5B7A1D2C3F41}
constexpr GUID kServiceB = {0x0E3C1A52, 0x7A1B, 0x4C39, {0x9E, 0x0E, 0x5B, 0x7A, 0x1D, 0x2C, 0x3F, 0x41}};

class ITestService : public IUnknown {
public:
    // {0E3C1A52-7A1B-4C39-9E0E-5B7A1D2C3F42}
    static constexpr GUID kIID = {0x0E3C1A52, 0x7A1B, 0x4C39, {0x9E, 0x0E, 0x5B, 0x7A, 0x1D, 0x2C, 0x3F, 0x42}};
    virtual int Number() = 0;

protected:
    // Protected and not virtual, so nobody can delete an object through this interface; its life
    // ends through Release.
    ~ITestService() = default;
};

class CTestService : public CInterfaceImpl<ITestService> {
public:
    explicit CTestService(int number) : m_number(number) {}
    int Number() override { return m_number; }

private:
    int m_number;
};

TComPtr<CTestService> NewService(int number)
{
    // A new object starts with one reference, which Attach takes over without adding another. The
    // counts in the tests build on this 1.
    return TComPtr<CTestService>::Attach(new CTestService(number));
}

TComPtr<CIOServiceProvider> NewProvider()
{
    return TComPtr<CIOServiceProvider>::Attach(new CIOServiceProvider);
}

} // namespace

TEST(CIOServiceProviderTest, RegisteredServiceIsFoundThroughItsQueryInterface)
{
    auto provider = NewProvider();
    auto service = NewService(7);
    ASSERT_EQ(provider->RegisterService(kServiceA, service.Get()), S_OK);
    EXPECT_EQ(service->GetRefCount(), 2u);

    void* out = nullptr;
    ASSERT_EQ(provider->QueryService(kServiceA, ITestService::kIID, &out), S_OK);
    // QueryService has already added a reference for the caller. Attach takes it over, which makes
    // the count 3: service, registry and found.
    auto found = TComPtr<ITestService>::Attach(static_cast<ITestService*>(out));
    EXPECT_EQ(found->Number(), 7);
    EXPECT_EQ(service->GetRefCount(), 3u);

    // Starts from a value that is not null, so the check below proves that a failed query clears
    // the pointer.
    out = &out;
    EXPECT_EQ(provider->QueryService(kServiceA, IID_IIOJob, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(service->GetRefCount(), 3u);  // the lookup's own reference was given back
}

TEST(CIOServiceProviderTest, UnknownServiceAndBadArguments)
{
    auto provider = NewProvider();
    void* out = &out;
    EXPECT_EQ(provider->QueryService(kServiceA, ITestService::kIID, &out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(provider->QueryService(kServiceA, ITestService::kIID, nullptr), E_POINTER);
    EXPECT_EQ(provider->RegisterService(kServiceA, nullptr), E_POINTER);
    // Revoking an unknown service gives S_FALSE, which is still a success code, whereas querying
    // one gives E_FAIL.
    EXPECT_EQ(provider->RevokeService(kServiceA), S_FALSE);
}

TEST(CIOServiceProviderTest, RegisteringAgainReplacesAndReleasesTheOldObject)
{
    auto provider = NewProvider();
    auto first = NewService(1);
    auto second = NewService(2);
    ASSERT_EQ(provider->RegisterService(kServiceA, first.Get()), S_OK);
    ASSERT_EQ(provider->RegisterService(kServiceA, second.Get()), S_OK);
    // The count is back at 1, so the registry has let go of the replaced object.
    EXPECT_EQ(first->GetRefCount(), 1u);
    EXPECT_EQ(second->GetRefCount(), 2u);

    void* out = nullptr;
    ASSERT_EQ(provider->QueryService(kServiceA, IID_IUnknown, &out), S_OK);
    auto found = TComPtr<IUnknown>::Attach(static_cast<IUnknown*>(out));
    // COM demands that asking an object for IUnknown gives the same pointer each time, so
    // comparing the pointers shows which object was found.
    EXPECT_EQ(found.Get(), static_cast<IUnknown*>(second.Get()));
}

TEST(CIOServiceProviderTest, RevokeRemovesAndReleasesOnlyThatEntry)
{
    auto provider = NewProvider();
    auto a = NewService(1);
    auto b = NewService(2);
    ASSERT_EQ(provider->RegisterService(kServiceA, a.Get()), S_OK);
    ASSERT_EQ(provider->RegisterService(kServiceB, b.Get()), S_OK);

    EXPECT_EQ(provider->RevokeService(kServiceA), S_OK);
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(provider->RevokeService(kServiceA), S_FALSE);
    void* out = nullptr;
    EXPECT_EQ(provider->QueryService(kServiceA, IID_IUnknown, &out), E_FAIL);
    ASSERT_EQ(provider->QueryService(kServiceB, IID_IUnknown, &out), S_OK);
    // Gives back the reference that QueryService handed out, as no TComPtr takes it over here;
    // without this the object would leak.
    static_cast<IUnknown*>(out)->Release();
}

TEST(CIOServiceProviderTest, DestroyingTheRegistryReleasesEveryObject)
{
    auto a = NewService(1);
    auto b = NewService(2);
    {
        // The inner scope destroys the provider while a and b live on, so their counts can still
        // be read afterwards.
        auto provider = NewProvider();
        ASSERT_EQ(provider->RegisterService(kServiceA, a.Get()), S_OK);
        ASSERT_EQ(provider->RegisterService(kServiceB, b.Get()), S_OK);
    }
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(b->GetRefCount(), 1u);
}
