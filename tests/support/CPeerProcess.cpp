/*
 * Runs a Python script as a child whose output goes to a file, which the parent can reread at will
 * without a reader thread. The constructor makes a private folder; Start redirects the child's
 * output into it and records the pid, and the read methods open the file afresh. Wait resets the
 * pid once the child is reaped, and the destructor kills a child that still has one before it
 * removes the folder. The static helpers run shell commands apart from that child.
 */
#include "tests/support/CPeerProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef PELORIN_SOURCE_DIR
#define PELORIN_SOURCE_DIR "."
#endif

namespace {

using Clock = std::chrono::steady_clock;

void RemoveTree(const std::string& folder)
{
    if (folder.empty()) return;
    const std::string command = "rm -rf '" + folder + "'";
    const int ignored = std::system(command.c_str());
    (void)ignored;
}

} // namespace

CPeerProcess::CPeerProcess()
{
    char pattern[] = "/tmp/pelorin-peer-XXXXXX";
    // mkdtemp fills in the X's in place. On failure m_folder stays empty, and Start gives up
    // before it would use the paths built from it.
    if (const char* made = mkdtemp(pattern)) m_folder = made;
    m_outputPath = m_folder + "/peer-output.txt";
    m_script = PeersFolder() + "/iec60870.py";
}

CPeerProcess::~CPeerProcess()
{
    if (m_pid > 0) {
        // A positive pid means the child has not been reaped, so the number still belongs to it;
        // waitpid then clears the zombie.
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    RemoveTree(m_folder);
}

std::string CPeerProcess::PeersFolder()
{
    return std::string(PELORIN_SOURCE_DIR) + "/tests/peers";
}

bool CPeerProcess::Start(const std::vector<std::string>& args)
{
    if (m_folder.empty()) {
        m_problem = "no temporary folder";
        return false;
    }
    std::vector<std::string> argv = {"python3", "-u", m_script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // The pointers refer into the strings of argv, so argv must be complete before this loop: a
    // later insertion could move them.
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    const int output = open(m_outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) {
        m_problem = std::string("cannot create the output file: ") + std::strerror(errno);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        m_problem = std::string("fork failed: ") + std::strerror(errno);
        close(output);
        return false;
    }
    if (pid == 0) {
        dup2(output, STDOUT_FILENO);
        execvp("python3", pointers.data());
        // Reached when execvp fails; Start still returns true, and the failure shows as exit code
        // 127 from Wait. _exit skips the exit handlers and buffered output that fork copied from
        // the parent.
        _exit(127);
    }
    close(output);
    m_pid = pid;
    return true;
}

std::vector<std::string> CPeerProcess::OutputLines() const
{
    std::ifstream in(m_outputPath);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string CPeerProcess::WaitFirstLine(std::uint32_t boundMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(boundMs);
    while (Clock::now() < end) {
        std::ifstream in(m_outputPath);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t newline = text.find('\n');
        if (newline != std::string::npos) return text.substr(0, newline);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

int CPeerProcess::Wait(std::uint32_t boundMs)
{
    if (m_pid <= 0) return -1;
    const auto end = Clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            // A child ended by a signal gives 128 plus its number, as a shell does: SIGTERM, 15,
            // becomes 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (Clock::now() >= end) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string CPeerProcess::WriteFile(const std::string& name, const std::string& text) const
{
    const std::string path = m_folder + "/" + name;
    std::ofstream(path) << text;
    return path;
}

bool CPeerProcess::IsToolAvailable(const std::string& program)
{
    int code = -1;
    RunTool("command -v '" + program + "' >/dev/null 2>&1 && echo yes", code);
    return code == 0;
}

std::string CPeerProcess::MissingTool(const std::string& program, bool& mustFail)
{
    const char* ci = std::getenv("CI");
    // Set before the lookup, so the caller gets it even when the tool is present.
    mustFail = ci && std::strcmp(ci, "true") == 0;
    if (IsToolAvailable(program)) return {};
    return program + " is not installed" + (mustFail ? " (CI=true: it must be)" : "");
}

std::string CPeerProcess::RunTool(const std::string& commandLine, int& exitCode)
{
    exitCode = -1;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    // The output is read to its end first, so a full pipe cannot hold up the command; pclose then
    // waits for the shell and gives its status.
    const int status = pclose(pipe);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}
