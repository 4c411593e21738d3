// The driver services through the real libpelorin.so, loaded by the host program's library the
// way the SCADA host loads the driver.
#include "host/CDriverLibrary.h"
#include "kit/DriverServices.h"
#include "kit/IIODriverInstance.h"
#include "morvel/morvel.h"
#include "tests/support/RunTogether.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The defined dynamic symbols of a shared library, as nm -D lists them.
std::set<std::string> DynamicSymbols(const std::string& path, std::string& error)
{
    std::set<std::string> names;
    // The redirection puts nm's error output into the same pipe, so its messages are read here as
    // well and do not go to the terminal.
    const std::string command = "nm -D --defined-only '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        error = "cannot run nm";
        return names;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A defined symbol has three fields: "0000000000001139 T EnumServices" gives the name
        // EnumServices. A line with fewer fields is no symbol and is added to the error text.
        if (fields >> address >> type >> name) {
            names.insert(name);
        } else {
            error += line;
        }
    }
    // pclose waits for the command and returns its exit status. A failed run therefore leaves an
    // error text even when the lines it printed could be split into three fields.
    if (::pclose(pipe) != 0) error += "nm failed";
    return names;
}

class DriverServicesIntegrationTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test calls into a
        // library that did not load.
        ASSERT_TRUE(m_driver.Load(PELORIN_DRIVER_PATH, error)) << error;
    }

    CDriverLibrary m_driver;
};

// A plain TEST, because nm reads the library's file and nothing needs to be loaded. The sets are
// compared for equality, so an extra visible symbol fails the test just as a missing one does.
TEST(DriverExports, ExactlyTheFiveNamesAreExported)
{
    std::string error;
    const std::set<std::string> names = DynamicSymbols(PELORIN_DRIVER_PATH, error);
    ASSERT_TRUE(error.empty()) << error;
    const std::set<std::string> expected = {"EnumServices", "drvGetDriverName", "TalvikLibGetVersion",
                                            "TalvikLibGetVersionFull", "TalvikLib_v2_0_39"};
    EXPECT_EQ(names, expected);
}

TEST_F(DriverServicesIntegrationTest, ResolvesAllElevenServicesAndTheNameAndCaps)
{
    for (int i = 0; i < kDriverServiceCount; ++i) {
        SCOPED_TRACE(kDriverServiceNames[i]);
        EXPECT_NE(m_driver.ServiceEntry(static_cast<EDriverService>(i)), nullptr);
    }
    EXPECT_STREQ(m_driver.GetDriverName(), "Driver Pelorin v2.22.54 (TalvikLib v2.0.39)");
    EXPECT_EQ(m_driver.GetCaps(), 63u);
    EXPECT_EQ(m_driver.KitVersion(), 0x200u);
    // The full number shifted right by 16 bits is 0x200, the short version above, and its low part
    // 0x27 is the 39 of v2.0.39.
    EXPECT_EQ(m_driver.KitVersionFull(), 0x2000027u);
    EXPECT_EQ(m_driver.KitVersionAlias(), 0x200u);
}

TEST_F(DriverServicesIntegrationTest, HandshakeCases)
{
    // Any case finds the service.
    const CDriverLibrary::SLookup upper = m_driver.Lookup("DRVIO");
    ASSERT_TRUE(upper.found);
    EXPECT_EQ(upper.entry, m_driver.ServiceEntry(EDriverService::IO));
    const CDriverLibrary::SLookup self = m_driver.Lookup("enumSERVICES");
    ASSERT_TRUE(self.found);

    // An unknown name: the drvGetDriverName entry point, an empty query text, the marker.
    const CDriverLibrary::SLookup unknown = m_driver.Lookup("drvNoSuchService");
    EXPECT_FALSE(unknown.found);
    ASSERT_NE(unknown.queryText, nullptr);
    EXPECT_STREQ(unknown.queryText, "");
    EXPECT_EQ(unknown.after, kHandOverMarker);
    ASSERT_NE(unknown.result, nullptr);
    // Calling the returned pointer shows that it really is the driver-name function: it must give
    // the same text.
    EXPECT_STREQ(unknown.result(), m_driver.GetDriverName());

    // A null service name with a query text is no match either.
    const CDriverLibrary::SLookup nullName = m_driver.Lookup(nullptr, "?");
    EXPECT_FALSE(nullName.found);
    EXPECT_EQ(nullName.after, kHandOverMarker);

    // No record at all.
    EXPECT_EQ(m_driver.EnumServicesExport()(nullptr), nullptr);

    // The services still resolve after the special lookups.
    const CDriverLibrary::SLookup again = m_driver.Lookup("drvGetCaps");
    ASSERT_TRUE(again.found);
    // A lookup gives an untyped address. The cast has to name the service's own function type,
    // since nothing checks it.
    EXPECT_EQ(reinterpret_cast<FnDrvGetCaps>(again.entry)(), 63u);
}

TEST_F(DriverServicesIntegrationTest, SimultaneousFirstCallsShareOneProcessInstance)
{
    constexpr int kThreads = 8;
    std::vector<IIODriverInstance*> seen(kThreads, nullptr);
    std::vector<std::int16_t> results(kThreads, 0);
    // Both vectors have their full size before the threads start and each thread writes only its
    // own element, so no lock is needed.
    platform::test::RunTogether(kThreads, [&](int i) { results[i] = m_driver.GetDriverObject(&seen[i]); });
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], 1);
        EXPECT_EQ(seen[i], seen[0]);
    }
    ASSERT_NE(seen[0], nullptr);
    EXPECT_STREQ(seen[0]->GetDriverName(), m_driver.GetDriverName());
    // Each call handed out a reference of its own, although the pointers are equal, so the one
    // instance is released eight times.
    for (IIODriverInstance* instance : seen) instance->Release();
}

TEST_F(DriverServicesIntegrationTest, StopBeforeStartGivesOneAndStartWithoutSettingsRunsOffline)
{
    // The instance answers a stop with nothing running with S_FALSE, which is a success code, so
    // the service reports 1.
    EXPECT_EQ(m_driver.StopComm(0, 0, 0, 0), 1);
    // The protocol host of the default role; without "IO.Type" it stays offline.
    EXPECT_EQ(m_driver.StartComm(0, 0, 0, 0), 1);
    EXPECT_EQ(m_driver.StopComm(0, 0, 0, 0), 1);

    SIORequest request{};
    request.m_version = 3;
    request.m_operation = 5;
    request.m_size = 1;
    request.m_blockSize = 1;
    request.m_n1 = -1;
    request.m_n4 = 4;
    HVALUE value = hvCreate();
    EXPECT_EQ(m_driver.IO(&request, value), -1) << "not started";
    EXPECT_EQ(m_driver.GetStatus("LOG", value), -1);
    hvRelease(value);
}

TEST_F(DriverServicesIntegrationTest, CreatedInstancesAreIndependentWithSeparateSettings)
{
    IIODriverInstance* a = nullptr;
    IIODriverInstance* b = nullptr;
    ASSERT_EQ(m_driver.CreateDriverInstance(nullptr, &a), 1);
    ASSERT_EQ(m_driver.CreateDriverInstance(nullptr, &b), 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Without a place to store the new instance the call fails.
    EXPECT_EQ(m_driver.CreateDriverInstance(nullptr, nullptr), -1);

    // A value that is no settings value comes back holding the defaults.
    HVALUE first = hvCreate();
    HVALUE second = hvCreate();
    ASSERT_TRUE(hvSetI32(first, 1));
    ASSERT_TRUE(hvSetI32(second, 2));
    EXPECT_EQ(a->SetSettingsHandle(first), S_OK);
    EXPECT_TRUE(hvIsArray(first));
    // Kept to show further down that writing the defaults into the second value leaves the first
    // one as it was.
    const std::uint32_t countA = hvGetCount(first);
    EXPECT_GT(countA, 1u);
    EXPECT_FALSE(hvIsArray(second)) << "the other instance's value is not touched";

    EXPECT_EQ(b->SetSettingsHandle(second), S_OK);
    EXPECT_TRUE(hvIsArray(second));
    EXPECT_EQ(hvGetCount(first), countA);

    // Releasing one leaves the other working.
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(b->GetCaps(), 63u);
    // This call goes to the instance itself and shows its plain HRESULT. The flat drvStopComm
    // would turn the same S_FALSE into 1.
    EXPECT_EQ(b->StopComm(0, 0, 0, 0), S_FALSE);
    EXPECT_EQ(b->Release(), 0u);
    hvRelease(first);
    hvRelease(second);
}

TEST_F(DriverServicesIntegrationTest, TalvikLibV2039IsTheEntryPointOfTalvikLibGetVersion)
{
    // With RTLD_NOLOAD dlopen finds only a library that is already loaded. Success still adds a
    // reference to it, which the dlclose at the end gives back.
    void* handle = ::dlopen(PELORIN_DRIVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << "loaded by the fixture";
    void* version = ::dlsym(handle, "TalvikLibGetVersion");
    void* alias = ::dlsym(handle, "TalvikLib_v2_0_39");
    EXPECT_NE(version, nullptr);
    EXPECT_EQ(alias, version);
    ::dlclose(handle);
}

// Unloading the library shuts the process-wide instance down and releases it, and with it the
// settings value it held; a library loaded anew starts without an instance.
TEST_F(DriverServicesIntegrationTest, UnloadReleasesTheProcessInstance)
{
    HVALUE settings = hvCreate();
    ASSERT_TRUE(hvSetI32(settings, 0));
    m_driver.SetSettingsHandle(settings);
    EXPECT_TRUE(hvIsArray(settings)) << "the defaults were written back";
    // One reference is the test's own from hvCreate, the other is the instance's.
    EXPECT_EQ(hvGetRefCount(settings), 2u) << "the process-wide instance holds the value";

    m_driver.Unload();
    // Null is the wanted answer here: with RTLD_NOLOAD it means that the library is no longer in
    // the process.
    EXPECT_EQ(::dlopen(PELORIN_DRIVER_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library is gone";
    EXPECT_EQ(hvGetRefCount(settings), 1u) << "released at unload";

    std::string error;
    ASSERT_TRUE(m_driver.Load(PELORIN_DRIVER_PATH, error)) << error;
    IIODriverInstance* instance = nullptr;
    ASSERT_EQ(m_driver.GetDriverObject(&instance), 1);
    EXPECT_EQ(hvGetRefCount(settings), 1u) << "the new instance has not seen the value";
    instance->Release();
    hvRelease(settings);
}

} // namespace
