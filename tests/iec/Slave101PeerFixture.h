#pragma once
// The driver as a 101 controlling station (roles 101 and 1003) against tests/peers/peer101.py: the
// real libpelorin.so loaded by the host library of pelorin-host (CDriverSession), its COM7 mapped to
// the peer's pseudo-terminal (or, as a serial device server, a loopback TCP port), the peer steered
// through its control FIFO and judged by its JSON lines, the driver judged by its log file.
//
//     CSlave101PeerFixture f;
//     ASSERT_TRUE(f.StartPeer({"--addresses", "1,2"})) << f.Problem();
//     ASSERT_TRUE(f.StartDriver(101, {1, 2}, {"IEC.SlaveReactivate = 2"})) << f.Problem();
//     ASSERT_TRUE(f.WaitForLog("Station 1: [alwaysactive,*ACTIVE,"));
//     f.Peer(R"({"cmd": "sp", "address": 1, "ioa": 100, "value": 1})");
//     ASSERT_EQ(f.Session().Advise(f.Tag("1:SP:100"), 1), S_OK);
//     f.WaitForCallback(1, [](HVALUE v) { ... });
//
// The settings always hold the log (every category, FRAMES included), "IO.TimeoutMs" 500,
// "IEC.LinkRetries" 1, "IO.InactivityEnable" 0 and "IEC.EnableCallbacks" 1 (SetCallbacks); a test adds its own
// lines (a later line of the same name replaces nothing: give each name once).

#include "host/CCacheSink.h"
#include "host/CDriverSession.h"
#include "host/CTagAddress.h"
#include "morvel/morvel.h"
#include "tests/support/CPeerProcess.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/PeerLineText.h"

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

class CSlave101PeerFixture {
public:
    static constexpr std::uint32_t kBoundMs = 15000;
    static constexpr std::uint16_t kPort = 7;

    CSlave101PeerFixture() { m_peer.SetScript(CPeerProcess::PeersFolder() + "/peer101.py"); }
    ~CSlave101PeerFixture()
    {
        m_session.reset();
        if (m_control >= 0) {
            const std::string quit = "{\"cmd\": \"quit\"}\n";
            (void)!::write(m_control, quit.data(), quit.size());
            ::close(m_control);
        }
        m_peer.Wait(5000);
    }
    CSlave101PeerFixture(const CSlave101PeerFixture&) = delete;
    CSlave101PeerFixture& operator=(const CSlave101PeerFixture&) = delete;

    // Empty when python3 is there; else why (mustFail: CI=true).
    static std::string MissingPython(bool& mustFail) { return CPeerProcess::MissingTool("python3", mustFail); }

    // Starts the peer on a pty (or with "--listen", "0" among the arguments on a loopback port)
    // with the control FIFO and a pcap, and waits until it is ready.
    bool StartPeer(std::vector<std::string> args)
    {
        m_controlPath = m_peer.Folder() + "/control";
        m_pcapPath = m_peer.Folder() + "/run.pcap";
        bool listen = false;
        for (const std::string& arg : args) listen = listen || arg == "--listen";
        if (!listen) args.insert(args.begin(), "--pty");
        args.insert(args.end(), {"--control", m_controlPath, "--pcap", m_pcapPath});
        if (!m_peer.Start(args)) return Fail(m_peer.Problem());
        const std::string first = m_peer.WaitFirstLine(kBoundMs);
        if (listen) {
            const std::string key = "\"port\": ";
            const std::size_t at = first.find(key);
            if (at == std::string::npos) return Fail("no port: " + first);
            m_tcpPort = static_cast<std::uint16_t>(std::stoul(first.substr(at + key.size())));
        } else {
            if (!PeerLineText(first, "path", m_ptyPath)) return Fail("no pty: " + first);
        }
        if (!WaitForPeer([](const std::string& line) { return line.find("\"event\": \"ready\"") != std::string::npos; }))
            return Fail("the peer did not get ready");
        m_control = ::open(m_controlPath.c_str(), O_RDWR | O_CLOEXEC);
        if (m_control < 0) return Fail("no control FIFO");
        return true;
    }

    // The settings file of a run of the role with fixed stations (id = link = common address); its
    // path. The COM port map (pty) is made here and lasts as long as the fixture.
    std::string WriteSettings(std::int32_t protocol, const std::vector<std::uint32_t>& stations,
                              const std::vector<std::string>& extra = {})
    {
        m_logPath = m_peer.Folder() + "/driver.log";
        std::ostringstream settings;
        settings << "IEC.Protocol = " << protocol << "\n";
        if (m_tcpPort != 0) {
            settings << "IO.Type = \"Ethernet\"\nIO.Ethernet.MainIP = \"127.0.0.1\"\nIO.Ethernet.MainPort = " << m_tcpPort
                     << "\n";
        } else {
            // Made once: a second map would hand the environment back to the first one's predecessor.
            if (!m_map) {
                m_map = std::make_unique<CSerialPortMapFile>(
                    std::vector<std::pair<std::uint16_t, std::string>>{{kPort, m_ptyPath}});
            }
            settings << "IO.Type = \"Serial\"\nIO.Serial.Port = " << kPort << "\nIO.Serial.Baudrate = 9600\n";
        }
        settings << "IO.TimeoutMs = 500\nIEC.LinkRetries = 1\nIO.InactivityEnable = 0\nIEC.EnableCallbacks = "
                 << (m_callbacks ? 1 : 0) << "\n"
                 << "IO.Log.Enable = true\nIO.Log.Filename = \"" << m_logPath << "\"\n";
        if (!stations.empty()) {
            settings << "IEC.Stations.UseFixedList = 1\nIEC.Stations.Count = " << stations.size() << "\n";
            for (std::size_t i = 0; i < stations.size(); ++i) {
                settings << "IEC.Stations(" << i << ").N1B1 = " << stations[i] << "\n"
                         << "IEC.Stations(" << i << ").DataLinkAddress = " << stations[i] << "\n"
                         << "IEC.Stations(" << i << ").CommonAddress = " << stations[i] << "\n";
            }
        }
        for (const std::string& line : extra) settings << line << "\n";
        return m_peer.WriteFile("site.conf", settings.str());
    }

    // "IEC.EnableCallbacks" of the next settings (on by default).
    void SetCallbacks(bool on) { m_callbacks = on; }

    // WriteSettings, then loads the driver through the host library and starts it.
    bool StartDriver(std::int32_t protocol, const std::vector<std::uint32_t>& stations,
                     const std::vector<std::string>& extra = {})
    {
        const std::string path = WriteSettings(protocol, stations, extra);
        m_session = std::make_unique<CDriverSession>();
        std::string error;
        if (!m_session->Load(PELORIN_DRIVER_PATH, error)) return Fail(error);
        if (Failed(m_session->Open(EInstanceMode::Instance))) return Fail("no instance");
        SSettingsHandOver handOver;
        if (!m_session->UseSettingsFile(path, handOver)) return Fail("settings: " + handOver.error);
        if (Failed(m_session->Start())) return Fail("the start failed\n" + Log());
        return true;
    }

    // Runs the pelorin-host program on the settings with a script (its lines as given), waits up to
    // boundMs for its end; the exit code (-1: it did not end, and was killed) and its output.
    int RunHostProgram(const std::string& settings, const std::string& script, std::string& output,
                       std::uint32_t boundMs = kBoundMs)
    {
        const std::string host = std::string(PELORIN_BINARY_DIR) + "/bin/pelorin-host";
        const std::string scriptPath = m_peer.WriteFile("run.txt", script);
        const std::string outputPath = m_peer.Folder() + "/host-output.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args = {host, "--driver", PELORIN_DRIVER_PATH, "--settings", settings, "run", scriptPath};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -1;
        int code = -1;
        const bool ended = WaitUntil(
            [&] {
                int status = 0;
                if (::waitpid(pid, &status, WNOHANG) != pid) return false;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            boundMs);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::ifstream file(outputPath);
        std::stringstream text;
        text << file.rdbuf();
        output = text.str();
        return ended ? code : -1;
    }

    // One command line to the peer.
    void Peer(const std::string& json)
    {
        const std::string line = json + "\n";
        (void)!::write(m_control, line.data(), line.size());
    }
    // A ping, and the wait for its pong: every command before it has been applied.
    bool Sync()
    {
        const std::string id = std::to_string(++m_pings);
        Peer("{\"cmd\": \"ping\", \"id\": " + id + "}");
        return WaitForPeer([&](const std::string& line) {
            return line.find("\"pong\"") != std::string::npos && line.find("\"id\": " + id) != std::string::npos;
        });
    }

    CDriverSession& Session() { return *m_session; }
    CPeerProcess& PeerProcess() { return m_peer; }
    const std::string& PcapPath() const { return m_pcapPath; }
    const std::string& Problem() const { return m_problem; }

    // tshark's 101 dissector over the peer's pcap (one link-address octet, COT 1, CA 1, IOA 2): its
    // summary lines; skipped (empty, with why) when tshark is missing outside CI.
    std::string DecodePcap(std::string& why, bool& mustFail) const
    {
        why = CPeerProcess::MissingTool("tshark", mustFail);
        if (!why.empty()) return {};
        int code = -1;
        const std::string text = CPeerProcess::RunTool(
            "tshark -r '" + m_pcapPath +
                "' -d tcp.port==2405,iec60870_101 -o iec60870_101.linkaddr_len:1 -o iec60870_101.cot_len:1"
                " -o iec60870_101.asdu_addr_len:1 -o iec60870_101.asdu_ioa_len:2 2>&1",
            code);
        if (code != 0) why = "tshark failed: " + text;
        return text;
    }

    static CTagAddress Tag(const std::string& text)
    {
        CTagAddress tag;
        std::string error;
        CTagAddress::Parse(text, tag, error);
        return tag;
    }

    std::string Log() const
    {
        std::ifstream file(m_logPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // The log from a mark (its length at the time, see LogMark).
    std::string LogSince(std::size_t mark) const
    {
        const std::string text = Log();
        return mark < text.size() ? text.substr(mark) : std::string();
    }
    std::size_t LogMark() const { return Log().size(); }
    bool WaitForLog(const std::string& text, std::size_t mark = 0, std::uint32_t boundMs = kBoundMs) const
    {
        return WaitUntil([&] { return LogSince(mark).find(text) != std::string::npos; }, boundMs);
    }
    // Lines of the peer from a mark (a line count).
    std::vector<std::string> PeerLinesSince(std::size_t mark) const
    {
        const std::vector<std::string> lines = m_peer.OutputLines();
        if (mark >= lines.size()) return {};
        return {lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end()};
    }
    std::size_t PeerMark() const { return m_peer.OutputLines().size(); }
    bool WaitForPeer(const std::function<bool(const std::string&)>& match, std::size_t mark = 0,
                     std::uint32_t boundMs = kBoundMs) const
    {
        return WaitUntil(
            [&] {
                for (const std::string& line : PeerLinesSince(mark)) {
                    if (match(line)) return true;
                }
                return false;
            },
            boundMs);
    }

    // Waits for a callback value of the id that satisfies match; it and the earlier values of the id
    // are used up, the others kept for later calls.
    bool WaitForCallback(std::uint32_t id, const std::function<bool(HVALUE)>& match, std::uint32_t boundMs = kBoundMs)
    {
        return WaitUntil(
            [&] {
                for (SCallbackValue& got : m_session->Sink()->Drain()) m_values.push_back(std::move(got));
                for (std::size_t i = 0; i < m_values.size(); ++i) {
                    if (m_values[i].callbackId != id || !match(m_values[i].value.Get())) continue;
                    // This value and the earlier ones of the id are used up.
                    std::vector<SCallbackValue> kept;
                    for (std::size_t k = 0; k < m_values.size(); ++k) {
                        if (k > i || m_values[k].callbackId != id) kept.push_back(std::move(m_values[k]));
                    }
                    m_values = std::move(kept);
                    return true;
                }
                return false;
            },
            boundMs);
    }
    static bool IsState(HVALUE value, std::int32_t state)
    {
        std::int32_t got = -1;
        return value && hvGetI32(value, &got) && got == state;
    }
    static bool IsReal(HVALUE value, double real)
    {
        double got = 0;
        return value && hvGetR64(value, &got) && got == real;
    }

    static bool WaitUntil(const std::function<bool()>& done, std::uint32_t boundMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        for (;;) {
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    bool Fail(const std::string& why)
    {
        m_problem = why;
        return false;
    }

    CPeerProcess m_peer;
    std::string m_controlPath;
    std::string m_pcapPath;
    std::string m_ptyPath;
    std::string m_logPath;
    std::string m_problem;
    std::uint16_t m_tcpPort = 0;
    int m_control = -1;
    bool m_callbacks = true;
    std::uint32_t m_pings = 0;
    std::unique_ptr<CSerialPortMapFile> m_map;
    std::unique_ptr<CDriverSession> m_session;
    std::vector<SCallbackValue> m_values;
};
