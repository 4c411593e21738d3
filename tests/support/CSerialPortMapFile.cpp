#include "tests/support/CSerialPortMapFile.h"

#include "platform/CComPortMap.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CSerialPortMapFile::CSerialPortMapFile(const std::vector<std::pair<std::uint16_t, std::string>>& ports)
{
    std::string text = "# written by the test\n";
    for (const auto& [port, device] : ports) text += "COM" + std::to_string(port) + " = " + device + "\n";
    Write(text);
}

CSerialPortMapFile::CSerialPortMapFile(const std::string& text)
{
    Write(text);
}

void CSerialPortMapFile::Write(const std::string& text)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string((tmp && *tmp) ? tmp : "/tmp") + "/pelorin-ports-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    m_folder = pattern;
    m_path = m_folder + "/ports.conf";
    int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t written = ::write(fd, text.data(), text.size());
        (void)written;
        ::fchmod(fd, 0600); // whatever the umask said
        ::close(fd);
    }
    if (const char* previous = std::getenv(platform::kComPortMapEnvironment)) {
        m_hadPrevious = true;
        m_previous = previous;
    }
    ::setenv(platform::kComPortMapEnvironment, m_path.c_str(), 1);
}

CSerialPortMapFile::~CSerialPortMapFile()
{
    if (m_hadPrevious) {
        ::setenv(platform::kComPortMapEnvironment, m_previous.c_str(), 1);
    } else {
        ::unsetenv(platform::kComPortMapEnvironment);
    }
    if (!m_path.empty()) ::unlink(m_path.c_str());
    if (!m_folder.empty()) ::rmdir(m_folder.c_str());
}

bool CSerialPortMapFile::SetMode(unsigned mode) const
{
    return ::chmod(m_path.c_str(), static_cast<mode_t>(mode)) == 0;
}
