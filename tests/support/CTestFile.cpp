/*
 * Creates a unique folder, derives the file's path in it and can point an environment variable
 * there; the destructor puts the variable back and then removes file and folder. An empty m_path
 * marks a folder that could not be made, and both Write and the destructor stop on it.
 */
#include "tests/support/CTestFile.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CTestFile::CTestFile(const std::string& stem, const std::string& name, const char* environment)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string((tmp && *tmp) ? tmp : "/tmp") + "/pelorin-" + stem + "-XXXXXX";
    // mkdtemp replaces the XXXXXX inside pattern itself, so pattern then holds the real folder
    // name.
    if (::mkdtemp(pattern.data()) == nullptr) return;
    m_folder = pattern;
    m_path = m_folder + "/" + name;
    if (!environment) return;
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    m_environment = environment;
    if (const char* previous = std::getenv(environment)) {
        // The flag tells a variable that was set but empty from one that was not set, which the
        // destructor must unset.
        m_hadPrevious = true;
        m_previous = previous;
    }
    ::setenv(environment, m_path.c_str(), 1);
}

CTestFile::~CTestFile()
{
    if (m_environment) {
        if (m_hadPrevious) {
            ::setenv(m_environment, m_previous.c_str(), 1);
        } else {
            ::unsetenv(m_environment);
        }
    }
    if (m_path.empty()) return;
    ::unlink(m_path.c_str());
    ::rmdir(m_path.c_str());
    ::rmdir(m_folder.c_str());
}

bool CTestFile::Write(const std::string& text, unsigned mode) const
{
    if (m_path.empty()) return false;
    // The temporary file lies in the same folder, so rename can replace the target in one step.
    const std::string temporary = m_path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const ssize_t written = ::write(fd, text.data(), text.size());
    // A short write counts as a failure too: the temporary file goes and the earlier file stays.
    const bool ok = written == static_cast<ssize_t>(text.size()) && ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    return ::rename(temporary.c_str(), m_path.c_str()) == 0;
}

bool CTestFile::SetMode(unsigned mode) const
{
    return ::chmod(m_path.c_str(), static_cast<mode_t>(mode)) == 0;
}
