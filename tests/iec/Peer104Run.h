#pragma once
// One run of the real driver (loaded as the host loads it) against the 104 test peer on loopback:
// the peer as a child process with a control FIFO, the driver as one host session with a log file.
//
//     CPeer104Run run;
//     ASSERT_TRUE(run.StartPeer({"--role", "slave", "--listen", "0"}));   // the driver connects
//     ASSERT_TRUE(run.StartDriver(104, "IEC.WaitEI = 0\n"));
//     ASSERT_TRUE(run.WaitPeer("\"started\""));
//     run.Command(R"({"cmd": "sp", "ioa": 100, "value": 1})");
//     ASSERT_TRUE(run.WaitLog("LinkLayer104: ..."));
//
// Roles: 104 connects to a listening peer (slave role); 1005 listens on a free port and the peer
// (master role) connects to it. Reconnects are quick (one second), T1 to T3 short.

#include "host/CDriverSession.h"
#include "tests/support/CPeerProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

class CPeer104Run {
public:
    static constexpr std::uint32_t kBoundMs = 15000;

    CPeer104Run() { m_peer.SetScript(CPeerProcess::PeersFolder() + "/peer104.py"); }
    ~CPeer104Run()
    {
        m_session.Close();
        if (m_control >= 0) {
            Command(R"({"cmd": "quit"})");
            m_peer.Wait(5000);
            ::close(m_control);
        }
    }
    CPeer104Run(const CPeer104Run&) = delete;
    CPeer104Run& operator=(const CPeer104Run&) = delete;

    // A loopback port nobody listens on now.
    static std::uint16_t FreePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        std::uint16_t port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }

    // Starts the peer with a control FIFO; a listening peer's port is kept.
    bool StartPeer(std::vector<std::string> args)
    {
        const std::string fifo = m_peer.Folder() + "/control";
        if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
        args.insert(args.end(), {"--control", fifo});
        if (!m_peer.Start(args)) return false;
        m_control = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        if (m_control < 0) return false;
        const std::string first = m_peer.WaitFirstLine(kBoundMs);
        const std::size_t at = first.find("\"port\": ");
        if (at != std::string::npos) m_peerPort = static_cast<std::uint16_t>(std::stoi(first.substr(at + 8)));
        return WaitPeer("\"ready\"");
    }

    // Loads the driver as role (104 connects to the peer's port, 1005 listens on a free one) with
    // the run's common settings and extra lines, and starts it.
    bool StartDriver(int role, const std::string& extra = "")
    {
        std::string error;
        if (!m_session.Load(PELORIN_DRIVER_PATH, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        if (Failed(m_session.Open(EInstanceMode::Instance))) return false;
        m_logPath = m_peer.Folder() + "/driver.log";
        std::string text = "IEC.Protocol = " + std::to_string(role) +
                           "\nIO.Type = \"Ethernet\"\n"
                           "IO.Log.Enable = true\nIO.Log.Filename = \"" +
                           m_logPath +
                           "\"\n"
                           "IO.RecoverEnable = true\nIO.RecoverPeriodSec = 1\nIO.GiveUpEnable = false\n"
                           "IO.TimeoutMs = 200\n"
                           "IEC.Stations.UseFixedList = 1\nIEC.Stations.Count = 1\n"
                           "IEC.Stations(0).N1B1 = 1\nIEC.Stations(0).CommonAddress = 1\n"
                           "IEC.IEC104.T1 = 2\nIEC.IEC104.T2 = 1\nIEC.IEC104.T3 = 5\n"
                           "IEC.SlavePollTime = 20\n"
                           "IEC.Octets.COT = 2\nIEC.Octets.CommonAddress = 2\nIEC.Octets.INFOOBJ = 3\n";
        if (role == 104) {
            text += "IO.Ethernet.MainIP = \"127.0.0.1\"\nIO.Ethernet.MainPort = " + std::to_string(m_peerPort) + "\n";
        } else {
            m_driverPort = FreePort();
            text += "IO.Ethernet.AcceptConnection = true\nIO.Ethernet.ListenIP = \"127.0.0.1\"\n"
                    "IO.Ethernet.ListenPort = " +
                    std::to_string(m_driverPort) + "\n";
        }
        // A line of extra takes the place of the common line of its name.
        std::istringstream extraLines(extra);
        std::string line;
        while (std::getline(extraLines, line)) {
            const std::string name = line.substr(0, line.find(" ="));
            const std::size_t at = text.find("\n" + name + " =");
            if (at != std::string::npos) text.erase(at + 1, text.find('\n', at + 1) - at);
        }
        text += extra;
        const std::string path = m_peer.WriteFile("driver.conf", text);
        SSettingsHandOver handOver;
        if (!m_session.UseSettingsFile(path, handOver)) {
            ADD_FAILURE() << handOver.error;
            return false;
        }
        return m_session.Start() == S_OK;
    }

    // Ends the peer (its pcap, when it writes one, is complete then); true when it exited 0.
    bool StopPeer()
    {
        if (m_control < 0) return false;
        Command(R"({"cmd": "quit"})");
        const bool ok = m_peer.Wait(kBoundMs) == 0;
        ::close(m_control);
        m_control = -1;
        return ok;
    }

    // tshark's judgement of a capture the peer wrote (--pcap, --pcap-port 2404): the problems, or
    // nothing when every APDU decoded without error or "Malformed". Skips without tshark (outside
    // CI: with CI=true a missing tool is a failure).
    // typeIds receives the type identifications of the ASDUs tshark decoded, as it lists them.
    static std::string Judge(const std::string& pcap, std::string& typeIds)
    {
        int rc = 0;
        const std::string expert = CPeerProcess::RunTool("tshark -r " + pcap + " -q -z expert,error 2>&1", rc);
        const std::string summary = CPeerProcess::RunTool("tshark -r " + pcap + " -Y iec60870_104 2>&1", rc);
        typeIds = CPeerProcess::RunTool(
            "tshark -r " + pcap + " -Y iec60870_asdu -T fields -e iec60870_asdu.typeid 2>&1", rc);
        std::string problems;
        if (summary.find("Malformed") != std::string::npos) problems += summary;
        if (expert.find("Error") != std::string::npos) problems += expert;
        return problems;
    }

    // One JSON command to the peer.
    void Command(const std::string& json)
    {
        const std::string line = json + "\n";
        if (m_control >= 0) {
            EXPECT_EQ(::write(m_control, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
    }

    // Waits until a line of the peer from the mark on holds every text.
    bool WaitPeer(const std::string& text, const std::string& also = "")
    {
        return WaitFor([&] { return PeerLinesWith(text, also) > 0; });
    }
    // Lines of the peer from the mark on that hold both texts.
    std::size_t PeerLinesWith(const std::string& text, const std::string& also = "") const
    {
        const std::vector<std::string> lines = m_peer.OutputLines();
        std::size_t count = 0;
        for (std::size_t i = m_mark; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos && (also.empty() || lines[i].find(also) != std::string::npos))
                ++count;
        }
        return count;
    }
    // The peer's lines, for failure messages.
    std::string PeerText() const
    {
        std::string text;
        for (const std::string& line : m_peer.OutputLines()) text += line + "\n";
        return text;
    }
    // Later waits look only at what the peer prints from now on.
    void Mark() { m_mark = m_peer.OutputLines().size(); }

    std::string Log() const
    {
        std::ifstream file(m_logPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::size_t LogCount(const std::string& text) const
    {
        const std::string log = Log();
        std::size_t count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
    bool WaitLog(const std::string& text, std::size_t count = 1)
    {
        return WaitFor([&] { return LogCount(text) >= count; });
    }

    template <class F>
    static bool WaitFor(F done, std::uint32_t boundMs = kBoundMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }

    CDriverSession& Session() { return m_session; }
    CPeerProcess& Peer() { return m_peer; }
    std::uint16_t PeerPort() const { return m_peerPort; }
    std::uint16_t DriverPort() const { return m_driverPort; }

private:
    CPeerProcess m_peer;
    CDriverSession m_session;
    int m_control = -1;
    std::uint16_t m_peerPort = 0;
    std::uint16_t m_driverPort = 0;
    std::string m_logPath;
    std::size_t m_mark = 0;
};
