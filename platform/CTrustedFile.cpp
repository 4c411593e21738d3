/*
 * Reads a whole file into memory after judging it by its status. Read opens the path once and
 * makes all later calls on that descriptor, so the file that was checked is the file that is read,
 * even if the path is replaced meanwhile. The two static checks decide on plain status values and
 * put a reason in words; Fail stores an unsuccessful outcome, and Message turns the stored outcome
 * into a log line. The stored fields describe the last Read, which resets them at its start.
 */
#include "platform/CTrustedFile.h"

#include "platform/Format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

std::string ErrnoText(int error)
{
    char buffer[128];
    // The GNU strerror_r returns the text, which may or may not be the buffer.
    return std::string(strerror_r(error, buffer, sizeof(buffer)));
}

std::string SizeText(std::size_t maxSize)
{
    return Format("it is larger than %llu octets", static_cast<unsigned long long>(maxSize));
}

// Closes the descriptor on every path out.
class CFileDescriptor {
public:
    explicit CFileDescriptor(int fd) : m_fd(fd) {}
    ~CFileDescriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same descriptor number a second time, perhaps after it was given to
    // another file.
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

bool CTrustedFile::IsRegularWithin(mode_t mode, long long size, std::size_t maxSize, std::string& reason)
{
    reason.clear();
    if (!S_ISREG(mode)) {
        reason = "it is not a regular file";
        return false;
    }
    // The sign is tested before the cast, which would turn -1 into a huge size. A file of exactly
    // maxSize octets passes.
    if (size < 0 || static_cast<unsigned long long>(size) > maxSize) {
        reason = SizeText(maxSize);
        return false;
    }
    return true;
}

bool CTrustedFile::IsTrusted(uid_t owner, mode_t mode, uid_t currentUser, std::string& reason)
{
    reason.clear();
    if (!S_ISREG(mode)) {
        reason = "it is not a regular file";
        return false;
    }
    if (owner != 0 && owner != currentUser) {
        reason = Format("it is owned by user %u, neither root nor the driver's user %u", static_cast<unsigned>(owner),
                        static_cast<unsigned>(currentUser));
        return false;
    }
    // Either write bit is enough to refuse. Mode 0664 names the group; 0666 has both bits and
    // names others. The mask 07777 drops the file type, so 0100664 prints as 0664.
    if ((mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = Format("it is writable by %s (mode %04o)", (mode & S_IWOTH) != 0 ? "others" : "its group",
                        static_cast<unsigned>(mode & 07777));
        return false;
    }
    return true;
}

CTrustedFile::EResult CTrustedFile::Fail(EResult result, int error, std::string reason)
{
    m_result = result;
    m_error = error;
    m_reason = std::move(reason);
    m_text.clear();
    return result;
}

CTrustedFile::EResult CTrustedFile::Read(const std::string& path, const SRule& rule)
{
    m_path = path;
    m_text.clear();
    m_reason.clear();
    m_error = 0;

    int fd;
    do {
        // O_NONBLOCK: a FIFO or a terminal in the file's place must not block the caller; the status
        // check below refuses it before anything is read.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // errno is copied first because building the text may change it.
        const int error = errno;
        const EResult result = (error == ENOENT || error == ENOTDIR) ? EResult::Missing : EResult::Failed;
        return Fail(result, error, "cannot be opened (" + ErrnoText(error) + ")");
    }
    const CFileDescriptor file(fd);

    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        const int error = errno;
        return Fail(EResult::Failed, error, "cannot be examined (" + ErrnoText(error) + ")");
    }
    std::string why;
    // The owner rule goes first, so its reason wins when the size is wrong too. With the rule off,
    // the file type is still checked by the next test.
    if (rule.AdministratorOwned && !IsTrusted(status.st_uid, status.st_mode, ::geteuid(), why)) {
        return Fail(EResult::Refused, 0, why);
    }
    if (!IsRegularWithin(status.st_mode, static_cast<long long>(status.st_size), rule.MaxSize, why)) {
        return Fail(EResult::Refused, 0, why);
    }

    std::string text;
    text.reserve(static_cast<std::size_t>(status.st_size));
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(file.Get(), chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            return Fail(EResult::Failed, error, "cannot be read (" + ErrnoText(error) + ")");
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
        // Checked after each chunk, so a growing file exceeds the limit by at most one chunk in
        // memory. With MaxSize 10000, the sizes run 4096, 8192, 12288, and the third is refused.
        if (text.size() > rule.MaxSize) return Fail(EResult::Refused, 0, SizeText(rule.MaxSize));
    }
    // Stored after end of file, so a failed read leaves no partial text.
    m_text = std::move(text);
    m_result = EResult::Read;
    return m_result;
}

std::string CTrustedFile::Message(const char* what) const
{
    switch (m_result) {
    case EResult::Read:
        return std::string();
    case EResult::Refused:
        return Format("%s '%s' ignored: %s", what, m_path.c_str(), m_reason.c_str());
    case EResult::Missing:
    case EResult::Failed:
        break;
    }
    // These reasons start with a verb and follow the path directly, without "ignored:".
    return Format("%s '%s' %s", what, m_path.c_str(), m_reason.c_str());
}

}  // namespace platform
