// The driver's roles started by the pelorin-host program from settings files, with the log on: the
// real libpelorin.so, a loopback port or a pseudo-terminal behind COM7.
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/CSerialPtyPair.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Each test writes a settings file and a script into a private folder, starts the host program on
// them and judges the run by its exit code, its captured output and the driver's log. CRunFolder
// owns the files and CHostRun the child process; the folder is declared first, so the child is
// gone before its files are removed. Nothing is signalled between test and child: the test polls
// the log, the port and the process, each within a time bound. For the 104 role the test itself
// plays the peer that connects to the driver's port.
extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string kHost = std::string(PELORIN_BINARY_DIR) + "/bin/pelorin-host";
// Bounds each wait by itself, not the test as a whole; it must exceed the sleeps in the scripts.
constexpr auto kWaitBound = 10s;

// A file that doesn't exist yet gives an empty text, so the polling below can start before the
// driver has made its log.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A private folder for the run's files, removed at the end.
class CRunFolder {
public:
    CRunFolder()
    {
        char pattern[] = "/tmp/pelorin-iec-XXXXXX";
        // The path stays empty when no folder could be made.
        if (::mkdtemp(pattern)) m_path = pattern;
    }
    ~CRunFolder()
    {
        // rmdir takes only an empty folder, so every file the run leaves there must have been
        // registered through Write or Name.
        for (const std::string& file : m_files) ::unlink(file.c_str());
        if (!m_path.empty()) ::rmdir(m_path.c_str());
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = m_path + "/" + name;
        // The stream closes with this statement, so the child finds the complete text.
        std::ofstream(path) << text;
        m_files.push_back(path);
        return path;
    }
    // Registers a file that the child will create. If it never does, the unlink at the end simply
    // finds nothing.
    std::string Name(const std::string& name)
    {
        m_files.push_back(m_path + "/" + name);
        return m_path + "/" + name;
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

// pelorin-host running a script, its output going to a file.
class CHostRun {
public:
    CHostRun(const std::string& settings, const std::string& script, const std::string& output)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Error output joins standard output in the file. This must follow the open action, which
        // puts the file on descriptor 1.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string driver = PELORIN_DRIVER_PATH;
        std::vector<std::string> args = {kHost, "--driver", driver, "--settings", settings, "run", script};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must stay unchanged until the spawn;
        // the list has to end with a null pointer.
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number instead of setting errno; -1 then makes Started
        // false.
        if (::posix_spawn(&m_pid, kHost.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CHostRun()
    {
        // A child that was already waited for must not be signalled, since its number may belong
        // to another process by now. The test for a positive number matters too: kill with -1
        // would reach every process the user may signal.
        if (m_pid > 0 && !m_done) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    // The exit code, or -1 when it did not end within the bound.
    int Wait()
    {
        const auto end = std::chrono::steady_clock::now() + kWaitBound;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // With WNOHANG the call gives 0 while the child runs, so the loop keeps its time
            // bound. Call Wait once: after the child was collected, a second call would poll to
            // the bound and give -1.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_done = true;
                // A child ended by a signal has no exit code and also counts as -1.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    bool m_done = false;
};

// Waits until the file holds text.
bool WaitForText(const std::string& path, const std::string& text)
{
    const auto end = std::chrono::steady_clock::now() + kWaitBound;
    while (std::chrono::steady_clock::now() < end) {
        if (ReadFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A loopback port nobody listens on now.
std::uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    // Port 0 in the bind lets the system choose, and getsockname tells which one it took. The
    // socket never listens and is closed at once, so the driver can bind the port. 0 is returned
    // on failure.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A connection to the loopback port (a descriptor), or -1 when it is refused.
int Connect(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // The caller owns the descriptor and has to close it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// Retries because the HOST line can reach the log before the channel listens.
int ConnectWithin(std::uint16_t port)
{
    const auto end = std::chrono::steady_clock::now() + kWaitBound;
    while (std::chrono::steady_clock::now() < end) {
        const int fd = Connect(port);
        if (fd >= 0) return fd;
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

std::string LogSettings(const std::string& log)
{
    // Ends with a newline, as does ListeningSettings, so the pieces can be joined in any order.
    return "IO.Log.Enable = true\nIO.Log.Filename = \"" + log + "\"\n";
}

std::string ListeningSettings(std::uint16_t port)
{
    // AcceptConnection makes the driver the listening side, although its role is the protocol's
    // master; the test connects to it.
    return "IO.Type = \"Ethernet\"\nIO.Ethernet.AcceptConnection = true\nIO.Ethernet.ListenIP = \"127.0.0.1\"\n"
           "IO.Ethernet.ListenPort = " +
           std::to_string(port) + "\n";
}

// Waits for the 104 master's host, connects a peer to its listening channel while the run lasts,
// and checks that the run ends well with the channel connected.
void ExpectThe104MasterServesAPeer(CHostRun& run, const std::string& log, std::uint16_t port,
                                   const std::string& output)
{
    // A failed ASSERT leaves only this function, so callers ask HasFatalFailure before they go on.
    ASSERT_TRUE(WaitForText(log, "HOST created (protocol 104: IEC 870-5-104 MASTER)")) << ReadFile(log);
    const int peer = ConnectWithin(port);
    // Not an ASSERT: the run is still waited for and its output shown when the connection failed.
    EXPECT_GE(peer, 0);
    EXPECT_EQ(run.Wait(), 0) << ReadFile(output);
    // The peer stays open until the run has ended, because the script's status command must still
    // see the channel connected.
    if (peer >= 0) ::close(peer);
    const std::string out = ReadFile(output);
    EXPECT_NE(out.find("Physical layer: 2 (connected)"), std::string::npos) << out;
}

TEST(CIECFactoryIntegrationTest, A104MasterListensAndServesTheConnectionOfItsPeer)
{
    CRunFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    const std::string log = folder.Name("driver.log");
    const std::string settings =
        folder.Write("site.conf", "IEC.Protocol = 104\n" + ListeningSettings(port) + LogSettings(log));
    // The sleep gives the peer time to connect before status prints the physical layer; 1500
    // milliseconds is well inside the wait bound.
    const std::string script = folder.Write("run.txt", "start\nsleep 1500\nstatus\nstop\n");
    const std::string output = folder.Name("output.txt");
    CHostRun run(settings, script, output);
    ASSERT_TRUE(run.Started());
    ExpectThe104MasterServesAPeer(run, log, port, output);
    if (HasFatalFailure()) return;
    const std::string out = ReadFile(output);
    EXPECT_NE(out.find("drvStartComm: OK"), std::string::npos) << out;
    // Written while the host shuts down, so it is looked for only after the run has ended.
    EXPECT_NE(ReadFile(log).find("HOST destroyed (protocol 104: IEC 870-5-104 MASTER)"), std::string::npos);
}

TEST(CIECFactoryIntegrationTest, SerialRolesRunOnCom7AndTheMeterRoleRunsAs102)
{
    struct SRole {
        const char* setting;
        const char* line; // of the HOST lines
    };
    // Setting 1001 must appear in the log as protocol 102: the log line names the role's protocol,
    // not the setting's number.
    const SRole roles[] = {
        {"101", "(protocol 101: IEC 870-5-101 MASTER (unbalanced))"},
        {"1001", "(protocol 102: IEC 870-5-102 MASTER (unbalanced))"},
    };
    for (const SRole& role : roles) {
        SCOPED_TRACE(role.setting);
        CSerialPtyPair pty;
        ASSERT_TRUE(pty.IsValid()) << pty.Problem();
        // COM7 leads to the slave end of the pair. The map and the pair are declared before the
        // run, so both outlast the child.
        CSerialPortMapFile map({{7, pty.SlavePath()}});
        CRunFolder folder;
        const std::string log = folder.Name("driver.log");
        const std::string settings = folder.Write(
            "site.conf", std::string("IEC.Protocol = ") + role.setting +
                             "\nIO.Type = \"Serial\"\nIO.Serial.Port = 7\nIO.Serial.Baudrate = 9600\n" + LogSettings(log));
        const std::string script = folder.Write("run.txt", "start\nsleep 1000\nstatus\nstop\n");
        const std::string output = folder.Name("output.txt");
        CHostRun run(settings, script, output);
        ASSERT_TRUE(run.Started());
        // The log and the output are complete only when the process has ended.
        EXPECT_EQ(run.Wait(), 0) << ReadFile(output);
        const std::string out = ReadFile(output);
        EXPECT_NE(out.find("Physical layer: 2 (connected)"), std::string::npos) << out;
        const std::string text = ReadFile(log);
        EXPECT_NE(text.find(std::string("HOST created ") + role.line), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("HOST destroyed ") + role.line), std::string::npos) << text;
    }
}

TEST(CIECFactoryIntegrationTest, ARefusedSettingFailsTheStartUntilACorrectedFileIsHandedOver)
{
    struct SRefusal {
        const char* setting;
        const char* line;
    };
    // One refusal for the protocol code and one for a field size. In the second, the message also
    // shows -1 for the common address that the settings leave out.
    const SRefusal refusals[] = {
        {"IEC.Protocol = 103\n", "Protocol host not created: IEC.Protocol 103 is not a protocol code"},
        {"IEC.Protocol = 104\nIEC.Octets.INFOOBJ = 0\n",
         "Protocol host not created: impossible field sizes (IEC.Octets.SlaveAddress 1, IEC.Octets.CommonAddress -1, "
         "IEC.Octets.INFOOBJ 0)"},
    };
    for (const SRefusal& refusal : refusals) {
        SCOPED_TRACE(refusal.setting);
        CRunFolder folder;
        const std::uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        const std::string log = folder.Name("driver.log");
        const std::string bad = folder.Write("bad.conf", refusal.setting + ListeningSettings(port) + LogSettings(log));
        // Same port and log as the bad file, so the log shows the refusal and the later success in
        // one sequence.
        const std::string good =
            folder.Write("good.conf", "IEC.Protocol = 104\n" + ListeningSettings(port) + LogSettings(log));
        // The first start fails, yet the run must still end with 0: the leading dash marks the
        // line whose error doesn't stop the script. The 700 milliseconds after it are the time in
        // which the test checks that the port is closed.
        const std::string script = folder.Write(
            "run.txt", "- start\nsleep 700\nsettings " + good + "\nstart\nsleep 1500\nstatus\nstop\n");
        const std::string output = folder.Name("output.txt");
        CHostRun run(bad, script, output);
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(WaitForText(log, refusal.line)) << ReadFile(log);
        // Must come before the corrected settings are handed over, as the second start opens this
        // very port.
        EXPECT_EQ(Connect(port), -1) << "no channel listens";
        ExpectThe104MasterServesAPeer(run, log, port, output);
        if (HasFatalFailure()) return;
        const std::string out = ReadFile(output);
        EXPECT_NE(out.find("ERROR 0x80070057 (E_INVALIDARG)"), std::string::npos) << out;
        EXPECT_NE(ReadFile(log).find("no protocol object (hr = 80070057)"), std::string::npos);
    }
}

TEST(CIECFactoryIntegrationTest, AnEmptySettingsFileComesBackWithTheSerialChannelAndTheProtocolSettings)
{
    CRunFolder folder;
    // The program gets an empty file and writes its settings back into the same file, which is
    // read again below.
    const std::string settings = folder.Write("site.conf", "");
    const std::string script = folder.Write("run.txt", "settings\n");
    const std::string output = folder.Name("output.txt");
    CHostRun run(settings, script, output);
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(), 0) << ReadFile(output);
    const std::string text = ReadFile(settings);
    EXPECT_NE(text.find("IO.Type = \"Serial\"\n"), std::string::npos) << text;
    // Numbers, and the booleans as 32-bit signed numbers.
    const char* protocolSettings[] = {
        "IEC.Protocol = 101",           "IEC.Octets.SlaveAddress = 1",       "IEC.Octets.COT = 1",
        "IEC.Octets.INFOOBJ = 2",       "IEC.SlavePollTime = 100",           "IEC.SlaveReactivate = 30",
        "IEC.AppTimeout = 4",           "IEC.Interrogate.AutoRun = i32(1)",  "IEC.Interrogate.Repeat = i32(1)",
        "IEC.Interrogate.PollTime = 60", "IEC.ListenMode = i32(0)",
    };
    std::size_t iec = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // rfind from position 0 only matches at the start of the line, so the name inside another
        // setting isn't counted.
        if (line.rfind("IEC.", 0) == 0) ++iec;
    }
    // The count and the lines below work together: eleven lines in all and each expected one
    // present means that no other IEC setting was written.
    EXPECT_EQ(iec, std::size(protocolSettings)) << text;
    for (const char* line : protocolSettings) {
        // The newline belongs to the match: without it, 100 would also be found in a value of
        // 1000.
        EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
    }
}

} // namespace
