/*
 * Checks a text file that stands in for registry values, with [key] sections and typed lines of
 * the form name = type:value. The first tests call Parse on literal text. The fixture tests write
 * a file with a chosen mode and call Load, which answers Loaded, Missing or Ignored and gives a
 * reason for Ignored. Parsing and loading both replace what the store held, so after a refusal
 * nothing from an earlier success is left to query.
 */
#include "platform/CRegistryStore.h"

#include "tests/support/CTestFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using platform::CRegistryStore;

// The doubled backslashes are C++ escapes; the key itself has single ones.
constexpr const char* kKey = "Software\\Norvane Software\\Talvik";

TEST(CRegistryStoreTest, ParsesTypedValues)
{
    CRegistryStore store;
    std::string reason;
    // Lines end in CR LF or LF, comments start with # or ;, and blanks around names and values
    // vary. SimulatorPort appears under two keys to show that keys are kept apart.
    ASSERT_TRUE(store.Parse("# simulator redirect\r\n"
                            "[Software\\Norvane Software\\Talvik]\r\n"
                            "EnableTCPSimulation = dword:1\r\n"
                            "  SimulatorPort=dword:0x964  \n"
                            "; another comment\n"
                            "SimulatorIP = string:  127.0.0.1  \n"
                            "Quoted = string:\"  a \\\"b\\\" \\\\ c  \"\n"
                            "[Other]\n"
                            "SimulatorPort = dword:7\n",
                            reason))
        << reason;
    std::uint32_t dword = 0;
    std::string text;
    EXPECT_TRUE(store.QueryDword(kKey, "EnableTCPSimulation", dword));
    EXPECT_EQ(dword, 1u);
    // Keys and names compare without regard to case.
    EXPECT_TRUE(store.QueryDword("software\\norvane software\\TALVIK", "simulatorport", dword));
    // 0x964 is 9 x 256 + 6 x 16 + 4 = 2404, so a dword may be written in hex or in decimal.
    EXPECT_EQ(dword, 2404u);
    EXPECT_TRUE(store.QueryString(kKey, "SimulatorIP", text));
    // Without quotes the blanks around the value are dropped.
    EXPECT_EQ(text, "127.0.0.1");
    EXPECT_TRUE(store.QueryString(kKey, "Quoted", text));
    // Quotes keep the outer blanks, and inside them a backslash escapes a quote or another
    // backslash.
    EXPECT_EQ(text, "  a \"b\" \\ c  ");
    EXPECT_TRUE(store.QueryDword("Other", "SimulatorPort", dword));
    EXPECT_EQ(dword, 7u);
    // A value of another type, or an absent one, is not found (the configured value stays).
    EXPECT_FALSE(store.QueryString(kKey, "SimulatorPort", text));
    EXPECT_FALSE(store.QueryDword(kKey, "SimulatorIP", dword));
    EXPECT_FALSE(store.QueryDword(kKey, "Missing", dword));
    EXPECT_TRUE(store.QueryString(kKey, "SimulatorIP", text, 3));
    EXPECT_EQ(text, "127");
}

TEST(CRegistryStoreTest, LaterValueWins)
{
    CRegistryStore store;
    std::string reason;
    // A and a are the same name, so the second line replaces the first, type included, and one
    // value is left.
    ASSERT_TRUE(store.Parse("[K]\nA = dword:1\na = string:x\n", reason));
    std::string text;
    EXPECT_TRUE(store.QueryString("K", "A", text));
    EXPECT_EQ(text, "x");
    EXPECT_EQ(store.Values().size(), 1u);
}

TEST(CRegistryStoreTest, MalformedLinesRejectTheWholeFile)
{
    struct SCase {
        const char* text;
        const char* reason;
    };
    const SCase cases[] = {
        {"A = dword:1\n", "line 1: a value before the first [key]"},
        {"[K]\nA dword:1\n", "line 2: expected name = type:value"},
        {"[K]\n = dword:1\n", "line 2: a value without a name"},
        {"[K]\nA = dword:4294967296\n", "line 2: a dword must be a number from 0 to 4294967295"},
        {"[K]\nA = dword:-1\n", "line 2: a dword must be a number from 0 to 4294967295"},
        {"[K]\nA = dword:12x\n", "line 2: a dword must be a number from 0 to 4294967295"},
        {"[K]\nA = qword:1\n", "line 2: the type must be dword: or string:"},
        {"[K]\n\nA = string:\"open\n", "line 3: a badly quoted string"},
        {"[K]\nA = string:\"x\" y\n", "line 2: a badly quoted string"},
        {"[K\nA = dword:1\n", "line 1: a key must be written as [name]"},
        {"[ ]\n", "line 1: a key must be written as [name]"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        CRegistryStore store;
        std::string reason;
        // A good text is parsed first. The empty store after the bad one then proves that the
        // failed Parse also drops what was there before.
        ASSERT_TRUE(store.Parse("[K]\nGood = dword:5\n", reason));
        EXPECT_FALSE(store.Parse(c.text, reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_TRUE(store.Values().empty());
    }
}

// Gives each test its own file path. Nothing exists at that path until the test calls Write, which
// the tests for a missing file and for a directory depend on.
class CRegistryStoreFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_file.Path().empty()); }
    void Write(const std::string& text, mode_t mode) { ASSERT_TRUE(m_file.Write(text, mode)); }

    CTestFile m_file{"registry", "registry.conf"};
    // Bound to the path inside m_file, so it must be declared after m_file, as members are
    // initialised in the order of their declaration.
    const std::string& m_path = m_file.Path();
};

TEST_F(CRegistryStoreFileTest, TrustedFileIsLoadedAndReadAnewEachTime)
{
    Write("[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = dword:1\n", 0644);
    CRegistryStore store;
    std::string reason;
    ASSERT_EQ(store.Load(m_path, reason), CRegistryStore::ELoad::Loaded) << reason;
    std::uint32_t enabled = 0;
    EXPECT_TRUE(store.QueryDword(kKey, "EnableTCPSimulation", enabled));
    EXPECT_EQ(enabled, 1u);

    // The same store loads the changed file: the value goes from 1 to 0, so nothing is remembered
    // from the first load. Both modes, 0644 and 0600, are accepted because neither lets others
    // write.
    Write("[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = dword:0\n", 0600);
    ASSERT_EQ(store.Load(m_path, reason), CRegistryStore::ELoad::Loaded) << reason;
    EXPECT_TRUE(store.QueryDword(kKey, "EnableTCPSimulation", enabled));
    EXPECT_EQ(enabled, 0u);
}

TEST_F(CRegistryStoreFileTest, WritableByOthersIsIgnoredWithAReason)
{
    Write("[Software\\Norvane Software\\Talvik]\nEnableTCPSimulation = dword:1\n", 0666);
    CRegistryStore store;
    std::string reason;
    EXPECT_EQ(store.Load(m_path, reason), CRegistryStore::ELoad::Ignored);
    // The mode is given in octal, and the reason names the file so that it can stand alone in a
    // log.
    EXPECT_EQ(reason, "registry file '" + m_path + "' ignored: it is writable by others (mode 0666)");
    EXPECT_TRUE(store.Values().empty());
}

TEST_F(CRegistryStoreFileTest, FileOfAnotherUserIsIgnored)
{
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    Write("[K]\nA = dword:3\n", 0644);
    // Mode 0644 would pass the check on writing, which leaves the foreign owner as the cause of
    // the refusal.
    ASSERT_EQ(::chown(m_path.c_str(), 65534, 65534), 0);
    CRegistryStore store;
    std::string reason;
    EXPECT_EQ(store.Load(m_path, reason), CRegistryStore::ELoad::Ignored);
    EXPECT_NE(reason.find("owned by user 65534"), std::string::npos) << reason;
}

TEST_F(CRegistryStoreFileTest, MissingFileHoldsNothingAndSaysNothing)
{
    CRegistryStore store;
    // Starts with text in it to show that Load clears the reason when the file is missing.
    std::string reason = "old";
    EXPECT_EQ(store.Load(m_path, reason), CRegistryStore::ELoad::Missing);
    EXPECT_TRUE(reason.empty());
    EXPECT_TRUE(store.Values().empty());
}

TEST_F(CRegistryStoreFileTest, DirectoryInPlaceOfTheFileIsIgnored)
{
    ASSERT_EQ(::mkdir(m_path.c_str(), 0755), 0);
    CRegistryStore store;
    std::string reason;
    EXPECT_EQ(store.Load(m_path, reason), CRegistryStore::ELoad::Ignored);
    EXPECT_EQ(reason, "registry file '" + m_path + "' ignored: it is not a regular file");
    ::rmdir(m_path.c_str());
}

TEST_F(CRegistryStoreFileTest, OversizedOrMalformedFileIsIgnored)
{
    // The filler is one long comment line, so the size alone is at fault: 4 + 65536 + 1 = 65541
    // octets, 5 over the limit.
    Write("[K]\n" + std::string(CRegistryStore::kMaxFileSize, '#') + "\n", 0644);
    CRegistryStore store;
    std::string reason;
    EXPECT_EQ(store.Load(m_path, reason), CRegistryStore::ELoad::Ignored);
    EXPECT_NE(reason.find("larger than 65536 octets"), std::string::npos) << reason;

    Write("[K]\nA = dword:x\n", 0644);
    EXPECT_EQ(store.Load(m_path, reason), CRegistryStore::ELoad::Ignored);
    // Load puts the path in front of the reason that Parse gives, line number included.
    EXPECT_EQ(reason, "registry file '" + m_path + "' ignored: line 2: a dword must be a number from 0 to 4294967295");
}

TEST_F(CRegistryStoreFileTest, EnvironmentVariableChoosesTheFile)
{
    const char* old = std::getenv(CRegistryStore::kPathVariable);
    const std::string saved = old ? old : "";
    ::setenv(CRegistryStore::kPathVariable, m_path.c_str(), 1);
    EXPECT_EQ(CRegistryStore::DefaultPath(), m_path);
    Write("[K]\nA = dword:3\n", 0644);
    CRegistryStore store;
    std::string reason;
    // Load without a path reads the file that DefaultPath names, here the one from the variable.
    EXPECT_EQ(store.Load(reason), CRegistryStore::ELoad::Loaded) << reason;
    ::setenv(CRegistryStore::kPathVariable, "", 1);
    // An empty variable falls back to the built-in path, just as an unset one would.
    EXPECT_EQ(CRegistryStore::DefaultPath(), CRegistryStore::kDefaultPath);
    // The saved copy is empty both for an unset and for an empty variable, so the pointer, tested
    // for null and not read, decides between setting and unsetting.
    if (old) {
        ::setenv(CRegistryStore::kPathVariable, saved.c_str(), 1);
    } else {
        ::unsetenv(CRegistryStore::kPathVariable);
    }
}

}  // namespace
