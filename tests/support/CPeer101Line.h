#pragma once
// The 101 test peer (tests/peers/peer101.py) on a pseudo-terminal of its own, driven by a test
// through its command FIFO, with its JSON report read back line by line.
//
//     CPeer101Line peer;
//     ASSERT_TRUE(peer.Start({"--role", "controlling", "--passive"})) << peer.Problem();
//     ... map COM7 to peer.PtyPath(), start the driver ...
//     const std::size_t mark = peer.Mark();
//     peer.Command(R"({"cmd": "request", "function": "REQ_STATUS"})");
//     ASSERT_TRUE(peer.WaitFor("\"event\": \"check\"", mark));
//     peer.ReceivedControls(mark);     // {"0B"}: the control octet of each frame the peer got
//
// The peer's lines are matched as text: its JSON has sorted keys and ", " / ": " separators.

#include "tests/support/CPeerProcess.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CPeer101Line {
public:
    CPeer101Line() = default;
    ~CPeer101Line();
    CPeer101Line(const CPeer101Line&) = delete;
    CPeer101Line& operator=(const CPeer101Line&) = delete;

    // Starts peer101.py with --pty, --control and args; waits for its pty and its ready line.
    bool Start(const std::vector<std::string>& args);
    const std::string& PtyPath() const { return m_pty; }
    const std::string& Problem() const { return m_problem.empty() ? m_process.Problem() : m_problem; }
    // One JSON command line.
    bool Command(const std::string& json);
    // Ends the peer ("quit") and waits for it.
    void Stop();

    std::vector<std::string> Lines() const { return m_process.OutputLines(); }
    std::size_t Mark() const { return Lines().size(); }
    // Waits until a line from index start on holds every part; its index, or -1.
    long WaitForAll(const std::vector<std::string>& parts, std::size_t start = 0, std::uint32_t boundMs = 10000) const;
    long WaitFor(const std::string& part, std::size_t start = 0, std::uint32_t boundMs = 10000) const
    {
        return WaitForAll(std::vector<std::string>{part}, start, boundMs);
    }
    // The lines from start on that hold part.
    std::vector<std::string> Select(const std::string& part, std::size_t start = 0) const;
    // The octets ("hex") of the frames the peer received ("rx") or sent ("tx") from start on.
    std::vector<std::string> Frames(const char* direction, std::size_t start = 0) const;
    // The control octet of each frame received from start on: "0B", "28", or "E5".
    std::vector<std::string> ReceivedControls(std::size_t start = 0) const;

    // The control octet of a frame's octets ("10 0B 01 0C 16" -> "0B"; a variable frame's fifth
    // octet; "E5").
    static std::string ControlOf(const std::string& hex);
    // The text of a field of a JSON line: "hex" -> the quoted text, or "" when absent.
    static std::string Field(const std::string& line, const std::string& name);

private:
    CPeerProcess m_process;
    std::string m_pty;
    std::string m_control;
    std::string m_problem;
    int m_fd = -1;
    bool m_stopped = false;
};
