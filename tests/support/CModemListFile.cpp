#include "tests/support/CModemListFile.h"

#include "platform/CModemList.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CModemListFile::CModemListFile(const std::string& text)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string((tmp && *tmp) ? tmp : "/tmp") + "/pelorin-modems-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    m_folder = pattern;
    m_path = m_folder + "/modems.conf";
    Rewrite(text);
    if (const char* previous = std::getenv(platform::kModemListEnvironment)) {
        m_hadPrevious = true;
        m_previous = previous;
    }
    ::setenv(platform::kModemListEnvironment, m_path.c_str(), 1);
}

CModemListFile::~CModemListFile()
{
    if (m_hadPrevious) {
        ::setenv(platform::kModemListEnvironment, m_previous.c_str(), 1);
    } else {
        ::unsetenv(platform::kModemListEnvironment);
    }
    if (!m_path.empty()) ::unlink(m_path.c_str());
    if (!m_folder.empty()) ::rmdir(m_folder.c_str());
}

void CModemListFile::Rewrite(const std::string& text) const
{
    if (m_path.empty()) return;
    const std::string temporary = m_path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::fchmod(fd, 0600);
    ::close(fd);
    ::rename(temporary.c_str(), m_path.c_str());
}

bool CModemListFile::SetMode(unsigned mode) const
{
    return ::chmod(m_path.c_str(), static_cast<mode_t>(mode)) == 0;
}
