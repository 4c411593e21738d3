#pragma once
// A shell command run to its end by a test, its standard output (and whatever the command sends
// there, "2>&1" included) kept whole; and a file read whole.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

struct SRun {
    int exitCode = -1;  // -1: the command did not start or did not exit normally
    std::string output;
};

inline SRun RunCommand(const std::string& command)
{
    SRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The file's octets, empty when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
