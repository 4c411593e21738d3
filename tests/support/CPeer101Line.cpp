/*
 * Drives a Python peer by writing JSON commands into a FIFO and searching the lines the peer has
 * printed. Start launches the process, takes the terminal path from its first line, waits for its
 * ready line and then opens the FIFO; until that is done Command returns false. The searches
 * reread the whole output and take a start index, which lets a test look past what came before its
 * command. Frames are picked out by their JSON text and can be cut down to their control octets.
 */
#include "tests/support/CPeer101Line.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

bool HoldsAll(const std::string& line, const std::vector<std::string>& parts)
{
    for (const std::string& part : parts) {
        if (line.find(part) == std::string::npos) return false;
    }
    return true;
}

} // namespace

// Stop needs the FIFO to send quit, so the descriptor is closed after it.
CPeer101Line::~CPeer101Line()
{
    Stop();
    if (m_fd >= 0) close(m_fd);
}

bool CPeer101Line::Start(const std::vector<std::string>& args)
{
    m_process.SetScript(CPeerProcess::PeersFolder() + "/peer101.py");
    m_control = m_process.Folder() + "/control";
    std::vector<std::string> all = {"--pty", "--control", m_control};
    all.insert(all.end(), args.begin(), args.end());
    if (!m_process.Start(all)) return false;
    const std::string first = m_process.WaitFirstLine(20000);
    const std::string path = Field(first, "path");
    if (first.find("\"event\": \"pty\"") == std::string::npos || path.empty()) {
        m_problem = "no pty line from the peer: " + first;
        return false;
    }
    m_pty = path;
    if (WaitFor("\"event\": \"ready\"", 0, 20000) < 0) {
        m_problem = "the peer never got ready";
        return false;
    }
    // The peer made the FIFO and holds it open for reading: opening it cannot block.
    m_fd = open(m_control.c_str(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        m_problem = std::string("cannot open the peer's control FIFO: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool CPeer101Line::Command(const std::string& json)
{
    if (m_fd < 0) return false;
    const std::string line = json + "\n";
    return write(m_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

void CPeer101Line::Stop()
{
    // With no open FIFO, quit cannot be sent; a process left running is then ended by the
    // destructor of m_process. The flag keeps a second call, such as the destructor's, from
    // repeating the quit.
    if (m_stopped || m_fd < 0) return;
    m_stopped = true;
    Command(R"({"cmd": "quit"})");
    m_process.Wait(10000);
}

long CPeer101Line::WaitForAll(const std::vector<std::string>& parts, std::size_t start, std::uint32_t boundMs) const
{
    const auto end = Clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        const std::vector<std::string> lines = Lines();
        for (std::size_t k = start; k < lines.size(); ++k) {
            if (HoldsAll(lines[k], parts)) return static_cast<long>(k);
        }
        // Checked after a scan, so even a bound of 0 looks at the output once.
        if (Clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> CPeer101Line::Select(const std::string& part, std::size_t start) const
{
    std::vector<std::string> found;
    const std::vector<std::string> lines = Lines();
    for (std::size_t k = start; k < lines.size(); ++k) {
        if (lines[k].find(part) != std::string::npos) found.push_back(lines[k]);
    }
    return found;
}

std::vector<std::string> CPeer101Line::Frames(const char* direction, std::size_t start) const
{
    std::vector<std::string> found;
    // The match is anchored at the start of the line and relies on "dir" coming directly before
    // "frame".
    const std::string marker = std::string("{\"dir\": \"") + direction + "\", \"frame\"";
    const std::vector<std::string> lines = Lines();
    for (std::size_t k = start; k < lines.size(); ++k) {
        if (lines[k].rfind(marker, 0) == 0) found.push_back(Field(lines[k], "hex"));
    }
    return found;
}

std::vector<std::string> CPeer101Line::ReceivedControls(std::size_t start) const
{
    std::vector<std::string> controls;
    for (const std::string& hex : Frames("rx", start)) controls.push_back(ControlOf(hex));
    return controls;
}

std::string CPeer101Line::ControlOf(const std::string& hex)
{
    std::istringstream in(hex);
    std::vector<std::string> octets;
    std::string octet;
    while (in >> octet) octets.push_back(octet);
    if (octets.empty()) return {};
    if (octets[0] == "10" && octets.size() > 1) return octets[1];
    // The length and the start octet are repeated before the control: "68 05 05 68 08 01" gives
    // index 4, "08".
    if (octets[0] == "68" && octets.size() > 4) return octets[4];
    return octets[0];
}

std::string CPeer101Line::Field(const std::string& line, const std::string& name)
{
    // The key includes the opening quote of the value, so a number under the same name gives an
    // empty result.
    const std::string key = "\"" + name + "\": \"";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size();
    const std::size_t to = line.find('"', from);
    return to == std::string::npos ? std::string() : line.substr(from, to - from);
}
