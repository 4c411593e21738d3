#pragma once
// The test exchange of AT modems (tests/peers/test_modem.py) as a child process: commands go to its
// stdin, its event lines are collected from its stdout by a reader thread.
//
//     CModemPeer peer;
//     if (!peer.IsRunning()) GTEST_SKIP() << peer.Problem();      // no python3 (outside CI only)
//     peer.AddModem("A", folder + "/modem-a");
//     peer.Command("script A busy");
//     EXPECT_TRUE(peer.WaitForLine("cmd A ATDT", 5000));
//
// Lines are kept in order; WaitForLine looks at every line since the last Forget.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CModemPeer {
public:
    CModemPeer();
    // Sends quit, waits for the process (kills it after 2 s) and the reader.
    ~CModemPeer();
    CModemPeer(const CModemPeer&) = delete;
    CModemPeer& operator=(const CModemPeer&) = delete;

    bool IsRunning() const { return m_pid > 0; }
    const std::string& Problem() const { return m_problem; }
    // True when tests must not skip for a missing tool (CI=true).
    static bool InCi();

    // One command line; false when it could not be written.
    bool Command(const std::string& line);
    // "modem NAME LINK", waiting for its "ok".
    bool AddModem(const std::string& name, const std::string& link);
    // Waits until a line that starts with prefix came (since the last Forget).
    bool WaitForLine(const std::string& prefix, std::uint32_t timeoutMs);
    // Waits until count lines start with prefix.
    bool WaitForCount(const std::string& prefix, std::size_t count, std::uint32_t timeoutMs);
    std::size_t Count(const std::string& prefix);
    std::vector<std::string> Lines();
    // Lines before this moment are no longer looked at.
    void Forget();

private:
    void ReadLoop();

    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_problem;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::size_t m_first = 0;
};
