/*
 * Runs a Python modem exchange as a child process and lets a test talk to it in text lines. The
 * constructor finds the interpreter, wires two pipes to the child and starts a reader thread.
 * Commands leave on the calling thread through one pipe, while the reader splits the other into
 * complete lines and stores them under the lock. Waits and counts scan that store from an index
 * that Forget moves forward. Destruction ends the child first, because the reader stops at the end
 * of its output.
 */
#include "tests/support/CModemPeer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Walks PATH in order and gives the first python3 that may be executed. An empty entry means the
// current folder: ":/usr/bin" tries "./python3", then "/usr/bin/python3".
bool FindPython(std::string& path)
{
    const char* env = std::getenv("PATH");
    std::string paths = env ? env : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= paths.size()) {
        const std::size_t end = paths.find(':', start);
        const std::string folder = paths.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/python3";
        if (::access(candidate.c_str(), X_OK) == 0) {
            path = candidate;
            return true;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool CModemPeer::InCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

CModemPeer::CModemPeer()
{
    std::string python;
    if (!FindPython(python)) {
        m_problem = "python3 is not installed";
        return;
    }
    const std::string script = std::string(PELORIN_SOURCE_DIR) + "/tests/peers/test_modem.py";
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    // Close-on-exec keeps the parent's ends out of the child: if it held a copy of the write end
    // of its own stdin, closing m_in would not give it end of file.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        m_problem = "no pipes for the peer";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    char* argv[] = {python.data(), const_cast<char*>("-u"), const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        m_problem = std::string("the peer cannot be started: ") + std::strerror(rc);
        return;
    }
    m_pid = pid;
    m_in = toChild[1];
    m_out = fromChild[0];
    m_reader = std::thread([this] { ReadLoop(); });
}

CModemPeer::~CModemPeer()
{
    if (m_pid > 0) {
        Command("quit");
        ::close(m_in);
        m_in = -1;
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!ended) ::usleep(10000);
        }
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
    }
    // The reader uses m_out until it stops, so the descriptor is closed after the join.
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) ::close(m_out);
}

void CModemPeer::ReadLoop()
{
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A read may end inside a line; the rest waits in partial until its newline arrives, so
        // "ok mo" followed by "dem A\n" is stored as one line.
        partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
            {
                std::lock_guard lock(m_lock);
                m_lines.push_back(partial.substr(0, end));
            }
            partial.erase(0, end + 1);
            m_changed.notify_all();
        }
    }
}

bool CModemPeer::Command(const std::string& line)
{
    if (m_in < 0) return false;
    const std::string text = line + "\n";
    return ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool CModemPeer::AddModem(const std::string& name, const std::string& link)
{
    return Command("modem " + name + " " + link) && WaitForLine("ok modem " + name, 5000);
}

bool CModemPeer::WaitForCount(const std::string& prefix, std::size_t count, std::uint32_t timeoutMs)
{
    std::unique_lock lock(m_lock);
    // The predicate runs under the lock and recounts from m_first at each wake-up, so lines that
    // came before the call count too.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t found = 0;
        for (std::size_t i = m_first; i < m_lines.size(); ++i) {
            if (m_lines[i].compare(0, prefix.size(), prefix) == 0) ++found;
        }
        return found >= count;
    });
}

bool CModemPeer::WaitForLine(const std::string& prefix, std::uint32_t timeoutMs)
{
    return WaitForCount(prefix, 1, timeoutMs);
}

std::size_t CModemPeer::Count(const std::string& prefix)
{
    std::lock_guard lock(m_lock);
    std::size_t found = 0;
    for (std::size_t i = m_first; i < m_lines.size(); ++i) {
        if (m_lines[i].compare(0, prefix.size(), prefix) == 0) ++found;
    }
    return found;
}

std::vector<std::string> CModemPeer::Lines()
{
    std::lock_guard lock(m_lock);
    return m_lines;
}

void CModemPeer::Forget()
{
    std::lock_guard lock(m_lock);
    // Moves the start index and erases nothing: with 5 lines stored, counting resumes at index 5
    // while Lines still gives the old ones.
    m_first = m_lines.size();
}
