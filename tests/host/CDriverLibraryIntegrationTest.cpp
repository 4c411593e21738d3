// The EnumServices handshake through the real driver.
#include "host/CDriverLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

// Gives each test its own freshly loaded library object. A failed ASSERT in SetUp makes googletest
// skip the test body, so no test calls into a driver that did not load.
struct SLoadedDriver : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(library.Load(PELORIN_DRIVER_PATH, error)) << error; }
    CDriverLibrary library;
    std::string error;
};

// Being found is not enough: each spelling must give the same address that ServiceEntry holds for
// the service, so a match on the wrong name fails too.
TEST_F(SLoadedDriver, NamesCompareWithoutCase)
{
    const std::pair<const char*, EDriverService> cases[] = {
        {"DRVIO", EDriverService::IO},
        {"drvio", EDriverService::IO},
        {"DrvGetCaps", EDriverService::GetCaps},
        {"DRVCREATEDRIVERINSTANCE", EDriverService::CreateDriverInstance},
    };
    for (const auto& [name, service] : cases) {
        SCOPED_TRACE(name);
        const CDriverLibrary::SLookup lookup = library.Lookup(name);
        ASSERT_TRUE(lookup.found);
        EXPECT_EQ(lookup.entry, library.ServiceEntry(service));
    }
    // The handshake function can be looked up by its own name as well. Its address is compared
    // with the export itself, not with a ServiceEntry.
    const CDriverLibrary::SLookup self = library.Lookup("enumservices");
    ASSERT_TRUE(self.found);
    EXPECT_EQ(self.entry, reinterpret_cast<void*>(library.EnumServicesExport()));
}

TEST_F(SLoadedDriver, UnknownNameGivesTheMarkerAndAnEmptyQuery)
{
    const CDriverLibrary::SLookup lookup = library.Lookup("drvNoSuchService");
    EXPECT_FALSE(lookup.found);
    ASSERT_NE(lookup.queryText, nullptr);
    EXPECT_STREQ(lookup.queryText, "");
    EXPECT_EQ(lookup.after, kHandOverMarker);
    // A miss still hands back a function that can be called, so the null check must stop the test
    // before the call below.
    ASSERT_NE(lookup.result, nullptr);
    EXPECT_STREQ(lookup.result(), library.GetDriverName()); // the drvGetDriverName entry point
    // The handshake still works after a miss.
    EXPECT_TRUE(library.Lookup("drvIO").found);
}

// Calls the export directly with hand-made records, without Lookup in between, to pin down what
// the driver does with a null record and with null fields.
TEST_F(SLoadedDriver, SpecialLookups)
{
    FnEnumServices enumServices = library.EnumServicesExport();
    EXPECT_EQ(enumServices(nullptr), nullptr); // no record

    SServiceLookup both{nullptr, nullptr};
    FnDrvGetDriverName result = enumServices(&both);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result(), library.GetDriverName());

    SServiceLookup nameQuery{"", "drvIO"};
    result = enumServices(&nameQuery);
    ASSERT_NE(result, nullptr);
    // Both sides are char pointers, so EXPECT_EQ compares addresses: the record must hold the very
    // pointer that GetDriverName returns, not an equal text.
    EXPECT_EQ(nameQuery.m_serviceName, library.GetDriverName()); // the name is replaced by the driver name

    // A query text with no service name is no match, and nothing is dereferenced.
    const CDriverLibrary::SLookup noName = library.Lookup(nullptr, "?");
    EXPECT_FALSE(noName.found);
    EXPECT_NE(noName.result, nullptr);
    // An ordinary lookup must still work after the special ones, so none of them may leave the
    // handshake in a state that spoils the next call.
    EXPECT_TRUE(library.Lookup("drvGetCaps").found);
}

// Covers two ways to fail: a file that is not there, and a library that loads but lacks
// EnumServices. Both attempts use one object, so a refused Load must leave it unloaded and fit for
// another try.
TEST(CDriverLibraryIntegrationTest, RefusesWhatIsNoDriver)
{
    CDriverLibrary library;
    std::string error;
    EXPECT_FALSE(library.Load("/nonexistent/libpelorin.so", error));
    EXPECT_NE(error.find("cannot load /nonexistent/libpelorin.so"), std::string::npos) << error;
    EXPECT_FALSE(library.IsLoaded());
    // The value library is a shared library without the driver's exports.
    const std::string morvel = std::string(PELORIN_BINARY_DIR) + "/lib/libmorvel.so";
    EXPECT_FALSE(library.Load(morvel, error));
    EXPECT_NE(error.find("the export EnumServices is missing"), std::string::npos) << error;
    EXPECT_FALSE(library.IsLoaded());
}

// GetCaps is called in every round because it goes through the driver: an entry point left over
// from the round before would show here, while IsLoaded alone would not tell.
TEST(CDriverLibraryIntegrationTest, LoadsAgainAfterUnload)
{
    CDriverLibrary library;
    std::string error;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(library.Load(PELORIN_DRIVER_PATH, error)) << error;
        EXPECT_EQ(library.GetCaps(), 63u);
        library.Unload();
        EXPECT_FALSE(library.IsLoaded());
    }
}

// The hand-over word is one per loaded library, not one per CDriverLibrary: two hosts of the same
// driver in one process (two sessions, two test fixtures) must not interleave their lookups.
TEST(CDriverLibraryIntegrationTest, LookupsOfTwoLibraryObjectsOfOneDriverDoNotInterleave)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    // All objects are built and loaded before the first thread starts, and each thread uses only
    // the one at its own index. What the threads share is the driver behind them.
    std::vector<CDriverLibrary> libraries(kThreads);
    for (CDriverLibrary& library : libraries) {
        std::string error;
        ASSERT_TRUE(library.Load(PELORIN_DRIVER_PATH, error)) << error;
    }
    std::atomic<int> misses {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const CDriverLibrary& library = libraries[static_cast<std::size_t>(t)];
            for (int i = 0; i < kRounds; ++i) {
                // The offset t makes the threads ask for different services in the same round: in
                // round 0 thread 0 takes service 0 and thread 3 takes 3 % kDriverServiceCount. An
                // answer that belongs to another thread then shows as a wrong entry.
                const EDriverService service = static_cast<EDriverService>((i + t) % kDriverServiceCount);
                const CDriverLibrary::SLookup lookup = library.Lookup(kDriverServiceNames[static_cast<int>(service)]);
                if (!lookup.found || lookup.entry != library.ServiceEntry(service)) misses.fetch_add(1);
            }
        });
    }
    // Joining comes before the count is read, so all 8000 lookups (4 x 2000) are in it, and before
    // the vectors go away, since destroying a running std::thread ends the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(misses.load(), 0);
}

// A bare file name is the file in the current directory, not a library of that name somewhere on the
// library paths.
TEST(CDriverLibraryIntegrationTest, ABareNameIsTheFileInTheCurrentDirectory)
{
    // mkdtemp replaces the six X in place, so this has to be a writable array and not a pointer to
    // a literal.
    char dir[] = "/tmp/pelorin-driver-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string copy = std::string(dir) + "/libpelorin-copy.so";
    {
        // The inner block closes both streams, so the copy is completely written before Load opens
        // it.
        std::ifstream in(PELORIN_DRIVER_PATH, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    // The current directory belongs to the whole process. From here to the chdir back, results are
    // only stored and not asserted, because an ASSERT that returned early would leave later tests
    // in the temporary directory.
    ASSERT_EQ(::chdir(dir), 0);
    CDriverLibrary library;
    std::string error;
    const bool loaded = library.Load("libpelorin-copy.so", error);
    // The absent name has to be tried while the directory is still current. A second object is
    // used so that the first one keeps its loaded copy.
    const std::string missingError = [&] {
        std::string e;
        CDriverLibrary other;
        other.Load("libpelorin-absent.so", e);
        return e;
    }();
    EXPECT_EQ(::chdir(previous), 0);
    EXPECT_TRUE(loaded) << error;
    if (loaded) {
        EXPECT_EQ(library.GetCaps(), 63u);
    }
    EXPECT_NE(missingError.find("cannot load libpelorin-absent.so"), std::string::npos) << missingError;
    library.Unload();
    ::unlink(copy.c_str());
    ::rmdir(dir);
}

} // namespace
