#pragma once
// A protocol peer of tests/peers run as a child process (python3 from PATH), its standard output
// kept in a file of the test's own temporary folder. Other tools (tshark) run through RunTool.
//
//     CPeerProcess peer;
//     ASSERT_TRUE(peer.Start({"play", "--connect", "127.0.0.1:2404", "script.txt"})) << peer.Problem();
//     ...
//     ASSERT_EQ(peer.Wait(20000), 0);
//     for (const std::string& line : peer.OutputLines()) ...   // the peer's JSON report
//
// IsToolAvailable tells whether a program is on PATH; outside CI a test may skip without it, with
// CI=true a missing tool is a failure (RequireTool decides and explains).

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class CPeerProcess {
public:
    CPeerProcess();
    ~CPeerProcess();
    CPeerProcess(const CPeerProcess&) = delete;
    CPeerProcess& operator=(const CPeerProcess&) = delete;

    // Starts python3 with tests/peers/iec60870.py (or the script given by SetScript) and args.
    bool Start(const std::vector<std::string>& args);
    void SetScript(const std::string& path) { m_script = path; }
    // Waits up to boundMs until the output holds a first line; gives it (empty on time-out).
    std::string WaitFirstLine(std::uint32_t boundMs);
    // Waits up to boundMs for the end; the exit code, or -1 on time-out (the child is then killed).
    int Wait(std::uint32_t boundMs);
    // The peer's output so far, line by line.
    std::vector<std::string> OutputLines() const;
    const std::string& Problem() const { return m_problem; }
    // The folder the test may write its files into (removed with the object).
    const std::string& Folder() const { return m_folder; }
    // Writes a file into the folder; its path.
    std::string WriteFile(const std::string& name, const std::string& text) const;

    // The path of the peers' folder.
    static std::string PeersFolder();
    static bool IsToolAvailable(const std::string& program);
    // Empty when the tool is there; otherwise why, and whether the test must fail (CI=true).
    static std::string MissingTool(const std::string& program, bool& mustFail);
    // Runs a command line through /bin/sh, gives its standard output; exitCode receives the exit
    // status (-1 when it could not run).
    static std::string RunTool(const std::string& commandLine, int& exitCode);

private:
    std::string m_folder;
    std::string m_outputPath;
    std::string m_script;
    std::string m_problem;
    pid_t m_pid = -1;
};
