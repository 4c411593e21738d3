#include "platform/Format.h"
#include "platform/Numbers.h"

#include "platform/CThread.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace platform {
namespace {

// Switches the process to a locale with a decimal comma, as a host may do: an installed one when there
// is one, else pt_BR compiled into a temporary directory with localedef (LOCPATH).
class NumbersLocaleIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"pt_BR.UTF-8", "pt_BR.utf8", "de_DE.UTF-8", "de_DE.utf8"}) {
            if (::setlocale(LC_ALL, name) != nullptr && HasDecimalComma()) {
                return;
            }
        }
        char pattern[] = "/tmp/pelorin-locale-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            GTEST_SKIP() << "no temporary directory";
        }
        m_directory = pattern;
        const std::string target = m_directory + "/pt_BR.UTF-8";
        const char* argv[] = {"localedef", "-i", "pt_BR", "-f", "UTF-8", target.c_str(), nullptr};
        pid_t child = 0;
        int status = -1;
        if (::posix_spawnp(&child, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
            ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            GTEST_SKIP() << "no decimal-comma locale installed and localedef could not build one";
        }
        ::setenv("LOCPATH", m_directory.c_str(), 1);
        if (::setlocale(LC_ALL, "pt_BR.UTF-8") == nullptr || !HasDecimalComma()) {
            GTEST_SKIP() << "the locale built by localedef did not load";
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

    static bool HasDecimalComma() { return std::string(::localeconv()->decimal_point) == ","; }

    std::string m_directory;
};

TEST_F(NumbersLocaleIntegrationTest, DecimalCommaLocaleChangesNoTextOfOurs)
{
    // The C library itself follows the locale now ...
    char raw[32];
    std::snprintf(raw, sizeof(raw), "%.1f", 1.5);
    ASSERT_STREQ(raw, "1,5");

    // ... the platform's formatting and parsing do not.
    EXPECT_EQ(Format("%.1f|%g|%e|%d", 1.5, 0.25, 1000.0, 1000000), "1.5|0.25|1.000000e+03|1000000");
    std::string appended = "v=";
    EXPECT_TRUE(AppendFormat(appended, "%.3f", 2.0));
    EXPECT_EQ(appended, "v=2.000");
    char buffer[16];
    EXPECT_EQ(FormatToBuffer(buffer, sizeof(buffer), "%.2f", 3.25), 4);
    EXPECT_STREQ(buffer, "3.25");
    EXPECT_EQ(FormatDouble(1.5), "1.5");
    EXPECT_EQ(FormatDoubleFixed(-0.125, 2), "-0.12");
    double value = 0;
    EXPECT_TRUE(ParseDouble("1.5", value));
    EXPECT_EQ(value, 1.5);
    EXPECT_FALSE(ParseDouble("1,5", value));

    // The thread's own locale is back after each call.
    std::snprintf(raw, sizeof(raw), "%.1f", 2.5);
    EXPECT_STREQ(raw, "2,5");

    // Other threads format the same way.
    std::string fromThread;
    CThread thread;
    ASSERT_TRUE(thread.Start([&]() -> std::uint32_t {
        fromThread = Format("%.2f", 0.5);
        return 0;
    }));
    ASSERT_TRUE(thread.Join(10000));
    EXPECT_EQ(fromThread, "0.50");
}

}  // namespace
}  // namespace platform
