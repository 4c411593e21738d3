// The pelorin-host program run as the entry script runs it.
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Taken from the build directory, so the tests run the program just built and not one found
// through the search path.
const std::string kHost = std::string(PELORIN_BINARY_DIR) + "/bin/pelorin-host";

// pelorin-host run with the arguments, its stdout and stderr together.
SRun RunHost(const std::string& arguments) { return RunCommand(kHost + " " + arguments + " 2>&1"); }

std::string Driver() { return std::string("--driver ") + PELORIN_DRIVER_PATH; }

TEST(CHostProgramIntegrationTest, DemoShowsTheDriverAndItsTags)
{
    const SRun run = RunHost(Driver() + " demo");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Driver Pelorin v2.22.54 (TalvikLib v2.0.39)\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Caps: 63\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Services: 11 of 11 resolved"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\n  Talvik [folder]"), std::string::npos) << run.output;
    // The depth in the tree shows as indentation: Talvik has two blanks and its subfolders four.
    // The line break in front pins the exact number, so a folder listed at another level is not
    // found.
    for (const char* folder : {"General", "Modem", "Ethernet", "Parameters", "Statistics"}) {
        EXPECT_NE(run.output.find(std::string("\n    ") + folder + " [folder]"), std::string::npos) << folder;
    }
    EXPECT_NE(run.output.find("io.timeoutms"), std::string::npos);
    EXPECT_NE(run.output.find("-> -1.0.0.5 type 6"), std::string::npos) << run.output;
}

TEST(CHostProgramIntegrationTest, DefaultDriverIsBesideTheProgram)
{
    // Without --driver the program has to find the library by itself; the same Caps line as in the
    // demo shows that it was loaded.
    const SRun run = RunHost("info");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Caps: 63"), std::string::npos) << run.output;
}

TEST(CHostProgramIntegrationTest, ErrorsShowTheResultCodeAndName)
{
    // Nothing has started the driver in this process, so the read is well formed but fails: exit
    // code 1. Code 2, checked below, stands for a command line that was not understood.
    const SRun run = RunHost(Driver() + " read -1.0.0.4");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("-1.0.0.4: ERROR 0x8004E010 (driver not started)"), std::string::npos) << run.output;
    const SRun usage = RunHost(Driver() + " frobnicate");
    EXPECT_EQ(usage.exitCode, 2) << usage.output;
}

TEST(CHostProgramIntegrationTest, SettingsFileIsCompletedAndSecretsStayHidden)
{
    char dir[] = "/tmp/pelorin-host-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/site.conf";
    // The temporary stream is destroyed at the end of this statement, which writes the text out
    // and closes the file before the program opens it.
    std::ofstream(file) << "IO.msTimeout = 2500\nIEC.Ziv.Password = 4321\n";
    const SRun run = RunHost(Driver() + " --settings " + file + " settings");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("the file was written back"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("IEC.Ziv.Password = <hidden>"), std::string::npos) << run.output;
    // Looks through the whole output, stderr included, so the password may not appear in a message
    // either.
    EXPECT_EQ(run.output.find("4321"), std::string::npos) << run.output;
    const std::string text = ReadFile(file);
    // The file named this setting IO.msTimeout. It is written back under IO.TimeoutMs with its
    // value kept, which is how the older spelling is taken over.
    EXPECT_NE(text.find("IO.TimeoutMs = 2500\n"), std::string::npos) << text;
    EXPECT_NE(text.find("IEC.Ziv.Password = 4321\n"), std::string::npos) << text; // the file keeps it
    ::unlink(file.c_str());
    ::rmdir(dir);
}

TEST(CHostProgramIntegrationTest, ScriptsRunCommandsInOrder)
{
    char path[] = "/tmp/pelorin-script-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(path) << "# a script\n"
                           "stop\n"
                           "validate IO.WorkOnline\n"
                           "- read -1.0.0.2\n"
                           "validate '-1.0.0.99'\n";
    const SRun run = RunHost(Driver() + " run " + path);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("> stop\ndrvStopComm: S_FALSE"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("'IO.WorkOnline' -> -1.0.0.4"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(std::string(path) + ":5: the command failed"), std::string::npos) << run.output;
    ::unlink(path);
}

TEST(CHostProgramIntegrationTest, OnlyRegularFilesAreRunOrHandedOver)
{
    char dir[] = "/tmp/pelorin-host-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = std::string(dir) + "/big.conf";
    { std::ofstream create(big); }
    // 16 << 20 is 16777216, the limit named in the message, so this file is the smallest that is
    // refused. truncate sets the length without writing the data.
    ASSERT_EQ(::truncate(big.c_str(), (16 << 20) + 1), 0);  // a sparse file of 16 MiB and one octet
    struct SCase {
        std::string arguments;
        std::string message;
    };
    const std::string notRegular = ": not usable: it is not a regular file\n";
    // The three ways to name a file share the same refusals but put a different text in front:
    // "run: script " for a script, "--settings: " for the option and the bare path for the
    // settings command.
    const SCase cases[] = {
        {"run " + std::string(dir), "run: script " + std::string(dir) + notRegular},
        {"run " + fifo, "run: script " + fifo + notRegular},  // a FIFO without a writer must not block
        {"run /dev/zero", "run: script /dev/zero" + notRegular},  // nor may an endless device grow memory
        {"run " + big, "run: script " + big + ": not usable: it is larger than 16777216 octets\n"},
        {"--settings " + fifo + " info", "--settings: " + fifo + notRegular},
        {"--settings " + std::string(dir) + " info", "--settings: " + std::string(dir) + notRegular},
        {"--settings " + std::string(dir) + "/missing.conf info",
         "--settings: " + std::string(dir) + "/missing.conf: cannot be opened (No such file or directory)\n"},
        {"settings /dev/zero", "/dev/zero" + notRegular},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        const SRun run = RunHost(Driver() + " " + c.arguments);
        // A file that cannot be used counts as a wrong command line, so the code is 2 and not 1.
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    ::unlink(big.c_str());
    ::unlink(fifo.c_str());
    ::rmdir(dir);
}

TEST(CHostProgramIntegrationTest, HelpAndUsageShowTheSameCommands)
{
    const SRun help = RunHost(Driver() + " help");
    ASSERT_EQ(help.exitCode, 0) << help.output;
    const SRun usage = RunHost("--help");
    ASSERT_EQ(usage.exitCode, 0) << usage.output;
    EXPECT_NE(usage.output.find(help.output), std::string::npos) << usage.output;
    // An empty help text would be found in any usage text, so the check above needs this look for
    // a real entry.
    EXPECT_NE(help.output.find("\n  write TAG VALUE "), std::string::npos) << help.output;
}

TEST(CHostProgramIntegrationTest, StartStartsTheDriverAndCountsItsArguments)
{
    // The arguments pass through a shell. The backslash keeps it from ending the command at the
    // semicolon, which reaches the program as an argument of its own and separates commands there.
    // All three commands thus run in one process and work on the same driver, which is started and
    // then stopped.
    const SRun run = RunHost(Driver() + " start \\; status \\; stop");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("drvStartComm: OK\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("drvStopComm: OK\n"), std::string::npos) << run.output;
    const SRun wrong = RunHost(Driver() + " start 1 2");
    EXPECT_EQ(wrong.exitCode, 2) << wrong.output;
    EXPECT_NE(wrong.output.find("start: expected all four numbers or none"), std::string::npos) << wrong.output;
}

} // namespace

TEST(CHostProgramIntegrationTest, UseOpensInstancesWithSettingsOfTheirOwn)
{
    char dir[] = "/tmp/pelorin-host-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string a = std::string(dir) + "/a.conf";
    const std::string b = std::string(dir) + "/b.conf";
    std::ofstream(a) << "IO.TimeoutMs = 2500\n";
    std::ofstream(b) << "IO.TimeoutMs = 3700\n";
    // One process goes through the steps in turn: settings shows 2500, use second opens an
    // instance on b.conf and settings shows 3700, use default goes back and settings shows 2500
    // again. A use without a name lists the instances, once with default selected and once with
    // second.
    const SRun run = RunHost(Driver() + " --settings " + a + " settings \\; use second " + b +
                             " \\; settings \\; use default \\; settings \\; use \\; use second \\; use");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::size_t first = run.output.find("IO.TimeoutMs = 2500\n");
    const std::size_t second = run.output.find("IO.TimeoutMs = 3700\n");
    // The search starts at the 3700 line, so it cannot find the first 2500 again. It also covers a
    // missing 3700: second is then npos, which passes as greater than first, but a search from
    // there finds nothing and the check of again fails.
    const std::size_t again = run.output.find("IO.TimeoutMs = 2500\n", second);
    EXPECT_NE(first, std::string::npos) << run.output;
    EXPECT_GT(second, first) << run.output;
    EXPECT_NE(again, std::string::npos) << run.output;  // the first instance kept its own
    EXPECT_NE(run.output.find("Instance second: new\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Instance default: selected\n"), std::string::npos) << run.output;
    // The order of the list does not change with the selection; just the star moves.
    EXPECT_NE(run.output.find("* default: own instance\n  second: own instance\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  default: own instance\n* second: own instance\n"), std::string::npos) << run.output;

    struct SCase {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    // A bad name or an unreadable file is a usage error with code 2. The clash over the flat
    // services shows itself when the command is carried out, so it gives 1.
    const SCase cases[] = {
        {"use bad/name", 2, "use: a name is 1 to 32 letters"},
        {"use x " + std::string(dir) + "/missing.conf", 2, "missing.conf: cannot be opened"},
        // The flat services have one instance per process: a second instance may not use them.
        {"--flat open flat \\; use other \\; open flat", 1, "instance 'default' uses the flat services already"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Each case is a process of its own, so the instances opened by one case do not exist in
        // the next.
        const SRun bad = RunHost(Driver() + " " + c.arguments);
        EXPECT_EQ(bad.exitCode, c.exitCode) << bad.output;
        EXPECT_NE(bad.output.find(c.message), std::string::npos) << bad.output;
    }
    ::unlink(a.c_str());
    ::unlink(b.c_str());
    ::rmdir(dir);
}
