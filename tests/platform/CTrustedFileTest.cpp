/*
 * Checks a reader that accepts a file only after looking at its kind, owner, mode and size, and
 * that explains each refusal in words. The rule on owner and mode is tested first as a pure
 * function with made-up values, which needs no special user or files. The fixture then reads real
 * files in a test folder and checks the result, the text, the reason and the finished message
 * together.
 */
#include "platform/CTrustedFile.h"

#include "tests/support/CTestFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {

using EResult = CTrustedFile::EResult;

TEST(CTrustedFileTest, TrustRuleByOwnerAndMode)
{
    struct SCase {
        const char* what;
        uid_t owner;
        mode_t mode;
        const char* reason;  // empty: trusted
    };
    // A made-up user number passed in as the current user, so the table gives the same results
    // whoever runs the test.
    constexpr uid_t kMe = 1234;
    const SCase cases[] = {
        {"root, 0644", 0, S_IFREG | 0644, ""},
        {"root, 0600", 0, S_IFREG | 0600, ""},
        {"me, 0644", kMe, S_IFREG | 0644, ""},
        {"me, 0400", kMe, S_IFREG | 0400, ""},
        {"someone else, 0644", 999, S_IFREG | 0644, "it is owned by user 999, neither root nor the driver's user 1234"},
        {"root, group-writable 0664", 0, S_IFREG | 0664, "it is writable by its group (mode 0664)"},
        {"root, world-writable 0646", 0, S_IFREG | 0646, "it is writable by others (mode 0646)"},
        {"me, world-writable 0666", kMe, S_IFREG | 0666, "it is writable by others (mode 0666)"},
        {"root, 0620 (group write only)", 0, S_IFREG | 0620, "it is writable by its group (mode 0620)"},
        {"a directory owned by root", 0, S_IFDIR | 0755, "it is not a regular file"},
        {"a FIFO owned by root", 0, S_IFIFO | 0644, "it is not a regular file"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Old text shows that the call replaces the reason, and empties it when the file is
        // accepted.
        std::string reason = "old";
        // The expected verdict follows from the table: an empty reason means accepted. Where group
        // and others may both write, as with 0666, the reason names the others.
        EXPECT_EQ(CTrustedFile::IsTrusted(c.owner, c.mode, kMe, reason), *c.reason == '\0');
        EXPECT_EQ(reason, c.reason);
    }
}

class CTrustedFileReadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_file.Path().empty()); }
    void Write(const std::string& text, mode_t mode) { ASSERT_TRUE(m_file.Write(text, mode)); }

    CTestFile m_file{"trusted", "file.conf"};
    // These two refer into m_file, so they must be declared after it; members are initialised in
    // the order of their declaration.
    const std::string& m_dir = m_file.Folder();
    const std::string& m_path = m_file.Path();
};

TEST_F(CTrustedFileReadTest, ATrustedFileIsReadWhole)
{
    std::string text;
    // 18 octets times 2000 gives 36000 in all.
    for (int i = 0; i < 2000; ++i) text += "COM1 = /dev/ttyS0\n";  // more than one read's chunk
    Write(text, 0644);
    CTrustedFile file;
    // The limit equals the size of the file exactly, which is still allowed.
    ASSERT_EQ(file.Read(m_path, {text.size()}), EResult::Read) << file.Reason();
    EXPECT_EQ(file.Text(), text);
    EXPECT_TRUE(file.Reason().empty());
    EXPECT_TRUE(file.Message("port map").empty());
    EXPECT_EQ(file.TakeText(), text);
}

TEST_F(CTrustedFileReadTest, EachRefusalSaysWhy)
{
    Write("abc", 0666);
    CTrustedFile file;
    // The same object is used for several reads, so each one must replace the result, text and
    // reason of the one before.
    EXPECT_EQ(file.Read(m_path, {64}), EResult::Refused);
    EXPECT_EQ(file.Message("registry file"), "registry file '" + m_path + "' ignored: it is writable by others (mode 0666)");
    EXPECT_TRUE(file.Text().empty());

    // Without the owner check the same file is read: the host program's own files.
    EXPECT_EQ(file.Read(m_path, {64, false}), EResult::Read);
    EXPECT_EQ(file.Text(), "abc");

    // One octet over the limit of 64 is refused, and the same file passes with a limit of 65. Mode
    // 0600 keeps the permission rule out of the way.
    Write(std::string(65, 'x'), 0600);
    EXPECT_EQ(file.Read(m_path, {64}), EResult::Refused);
    EXPECT_EQ(file.Reason(), "it is larger than 64 octets");
    EXPECT_EQ(file.Read(m_path, {65}), EResult::Read);
}

TEST_F(CTrustedFileReadTest, OnlyARegularFileIsRead)
{
    struct SCase {
        const char* what;
        std::string path;
    };
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    const SCase cases[] = {
        {"a FIFO with no writer (it must not block)", m_path},
        {"a folder", m_dir},
        {"an endless device", "/dev/zero"},
        {"a device", "/dev/null"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaving out the owner check does not lift the rule on the kind of file, so both settings
        // must refuse.
        for (bool administrator : {true, false}) {
            CTrustedFile file;
            EXPECT_EQ(file.Read(c.path, {1024, administrator}), EResult::Refused);
            EXPECT_EQ(file.Reason(), "it is not a regular file");
        }
    }
}

TEST_F(CTrustedFileReadTest, MissingAndUnreadableFilesAreTold)
{
    CTrustedFile file;
    // The fixture only prepares the path; no file exists there until Write is called.
    EXPECT_EQ(file.Read(m_path, {64}), EResult::Missing);
    EXPECT_EQ(file.Error(), ENOENT);
    EXPECT_EQ(file.Message("port map"), "port map '" + m_path + "' cannot be opened (No such file or directory)");
    // A missing folder on the way counts as a missing file too, not as a failure.
    EXPECT_EQ(file.Read(m_path + "/below", {64}), EResult::Missing);

    Write("abc", 0000);
    if (::geteuid() != 0) {  // root reads a file of mode 0000
        // A file that exists but may not be opened is told apart from a missing one, with the
        // system's error number kept.
        EXPECT_EQ(file.Read(m_path, {64}), EResult::Failed);
        EXPECT_EQ(file.Error(), EACCES);
        EXPECT_NE(file.Reason().find("cannot be opened"), std::string::npos) << file.Reason();
    }
}

}  // namespace
}  // namespace platform
