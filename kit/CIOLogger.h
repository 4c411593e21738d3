#pragma once
// The log file of a driver instance. CIOGlobals creates one per instance and holds the only
// lasting reference; the I/O host opens and closes the file from the settings
// "IO.Log.Enable" and "IO.Log.Filename".
//
// The file is opened for appending (mode 0640 when it is created) and never truncated; each
// message reaches the file with the call that logs it, in one write where it fits. Every operation
// but SetFlags runs under one recursive lock, which Lock and Unlock also expose.
//
// Several loggers (driver instances, processes) may write one file: each write holds an advisory
// lock on the file (flock), and a header line starts with a line break whenever the file does not
// already end with one, so the line of one logger never runs into the header of another.

#include "kit/CInterfaceImpl.h"
#include "kit/IIOLogger.h"
#include "platform/CCriticalSection.h"

#include <atomic>
#include <cstdint>
#include <string>

class CIOLogger : public CInterfaceImpl<IIOLogger> {
public:
    // Size of the text buffer in which a header and a message are assembled.
    static constexpr std::uint32_t kBufferSize = 32768;

    CIOLogger();

    void Open(const char* pattern) override;
    std::uint32_t SetFlags(std::uint32_t flags) override;
    void Log(ELogCategory category, std::uint32_t reserved, const char* format, ...) override
        __attribute__((format(printf, 4, 5)));
    void LogV(ELogCategory category, std::uint32_t reserved, const char* format, va_list args) override
        __attribute__((format(printf, 4, 0)));
    void Dump(ELogCategory category, std::uint32_t reserved, const void* octets, std::uint32_t count) override;
    void Close() override;
    void Lock() override;
    void Unlock() override;

    // The name of the file now written (the pattern expanded), empty when none is set.
    std::string GetFileName();
    // True while a file is open.
    bool IsFileOpen();

protected:
    ~CIOLogger() override;

private:
    struct SLocalDate {
        std::uint16_t year = 0;
        std::uint16_t month = 0;
        std::uint16_t day = 0;
    };

    bool Header(ELogCategory category, bool beganWithLineBreak);
    void CheckDay();
    void RetryOpen();
    void ExpandPattern();
    // A file opened for the current name: its descriptor (-1: none), the line that tells why the name
    // was refused (a symbolic link), and a note on a mode that was narrowed.
    struct SOpenedFile {
        int fd = -1;
        std::string refusal;
        std::string note;
    };
    SOpenedFile OpenNamedFile() const;
    // Opens the file of the current name and makes it the file written (the old one closed after the
    // refusal line, if any, went to it), then writes the identification lines.
    void SwitchFile();
    void CloseFile();
    void ResetLineState();
    void LogIdentification();
    void Append(const char* text);
    void Flush();

    platform::CCriticalSection m_lock;
    std::string m_pattern;
    bool m_daily = false;
    SLocalDate m_fileDate;
    std::string m_fileName;
    int m_fd = -1;
    // The line break in front of the header at the start of the buffer: none, always (this
    // logger's own line is open), or when the file does not end with a line feed.
    enum class EBreak : std::uint8_t { None, Always, UnlessFileEndsWithLineFeed };
    EBreak m_breakBeforeFill = EBreak::None;
    char m_buffer[kBufferSize];
    std::uint32_t m_fill = 0;
    std::int32_t m_lastHeaderCategory = -1;
    bool m_lineEnded = false;
    std::uint32_t m_lastHeaderThread = 0;
    bool m_opening = false;
    std::atomic<std::uint32_t> m_flags{1};
};
