#pragma once
// A 102 station of tests/peers/peer101.py on its pseudo-terminal (the arguments give the profile:
// "--profile 102", or "--profile 1001" for the meter), COM9 mapped to it, and pelorin-host with the
// real libpelorin.so run on a settings file and a script against it.
//
//     CPeer102Run peer;
//     ASSERT_TRUE(peer.Start({"--profile", "102"}, problem)) << problem;
//     const SRun run = peer.RunHost(settings, "start\nread 1.992.0.0\n...", log);
//     const std::vector<std::string> lines = peer.Finish();

#include "tests/support/CPeerProcess.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/PeerLineText.h"
#include "tests/support/RunCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CPeer102Run {
public:
    static constexpr std::uint32_t kBoundMs = 20000;
    static constexpr std::uint16_t kPort = 9;

    bool Start(const std::vector<std::string>& extra, std::string& problem)
    {
        m_peer.SetScript(CPeerProcess::PeersFolder() + "/peer101.py");
        std::vector<std::string> args = {"--pty", "--control", m_peer.Folder() + "/control"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!m_peer.Start(args)) {
            problem = m_peer.Problem();
            return false;
        }
        const std::string first = m_peer.WaitFirstLine(kBoundMs);
        std::string path;
        if (!PeerLineText(first, "path", path)) {
            problem = "no pty line: " + first;
            return false;
        }
        m_map = std::make_unique<CSerialPortMapFile>(std::vector<std::pair<std::uint16_t, std::string>>{{kPort, path}});
        return true;
    }
    // The settings of a station of the given role on COM9: one octet for the link address, the
    // cause and the IOA, two for the common address, a 3 s application time-out, 50 ms polls.
    static std::string SerialSettings(const std::string& protocol)
    {
        return "IEC.Protocol = " + protocol + "\n"
               "IO.Type = \"Serial\"\n"
               "IO.Serial.Port = " + std::to_string(kPort) + "\n"
               "IO.TimeoutMs = 500\n"
               "IEC.Octets.SlaveAddress = 1\n"
               "IEC.Octets.COT = 1\n"
               "IEC.Octets.CommonAddress = 2\n"
               "IEC.Octets.INFOOBJ = 1\n"
               "IEC.AppTimeout = 3\n"
               "IEC.SlavePollTime = 50\n";
    }
    // Runs pelorin-host with the settings and the script (whose first read of the station's active bit
// makes the station); the log file's text comes back in log.
    SRun RunHost(const std::string& settings, const std::string& script, std::string& log)
    {
        const std::string logFile = m_peer.Folder() + "/driver.log";
        const std::string settingsFile = m_peer.WriteFile(
            "site.conf", settings + "IO.Log.Enable = true\nIO.Log.Filename = \"" + logFile + "\"\n");
        const std::string scriptFile = m_peer.WriteFile("script.txt", script);
        const std::string host = std::string(PELORIN_BINARY_DIR) + "/bin/pelorin-host";
        const SRun run = RunCommand("timeout 60 " + host + " --driver " + PELORIN_DRIVER_PATH + " --settings " +
                                    settingsFile + " run " + scriptFile + " 2>&1");
        log = ReadFile(logFile);
        return run;
    }
    // A commands file for the peer (run right after it is ready).
    std::string WriteCommands(const std::string& lines) { return m_peer.WriteFile("commands.txt", lines); }
    // Ends the peer and gives its lines.
    std::vector<std::string> Finish()
    {
        const int fd = ::open((m_peer.Folder() + "/control").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            const char quit[] = "{\"cmd\": \"quit\"}\n";
            (void)!::write(fd, quit, sizeof quit - 1);
            ::close(fd);
        }
        m_peer.Wait(kBoundMs);
        return m_peer.OutputLines();
    }

private:
    CPeerProcess m_peer;
    std::unique_ptr<CSerialPortMapFile> m_map;
};
