// The exports and the driver services, linked statically: the handshake, the process-wide instance
// and drvCreateDriverInstance. The same services through the real libpelorin.so are in
// DriverServicesIntegrationTest.cpp.
#include "kit/DriverServices.h"

#include "kit/CConfigData.h"
#include "kit/CDriverModule.h"
#include "kit/CIOFactory.h"
#include "kit/CreateDriverFactory.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <set>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

namespace {

// One lookup as the host makes it, with the word before and after.
struct SLookupResult {
    FnDrvGetDriverName result;
    HandOverWord before;
    HandOverWord after;
    SServiceLookup record;
};

SLookupResult Lookup(const char* query, const char* name)
{
    const char* text = drvGetDriverName();
    SLookupResult r{};
    r.record = {query, name};
    r.before = ReadHandOverWord(text);
    r.result = EnumServices(&r.record);
    r.after = ReadHandOverWord(text);
    return r;
}

bool IsEnumServicesName(const char* name)
{
    return strcasecmp(name, kEnumServicesName) == 0;
}

void* Resolve(const char* name)
{
    const SLookupResult r = Lookup("?", name);
    if (r.after == kHandOverMarker) return nullptr;
    return UnfoldEntryPoint(r.before, r.after, ReadFoldConstant(drvGetDriverName()), IsEnumServicesName(name));
}

template <class Fn>
Fn Service(EDriverService service)
{
    return reinterpret_cast<Fn>(Resolve(kDriverServiceNames[static_cast<int>(service)]));
}

std::atomic<int> g_creations{0};

CIOFactory* CountingCreator(IUnknown* host)
{
    ++g_creations;
    return CreateDriverFactory(host);
}
CIOFactory* FailingCreator(IUnknown*)
{
    ++g_creations;
    return nullptr;
}

class DriverServicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        CDriverModule::Get().ResetForTesting();
        g_creations = 0;
    }
    void TearDown() override
    {
        CDriverModule::Get().SetFactoryCreator(nullptr);
        CDriverModule::Get().ResetForTesting();
    }
};

TEST_F(DriverServicesTest, TheNameTextIsPrecededByTheHandOverArea)
{
    const char* name = drvGetDriverName();
    EXPECT_STREQ(name, "Driver Pelorin v2.22.54 (TalvikLib v2.0.39)");
    EXPECT_EQ(ReadFoldConstant(name), kHandOverFold);
    EXPECT_EQ(TalvikLibGetVersion(), 0x200u);
    EXPECT_EQ(TalvikLibGetVersionFull(), 0x2000027u);
    EXPECT_EQ(TalvikLib_v2_0_39(), 0x200u);
    EXPECT_EQ(reinterpret_cast<void*>(&TalvikLib_v2_0_39), reinterpret_cast<void*>(&TalvikLibGetVersion));
}

TEST_F(DriverServicesTest, EveryServiceNameResolvesToItsOwnEntryPoint)
{
    std::set<void*> entries;
    for (const char* name : kDriverServiceNames) {
        SCOPED_TRACE(name);
        const SLookupResult r = Lookup("?", name);
        EXPECT_EQ(r.result, &drvGetDriverName);
        EXPECT_STREQ(r.record.m_queryText, "?") << "a match leaves the record alone";
        void* entry = UnfoldEntryPoint(r.before, r.after, kHandOverFold, false);
        ASSERT_NE(entry, nullptr);
        entries.insert(entry);
    }
    EXPECT_EQ(entries.size(), 11u);
    EXPECT_EQ(Resolve("drvGetDriverName"), reinterpret_cast<void*>(&drvGetDriverName));
    EXPECT_EQ(Resolve("EnumServices"), reinterpret_cast<void*>(&EnumServices)) << "folded with its own address only";

    // The typed entry points work.
    EXPECT_EQ(Service<FnDrvGetCaps>(EDriverService::GetCaps)(), 63u);
    EXPECT_STREQ(Service<FnDrvGetDriverName>(EDriverService::GetDriverName)(), drvGetDriverName());
}

TEST_F(DriverServicesTest, NamesCompareWithoutRegardToCase)
{
    EXPECT_EQ(Resolve("DRVIO"), Resolve("drvIO"));
    EXPECT_EQ(Resolve("DrvGetCaps"), Resolve("drvGetCaps"));
    EXPECT_EQ(Resolve("enumservices"), reinterpret_cast<void*>(&EnumServices));
}

TEST_F(DriverServicesTest, UnknownNameGivesAnEmptyQueryAndTheMarker)
{
    for (const char* name : {"drvFoo", "drvIO ", "", "drvGetDriverNam"}) {
        SCOPED_TRACE(name);
        const SLookupResult r = Lookup("?", name);
        EXPECT_EQ(r.result, &drvGetDriverName);
        ASSERT_NE(r.record.m_queryText, nullptr);
        EXPECT_STREQ(r.record.m_queryText, "");
        EXPECT_EQ(r.after, kHandOverMarker);
        EXPECT_EQ(r.record.m_serviceName, name);
    }
}

TEST_F(DriverServicesTest, NullNameWithAQueryTextIsNoMatch)
{
    const SLookupResult r = Lookup("?", nullptr);
    EXPECT_EQ(r.result, &drvGetDriverName);
    EXPECT_STREQ(r.record.m_queryText, "");
    EXPECT_EQ(r.after, kHandOverMarker);
}

TEST_F(DriverServicesTest, SpecialLookupsChangeOnlyTheTwoLowOctets)
{
    const char* text = drvGetDriverName();
    // No record at all.
    const HandOverWord before = ReadHandOverWord(text);
    EXPECT_EQ(EnumServices(nullptr), nullptr);
    EXPECT_EQ(ReadHandOverWord(text), MarkHandOverWord(before, kHandOverStatusNoRecord));

    // Both texts null.
    const SLookupResult none = Lookup(nullptr, nullptr);
    EXPECT_EQ(none.result, &drvGetDriverName);
    EXPECT_EQ(none.after, none.before & ~HandOverWord{0xFFFF});

    // An empty query text asks for the driver name.
    const SLookupResult query = Lookup("", "drvIO");
    EXPECT_EQ(query.result, &drvGetDriverName);
    EXPECT_EQ(query.record.m_serviceName, text);
    EXPECT_EQ(query.after, MarkHandOverWord(query.before, kHandOverStatusNameQuery));
}

TEST_F(DriverServicesTest, FirstCallsFromManyThreadsCreateOneInstance)
{
    CDriverModule::Get().SetFactoryCreator(&CountingCreator);
    auto getObject = Service<FnDrvGetDriverObject>(EDriverService::GetDriverObject);
    auto stopComm = Service<FnDrvStopComm>(EDriverService::StopComm);

    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<IIODriverInstance*> seen(kThreads, nullptr);
    std::vector<std::int16_t> results(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = (i % 2) ? stopComm(0, 0, 0, 0) : getObject(&seen[i]);
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(g_creations.load(), 1);
    IIODriverInstance* first = nullptr;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], 1);
        if (!seen[i]) continue;
        if (!first) first = seen[i];
        EXPECT_EQ(seen[i], first);
        seen[i]->Release();
    }
    EXPECT_NE(first, nullptr);
}

TEST_F(DriverServicesTest, AfterAFailedCreationEveryFlatServiceFailsForGood)
{
    CDriverModule::Get().SetFactoryCreator(&FailingCreator);
    HVALUE value = hvCreate();
    SIORequest request{};
    request.m_version = 3;
    request.m_operation = 5;
    IIODriverInstance* object = reinterpret_cast<IIODriverInstance*>(1);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(Service<FnDrvStartComm>(EDriverService::StartComm)(0, 0, 0, 0), -1);
        EXPECT_EQ(Service<FnDrvStopComm>(EDriverService::StopComm)(0, 0, 0, 0), -1);
        EXPECT_EQ(Service<FnDrvIO>(EDriverService::IO)(&request, value), -1);
        EXPECT_EQ(Service<FnDrvGetStatus>(EDriverService::GetStatus)("LOG", value), -1);
        EXPECT_EQ(Service<FnDrvSetStatus>(EDriverService::SetStatus)("LOG", value), -1);
        EXPECT_EQ(Service<FnDrvDriverDialog>(EDriverService::DriverDialog)(nullptr), -1);
        EXPECT_EQ(Service<FnDrvGetDriverObject>(EDriverService::GetDriverObject)(&object), -1);
        EXPECT_EQ(object, nullptr);
        Service<FnDrvSetSettingsHandle>(EDriverService::SetSettingsHandle)(value); // does nothing
        EXPECT_EQ(Service<FnDrvGetCaps>(EDriverService::GetCaps)(), 63u);
        EXPECT_STREQ(Service<FnDrvGetDriverName>(EDriverService::GetDriverName)(), drvGetDriverName());
    }
    EXPECT_EQ(g_creations.load(), 1) << "a failed creation is not retried";
    hvRelease(value);
}

TEST_F(DriverServicesTest, StopBeforeStartSucceeds)
{
    EXPECT_EQ(Service<FnDrvStopComm>(EDriverService::StopComm)(0, 0, 0, 0), 1);
    // Without a protocol in the kit, a start fails and leaves the driver stopped.
    EXPECT_EQ(Service<FnDrvStartComm>(EDriverService::StartComm)(0, 0, 0, 0), -1);
    SIORequest request{};
    request.m_version = 3;
    request.m_operation = 5;
    request.m_n1 = -1;
    request.m_n4 = 4;
    HVALUE value = hvCreate();
    EXPECT_EQ(Service<FnDrvIO>(EDriverService::IO)(&request, value), -1);
    hvRelease(value);
}

TEST_F(DriverServicesTest, CreatedInstancesAreIndependentOfEachOtherAndOfTheProcessInstance)
{
    auto create = Service<FnDrvCreateDriverInstance>(EDriverService::CreateDriverInstance);
    IIODriverInstance* a = nullptr;
    IIODriverInstance* b = nullptr;
    ASSERT_EQ(create(nullptr, &a), 1);
    ASSERT_EQ(create(nullptr, &b), 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, b);
    EXPECT_EQ(create(nullptr, nullptr), -1);

    IIODriverInstance* process = nullptr;
    ASSERT_EQ(Service<FnDrvGetDriverObject>(EDriverService::GetDriverObject)(&process), 1);
    EXPECT_NE(process, a);
    EXPECT_NE(process, b);
    EXPECT_EQ(Service<FnDrvGetDriverObject>(EDriverService::GetDriverObject)(nullptr), -1);

    // Settings given to one instance are not seen by the other.
    HVALUE settings = hvCreate();
    ASSERT_TRUE(hvSetI32(settings, 0)); // no settings value: the defaults are written back
    EXPECT_EQ(a->SetSettingsHandle(settings), S_OK);
    EXPECT_GT(static_cast<CIOFactory*>(a)->GetConfig().GetCount(), 0u);
    EXPECT_EQ(static_cast<CIOFactory*>(b)->GetConfig().GetCount(), 0u);
    EXPECT_EQ(static_cast<CIOFactory*>(process)->GetConfig().GetCount(), 0u);
    EXPECT_NE(static_cast<CIOFactory*>(a)->GetGlobals(), static_cast<CIOFactory*>(b)->GetGlobals());

    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(b->Release(), 0u);
    process->Release();
    hvRelease(settings);
}

TEST_F(DriverServicesTest, ServicesResultsAreOneOrMinusOne)
{
    // drvStopComm on a stopped instance returns S_FALSE from the instance: still success, 1.
    EXPECT_EQ(Service<FnDrvStopComm>(EDriverService::StopComm)(1, 2, 3, 4), 1);
    HVALUE value = hvCreate();
    EXPECT_EQ(Service<FnDrvGetStatus>(EDriverService::GetStatus)(nullptr, value), -1);
    EXPECT_EQ(Service<FnDrvIO>(EDriverService::IO)(nullptr, value), -1);
    hvRelease(value);
}

} // namespace
