// The real setting's text and value under a host locale with a decimal comma: "%g" keeps its '.'.

#include "iec/CDoubleProp.h"

#include "iec/SIECPropertyTable.h"
#include "kit/CConfigData.h"
#include "tests/support/CValueHolder.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace {

// Switches the process to a locale with a decimal comma, as a host may do: an installed one when there
// is one, else pt_BR compiled into a temporary directory with localedef (LOCPATH).
class CDoublePropIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"pt_BR.UTF-8", "pt_BR.utf8", "de_DE.UTF-8", "de_DE.utf8"}) {
            if (::setlocale(LC_ALL, name) != nullptr && HasDecimalComma()) return;
        }
        char pattern[] = "/tmp/pelorin-locale-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) Unavailable("no temporary directory");
        m_directory = pattern;
        const std::string target = m_directory + "/pt_BR.UTF-8";
        const char* argv[] = {"localedef", "-i", "pt_BR", "-f", "UTF-8", target.c_str(), nullptr};
        pid_t child = 0;
        int status = -1;
        if (::posix_spawnp(&child, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
            ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            Unavailable("no decimal-comma locale installed and localedef could not build one");
            return;
        }
        ::setenv("LOCPATH", m_directory.c_str(), 1);
        if (::setlocale(LC_ALL, "pt_BR.UTF-8") == nullptr || !HasDecimalComma()) {
            Unavailable("the locale built by localedef did not load");
        }
    }

    void TearDown() override
    {
        ::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
        if (!m_directory.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_directory, ignored);
        }
    }

    // Outside CI a missing locale skips the test; in CI it fails.
    void Unavailable(const char* why)
    {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") {
            FAIL() << why;
        } else {
            GTEST_SKIP() << why;
        }
    }

    static bool HasDecimalComma() { return std::string(::localeconv()->decimal_point) == ","; }

    std::string m_directory;
};

TEST_F(CDoublePropIntegrationTest, TextIgnoresTheDecimalComma)
{
    char raw[32];
    std::snprintf(raw, sizeof raw, "%g", 0.5);
    ASSERT_STREQ(raw, "0,5") << "the C library follows the locale";

    const CDoubleProp& prop = SIECPropertyTable::Get().AnalogDeadband;
    CConfigData store(nullptr);
    EXPECT_EQ(prop.Text(store), "0");
    struct SCase {
        double value;
        const char* text;
    };
    const SCase cases[] = {{0.5, "0.5"}, {2.25, "2.25"}, {1234567.0, "1.23457e+06"}, {-0.001, "-0.001"}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(prop.WriteDouble(c.value, store));
        EXPECT_EQ(prop.Text(store), c.text);
        EXPECT_DOUBLE_EQ(prop.GetDouble(store), c.value);
    }

    // A text in the settings reads with '.', whatever the locale.
    ASSERT_TRUE(store.SetString(prop.GetKey(), "1.5"));
    EXPECT_DOUBLE_EQ(prop.GetDouble(store), 1.5);
    CValueHolder value;
    ASSERT_EQ(prop.GetValue(store, value, -1), S_OK);
    EXPECT_DOUBLE_EQ(value.R64(), 1.5);
}

} // namespace
