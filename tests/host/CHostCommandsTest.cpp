// The command interpreter without a driver: splitting, argument errors, scripts.
#include "host/CHostCommands.h"

#include "kit/ReleaseHeldHVALUE.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The members are initialized in the order of their declaration, so commands has to stay last: it
// is built from options and both streams. The library path does not exist, which makes a command
// that needs the driver fail when it is loaded.
struct SCommandsFixture : ::testing::Test {
    std::ostringstream out;
    std::ostringstream err;
    CHostCommands::SOptions options{"/nonexistent/libpelorin.so", "", EInstanceMode::Instance, true};
    CHostCommands commands{options, out, err};
};

TEST(CHostCommandsTest, SplitsAtSemicolonsOutsideQuotes)
{
    // Braces protect a semicolon as quotes do, so {D;1} stays in one piece, and an escaped quote
    // does not end a quoted text. A # outside quotes drops the rest of the line with its
    // semicolons: "status # ; stop is a comment" gives the single command "status". Pieces are
    // trimmed and blank ones dropped, so " ; ;" gives none.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"start; read -1.0.0.2 ;stop", {"start", "read -1.0.0.2", "stop"}},
        {"write IO.Log.Filename \"a;b.log\"; stop", {"write IO.Log.Filename \"a;b.log\"", "stop"}},
        {"read {D;1}'x;y' ; stop", {"read {D;1}'x;y'", "stop"}},
        {"write X \"say \\\"hi;\\\"\"", {"write X \"say \\\"hi;\\\"\""}},
        {"status # ; stop is a comment", {"status"}},
        {"write X \"#1\" # comment", {"write X \"#1\""}},
        {" ; ;", {}},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(CHostCommands::SplitCommands(line), expected);
    }
}

// The result code proves the order. A well-formed command that needs the driver ends in kFailed
// here, because the library cannot be loaded; kUsage therefore means that the arguments were
// refused before that.
TEST_F(SCommandsFixture, ArgumentErrorsComeBeforeTheDriverIsLoaded)
{
    const std::pair<const char*, const char*> cases[] = {
        {"frobnicate", "unknown command 'frobnicate'"},
        {"write IO.TimeoutMs 12x", "value: "},
        {"write IO.TimeoutMs [1, 2", "missing ']'"},
        {"write IO.TimeoutMs [1,,2]", "empty element"},
        {"read {D", "missing '}'"},
        {"read 1.0.0.0[0]", "block size"},
        {"start 70000", "expected a number from 0 to 65535"},
        {"online 2", "expected a number from 0 to 1"},
        {"open sideways", "expected flat or instance"},
        {"run", "expected a script file"},
        // Wrong argument counts are errors, with the command's usage from the table.
        {"start 1 2", "start: expected all four numbers or none (usage: start [A B C D])"},
        {"stop 1 2 3 4 5", "stop: unexpected '5' after the arguments"},
        {"write IO.TimeoutMs", "write: expected a value (usage: write TAG VALUE)"},
        {"write IO.TimeoutMs   ", "write: expected a value"},
        {"setstatus LOG", "setstatus: expected a value (usage: setstatus NAME VALUE)"},
        {"setstatus", "setstatus: expected a name and a value"},
        {"info now", "info: takes no arguments (usage: info)"},
        {"help me", "help: takes no arguments"},
        {"read IO.TimeoutMs IO.WorkOnline", "read: unexpected 'IO.WorkOnline' after the arguments (usage: read TAG)"},
        {"validate -1.0.0.2 x", "unexpected 'x'"},
        {"online 1 1", "online: unexpected '1'"},
        {"open flat now", "open: unexpected 'now'"},
        {"getstatus LOG LOGFILE", "getstatus: unexpected 'LOGFILE'"},
        {"browse texts twice", "browse: unexpected 'twice'"},
        {"advise -1.0.0.2 1 100 7", "advise: unexpected '7'"},
        {"unadvise 1 2", "unadvise: unexpected '2'"},
        {"callbacks 10 1 1", "callbacks: unexpected '1'"},
        {"sleep 1 2", "sleep: unexpected '2'"},
    };
    for (const auto& [line, message] : cases) {
        SCOPED_TRACE(line);
        // The stream is shared by the cases, so it is emptied first; otherwise a message left by
        // an earlier line could satisfy the search.
        err.str("");
        EXPECT_EQ(commands.RunLine(line), CHostCommands::kUsage);
        EXPECT_NE(err.str().find(message), std::string::npos) << err.str();
    }
}

TEST(CHostCommandsTest, HelpAndUsageListEveryCommandOfTheTable)
{
    std::ostringstream help, usage, errors;
    CHostCommands commands({"/nonexistent/libpelorin.so", "", EInstanceMode::Instance, true}, help, errors);
    ASSERT_EQ(commands.RunLine("help"), CHostCommands::kOk);
    CHostCommands::PrintUsage(usage);
    // The usage text has to contain the whole help text unchanged, not just the same commands.
    EXPECT_NE(usage.str().find(help.str()), std::string::npos) << "--help shows the help's list:\n" << usage.str();
    for (const CHostCommands::SCommand& command : CHostCommands::Commands()) {
        SCOPED_TRACE(command.name);
        std::string call = command.name;
        // Commands without arguments have an empty string here, and no second blank may be added
        // for them. For write the text searched below becomes "\n  write TAG VALUE ": the line
        // break and the closing blank keep a longer name or argument list from matching.
        if (*command.arguments) call += std::string(" ") + command.arguments;
        EXPECT_NE(help.str().find("\n  " + call + " "), std::string::npos) << help.str();
        EXPECT_NE(help.str().find(command.help), std::string::npos);
        // Compares addresses: FindCommand returns the table's own entry, so Commands() has to give
        // access to that same table and not to a copy.
        EXPECT_EQ(CHostCommands::FindCommand(command.name), &command);
    }
    EXPECT_EQ(CHostCommands::FindCommand("frobnicate"), nullptr);
}

// Catches a command that was added to the table but not to the dispatch. The interpreter is made
// anew for each name, so that nothing one command leaves behind affects the next.
TEST(CHostCommandsTest, EveryCommandOfTheTableIsDispatched)
{
    for (const CHostCommands::SCommand& command : CHostCommands::Commands()) {
        SCOPED_TRACE(command.name);
        std::ostringstream out, err;
        CHostCommands commands({"/nonexistent/libpelorin.so", "", EInstanceMode::Instance, true}, out, err);
        commands.RunLine(command.name);  // fails for want of a driver or arguments, but is known
        EXPECT_EQ(err.str().find("unknown command"), std::string::npos) << err.str();
    }
}

TEST_F(SCommandsFixture, OnlyARegularScriptFileIsRun)
{
    // mkdtemp replaces the XXXXXX in place, so this has to be a writable array and not a pointer
    // to a literal.
    char dir[] = "/tmp/pelorin-scripts-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, const char*> cases[] = {
        {dir, "not usable: it is not a regular file"},
        {fifo, "not usable: it is not a regular file"},  // no writer: must not block
        {"/dev/zero", "not usable: it is not a regular file"},
        {std::string(dir) + "/missing", "cannot be opened (No such file or directory)"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        err.str("");
        EXPECT_EQ(commands.RunLine("run " + path), CHostCommands::kUsage);
        // Compares the whole error output, so a refused script leaves exactly one line and no
        // further message from the run command.
        EXPECT_EQ(err.str(), "run: script " + path + ": " + message + "\n");
    }
    ::unlink(fifo.c_str());
    ::rmdir(dir);
}

TEST_F(SCommandsFixture, AMissingDriverIsReported)
{
    // info is a correct command, so this is kFailed and not kUsage: the fault lies with the driver
    // and not with the input.
    EXPECT_EQ(commands.RunLine("info"), CHostCommands::kFailed);
    EXPECT_NE(err.str().find("cannot load /nonexistent/libpelorin.so"), std::string::npos) << err.str();
}

TEST_F(SCommandsFixture, ScriptsStopAtTheFirstFailureUnlessMarked)
{
    char path[] = "/tmp/pelorin-script-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        std::ofstream script(path);
        script << "# a script\n"
                  "\n"
                  "help\n"
                  "- frobnicate\n"
                  "sleep 0\n"
                  "frobnicate\n"
                  "help\n";
    }
    // The script returns the code of the command that stopped it, here kUsage for an unknown
    // command.
    EXPECT_EQ(commands.RunScript(path), CHostCommands::kUsage);
    EXPECT_NE(err.str().find(std::string(path) + ":6: the command failed"), std::string::npos) << err.str();
    const std::string o = out.str();
    EXPECT_NE(o.find("> frobnicate\n"), std::string::npos);
    EXPECT_EQ(o.find("> help\n", o.find("> sleep 0")), std::string::npos) << "ran past the failure";
    ::unlink(path);
}

TEST_F(SCommandsFixture, ScriptsCannotRecurseForever)
{
    char path[] = "/tmp/pelorin-script-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        std::ofstream script(path);
        // The script runs itself. A limit on the nesting ends this, and the failure then passes up
        // through the unmarked run lines to the outermost call.
        script << "run " << path << "\n";
    }
    EXPECT_NE(commands.RunScript(path), CHostCommands::kOk);
    EXPECT_NE(err.str().find("too deep"), std::string::npos) << err.str();
    ::unlink(path);
}

TEST(CHostCommandsTest, ErrorTextNamesTheCode)
{
    // Failure codes have the top bit set; they are shown as eight hexadecimal digits, not as
    // negative numbers, with a name or a short text after them.
    EXPECT_EQ(CHostCommands::ErrorText(E_FAIL), "ERROR 0x80004005 (E_FAIL)");
    EXPECT_EQ(CHostCommands::ErrorText(kIOErrNotStarted), "ERROR 0x8004E010 (driver not started)");
}

TEST(CHostCommandsTest, ThePasswordIsSecret)
{
    EXPECT_TRUE(CHostCommands::IsSecret("IEC.Ziv.Password"));
    // Tag names are compared without regard to case, so another spelling must not get the password
    // shown.
    EXPECT_TRUE(CHostCommands::IsSecret("iec.ziv.password"));
    EXPECT_FALSE(CHostCommands::IsSecret("IO.TimeoutMs"));
}

TEST(CHostCommandsTest, ASetOfParametersNamingTheSecretIsSecret)
{
    ReleaseHeldHVALUE plain(hvCreate()), nested(hvCreate()), inner(hvCreate());
    ASSERT_TRUE(hvSetArray(plain.Get(), MORVEL_TYPE_ARRAY_HVAL, 2));
    hvSetAtSTR(plain.Get(), 0, "IO.TimeoutMs");
    hvSetAtU32(plain.Get(), 1, 500);
    EXPECT_FALSE(CHostCommands::MentionsSecret(plain.Get()));
    // The inner array is filled before it is put into the outer one, so the test does not depend
    // on whether hvSetAtHVALUE copies the value or refers to it. The outer array itself names no
    // tag: the secret is found only by descending into the element.
    ASSERT_TRUE(hvSetArray(inner.Get(), MORVEL_TYPE_ARRAY_HVAL, 2));
    hvSetAtSTR(inner.Get(), 0, "iec.ziv.password");
    hvSetAtU32(inner.Get(), 1, 1234);
    ASSERT_TRUE(hvSetArray(nested.Get(), MORVEL_TYPE_ARRAY_HVAL, 1));
    ASSERT_TRUE(hvSetAtHVALUE(nested.Get(), 0, inner.Get()));
    EXPECT_TRUE(CHostCommands::MentionsSecret(nested.Get()));
}

} // namespace
