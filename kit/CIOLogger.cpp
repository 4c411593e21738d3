#include "kit/CIOLogger.h"

#include "kit/DriverServices.h"
#include "platform/CCriticalSectionLock.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/ThisThread.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct SLogCategory {
    bool newHeader; // every message of the category starts a header line
    const char* name;
    const char* prefix;
};

constexpr SLogCategory kCategories[kLogCategoryCount] = {
    {true, "DRIVER", ""},  {false, "FRAMES", ""},  {true, "TALVIK", ""},     {true, "SERIAL", ""},
    {true, "TAPI", ""},    {true, "SOCKET", ""},   {true, "RAS", ""},        {false, "IO", "TX: "},
    {false, "IO", "RX: "}, {true, "CACHE", ""},    {true, "TAG", ""},        {true, "SUPERBLOCK", ""},
    {true, "DEBUG", ""},   {true, "QUEUE", ""},
};

constexpr char kRedirectedFormat[] = "Log redirected to '%s'.";
constexpr char kDriverNameFormat[] = "Driver name:  %s";
constexpr char kKitVersionText[] = "TalvikLib version 2.0.39 of Nov 21 2014 16:31:07";
constexpr char kClosingLine[] =
    "\r\n==============================================================================\r\n";
constexpr char kProcessToken[] = "%PROCESS%";
constexpr char kDateToken[] = "%DATE%";

// A Dump flushes before an octet when the fill exceeds this (an octet takes at most 4 characters).
constexpr std::uint32_t kDumpFlushFill = CIOLogger::kBufferSize - 11;

// Log files are readable by the owner's group, never by everybody; an existing file that grants more is
// narrowed to this when it is opened.
constexpr mode_t kLogFileMode = 0640;
constexpr char kRefusedLinkFormat[] = "Log file '%s' refused: it is a symbolic link";
constexpr char kNarrowedFormat[] = "Log file '%s' granted mode %04o: narrowed to %04o";
constexpr char kNotNarrowedFormat[] = "Log file '%s' grants mode %04o, more than %04o, and could not be narrowed (%s)";

void ReplaceAll(std::string& text, const char* token, const std::string& by)
{
    const std::size_t length = std::strlen(token);
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size())) {
        text.replace(at, length, by);
    }
}

void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return; // a failed write is not noticed: the text is dropped
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

} // namespace

CIOLogger::CIOLogger() = default;

CIOLogger::~CIOLogger()
{
    // The owner closes the log first; a file left open is closed without the closing line.
    CloseFile();
}

void CIOLogger::Open(const char* pattern)
{
    platform::CCriticalSectionLock hold(m_lock);
    if (!pattern || !*pattern) {
        Close();
        return;
    }
    m_opening = true;
    m_pattern = pattern;
    const platform::SDateTime now = platform::LocalNow();
    m_fileDate = {now.year, now.month, now.day};
    ExpandPattern();
    // Goes to the file that is still open (or nowhere).
    Log(ELogCategory::Driver, kLogReservedWord, kRedirectedFormat, m_fileName.c_str());
    SwitchFile();
    m_opening = false;
}

std::uint32_t CIOLogger::SetFlags(std::uint32_t flags)
{
    return m_flags.exchange(flags);
}

void CIOLogger::Log(ELogCategory category, std::uint32_t reserved, const char* format, ...)
{
    if (!format) return;
    va_list args;
    va_start(args, format);
    LogV(category, reserved, format, args);
    va_end(args);
}

void CIOLogger::LogV(ELogCategory category, std::uint32_t /*reserved*/, const char* format, va_list args)
{
    if (!format) return;
    platform::CCriticalSectionLock hold(m_lock);

    bool beganWithLineBreak = false;
    for (;;) {
        if (format[0] == '\r' && format[1] == '\n') {
            format += 2;
        } else if (format[0] == '\n') {
            format += 1;
        } else {
            break;
        }
        beganWithLineBreak = true;
    }
    if (static_cast<std::int32_t>(category) < 0) return;
    if (!Header(category, beganWithLineBreak)) return;

    // The arguments may be needed twice: once into the rest of the buffer, and again into the whole
    // buffer when the message did not fit.
    va_list again;
    va_copy(again, args);
    std::uint32_t room = kBufferSize - m_fill;
    int length = platform::FormatToBufferV(m_buffer + m_fill, room, format, args);
    if (length >= 0 && static_cast<std::uint32_t>(length) >= room) {
        Flush(); // writes the header
        room = kBufferSize;
        length = platform::FormatToBufferV(m_buffer, room, format, again);
        if (length >= 0 && static_cast<std::uint32_t>(length) >= room) length = static_cast<int>(room - 1);
    }
    va_end(again);

    if (length > 0) {
        m_fill += static_cast<std::uint32_t>(length);
        m_lineEnded = m_buffer[m_fill - 1] == '\n';
    }
    Flush();
}

void CIOLogger::Dump(ELogCategory category, std::uint32_t /*reserved*/, const void* octets, std::uint32_t count)
{
    platform::CCriticalSectionLock hold(m_lock);
    if (count == 0 || !octets) {
        m_lastHeaderCategory = -1;
        return;
    }
    if (static_cast<std::int32_t>(category) < 0) return;
    if (!Header(category, false)) return;

    static constexpr char kHex[] = "0123456789ABCDEF";
    const bool printable = (m_flags.load() & kLogFlagPrintableDump) != 0;
    const auto* data = static_cast<const std::uint8_t*>(octets);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (m_fill > kDumpFlushFill) Flush();
        const std::uint8_t octet = data[i];
        char* out = m_buffer + m_fill;
        if (!printable) {
            out[0] = ' ';
            out[1] = kHex[octet >> 4];
            out[2] = kHex[octet & 0x0F];
            m_fill += 3;
        } else if (octet >= 0x20 && octet <= 0x7E) {
            out[0] = static_cast<char>(octet);
            m_fill += 1;
        } else {
            out[0] = '[';
            out[1] = kHex[octet >> 4];
            out[2] = kHex[octet & 0x0F];
            out[3] = ']';
            m_fill += 4;
        }
    }
    m_lineEnded = false;
    Flush();
}

void CIOLogger::Close()
{
    platform::CCriticalSectionLock hold(m_lock);
    Append(kClosingLine);
    if (m_fd >= 0) {
        Flush();
        CloseFile();
    }
    ResetLineState();
    m_pattern.clear();
    m_fileName.clear();
    m_daily = false;
}

void CIOLogger::Lock()
{
    m_lock.Enter();
}

void CIOLogger::Unlock()
{
    m_lock.Leave();
}

std::string CIOLogger::GetFileName()
{
    platform::CCriticalSectionLock hold(m_lock);
    return m_fileName;
}

bool CIOLogger::IsFileOpen()
{
    platform::CCriticalSectionLock hold(m_lock);
    return m_fd >= 0;
}

bool CIOLogger::Header(ELogCategory category, bool beganWithLineBreak)
{
    const auto index = static_cast<std::int32_t>(category);
    if (index < 0 || index >= kLogCategoryCount) return false;
    if (m_daily) CheckDay();
    RetryOpen();

    const SLogCategory& row = kCategories[index];
    const std::uint32_t thread = platform::CurrentThreadId();
    if (index == m_lastHeaderCategory && !row.newHeader && !beganWithLineBreak && thread == m_lastHeaderThread) {
        return true;
    }
    if (m_fill == 0 && m_fd >= 0) {
        // Decided when the header is written out, under the file's lock: another logger of the same
        // file may have left its line open.
        m_breakBeforeFill = m_lineEnded ? EBreak::UnlessFileEndsWithLineFeed : EBreak::Always;
    } else if (!m_lineEnded) {
        Append("\r\n");
    }
    const platform::SDateTime now = platform::LocalNow();
    char stamp[64];
    platform::FormatToBuffer(stamp, sizeof stamp, "%02u/%02u/%04u %02u:%02u:%02u.%03u (%04X) ", now.day, now.month,
                             now.year, now.hour, now.minute, now.second, now.millisecond, thread);
    Append(stamp);
    Append(row.name);
    Append("\t");
    Append(row.prefix);
    m_lastHeaderCategory = index;
    m_lastHeaderThread = thread;
    return true;
}

void CIOLogger::CheckDay()
{
    const platform::SDateTime now = platform::LocalNow();
    if (now.year == m_fileDate.year && now.month == m_fileDate.month && now.day == m_fileDate.day) return;
    m_fileDate = {now.year, now.month, now.day};
    ExpandPattern();
    SwitchFile();
}

void CIOLogger::RetryOpen()
{
    // A file that could not be opened (a folder that appeared late, a share that came back) is tried
    // again at every header, not only at the next day.
    if (m_fd >= 0 || m_opening || m_pattern.empty() || m_fileName.empty()) return;
    SOpenedFile opened = OpenNamedFile();
    if (opened.fd < 0) return;
    Flush();
    ResetLineState();
    m_fd = opened.fd;
    LogIdentification();
    if (!opened.note.empty()) Log(ELogCategory::Driver, kLogReservedWord, "%s", opened.note.c_str());
}

void CIOLogger::ExpandPattern()
{
    m_daily = false;
    std::string name = m_pattern;
    ReplaceAll(name, kProcessToken, platform::Format("%04X", platform::CurrentProcessId()));
    if (name.find(kDateToken) != std::string::npos) {
        m_daily = true;
        ReplaceAll(name, kDateToken,
                   platform::Format("%04u_%02u_%02u", unsigned{m_fileDate.year}, unsigned{m_fileDate.month},
                                    unsigned{m_fileDate.day}));
    }
    m_fileName = std::move(name);
}

void CIOLogger::SwitchFile()
{
    // The new file is opened while the old one is still open, so that a refusal is told in the old one.
    SOpenedFile opened = OpenNamedFile();
    if (!opened.refusal.empty() && m_fd >= 0) {
        Log(ELogCategory::Driver, kLogReservedWord, "%s", opened.refusal.c_str());
    }
    if (m_fd >= 0) {
        Flush();
        CloseFile();
    }
    ResetLineState();
    m_fd = opened.fd;
    LogIdentification();
    if (!opened.note.empty()) Log(ELogCategory::Driver, kLogReservedWord, "%s", opened.note.c_str());
}

CIOLogger::SOpenedFile CIOLogger::OpenNamedFile() const
{
    SOpenedFile opened;
    if (m_fileName.empty()) return opened;
    // Appending only, never truncating; readable too, since the last octet tells whether another
    // logger of the file left its line open. Non-blocking for the open alone, so that a name that
    // turns out to be a pipe without a reader cannot hang the caller. A symbolic link in the file's
    // place (planted in a shared log folder) is refused.
    const int fd = ::open(m_fileName.c_str(),
                          O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, kLogFileMode);
    if (fd < 0) {
        if (errno == ELOOP) opened.refusal = platform::Format(kRefusedLinkFormat, m_fileName.c_str());
        return opened;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        ::close(fd);
        return opened;
    }
    const mode_t mode = info.st_mode & 07777;
    if (S_ISREG(info.st_mode) && (mode & ~kLogFileMode) != 0) {
        const mode_t narrowed = mode & kLogFileMode;
        if (::fchmod(fd, narrowed) == 0) {
            opened.note = platform::Format(kNarrowedFormat, m_fileName.c_str(), static_cast<unsigned>(mode),
                                           static_cast<unsigned>(narrowed));
        } else {
            opened.note = platform::Format(kNotNarrowedFormat, m_fileName.c_str(), static_cast<unsigned>(mode),
                                           static_cast<unsigned>(kLogFileMode), std::strerror(errno));
        }
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    opened.fd = fd;
    return opened;
}

void CIOLogger::CloseFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void CIOLogger::ResetLineState()
{
    m_lastHeaderThread = 0;
    m_lastHeaderCategory = -1;
    m_lineEnded = false;
}

void CIOLogger::LogIdentification()
{
    Log(ELogCategory::Driver, kLogReservedWord, kDriverNameFormat, kDriverName);
    Log(ELogCategory::Driver, kLogReservedWord, "%s", kKitVersionText);
}

void CIOLogger::Append(const char* text)
{
    if (!text || !*text) return;
    std::size_t length = std::strlen(text);
    if (length > kBufferSize) length = kBufferSize;
    m_lineEnded = text[length - 1] == '\n';
    if (length > kBufferSize - m_fill) Flush();
    std::memcpy(m_buffer + m_fill, text, length);
    m_fill += static_cast<std::uint32_t>(length);
}

void CIOLogger::Flush()
{
    if (m_fill > 0 && m_fd >= 0) {
        // Loggers of one file take turns; a lock that cannot be had does not stop the log.
        const bool locked = ::flock(m_fd, LOCK_EX) == 0;
        bool lineBreak = m_breakBeforeFill == EBreak::Always;
        if (m_breakBeforeFill == EBreak::UnlessFileEndsWithLineFeed) {
            struct stat info {};
            char last = '\n';
            if (::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
                ::pread(m_fd, &last, 1, info.st_size - 1) == 1) {
                lineBreak = last != '\n';
            }
        }
        if (lineBreak) {
            // One write for the line break and the text.
            if (m_fill + 2 <= kBufferSize) {
                std::memmove(m_buffer + 2, m_buffer, m_fill);
                m_buffer[0] = '\r';
                m_buffer[1] = '\n';
                m_fill += 2;
            } else {
                WriteAll(m_fd, "\r\n", 2);
            }
        }
        WriteAll(m_fd, m_buffer, m_fill);
        if (locked) ::flock(m_fd, LOCK_UN);
    }
    m_breakBeforeFill = EBreak::None;
    m_fill = 0;
}
