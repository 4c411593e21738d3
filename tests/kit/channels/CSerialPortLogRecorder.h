#pragma once
// A logger for the serial port's tests: keeps every message with its category, and every dump as
// its octets in hexadecimal (" 01 02 03"), so tests can check what was logged and dumped.

#include "kit/CInterfaceImpl.h"
#include "kit/IIOLogger.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CSerialPortLogRecorder : public CInterfaceImpl<IIOLogger> {
public:
    struct SLine {
        ELogCategory Category;
        std::string Text; // a message as formatted, or "<dump> 01 02" for a dump
    };

    void Open(const char*) override {}
    std::uint32_t SetFlags(std::uint32_t flags) override { return std::exchange(m_flags, flags); }
    void Log(ELogCategory category, std::uint32_t reserved, const char* format, ...) override
        __attribute__((format(printf, 4, 5)))
    {
        va_list args;
        va_start(args, format);
        LogV(category, reserved, format, args);
        va_end(args);
    }
    void LogV(ELogCategory category, std::uint32_t, const char* format, va_list args) override
        __attribute__((format(printf, 4, 0)))
    {
        char text[4096];
        std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard lock(m_lock);
        m_lines.push_back({category, text});
    }
    void Dump(ELogCategory category, std::uint32_t, const void* octets, std::uint32_t count) override
    {
        std::string text = "<dump>";
        const auto* data = static_cast<const unsigned char*>(octets);
        for (std::uint32_t i = 0; i < count; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", data[i]);
            text += hex;
        }
        std::lock_guard lock(m_lock);
        m_lines.push_back({category, text});
    }
    void Close() override {}
    void Lock() override {}
    void Unlock() override {}

    std::vector<SLine> Lines()
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    // True when a line of category holds text.
    bool Has(ELogCategory category, const std::string& text)
    {
        std::lock_guard lock(m_lock);
        for (const SLine& line : m_lines) {
            if (line.Category == category && line.Text.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // The octets of every dump of category, joined (" 01 02 03 04").
    std::string Dumped(ELogCategory category)
    {
        std::lock_guard lock(m_lock);
        std::string octets;
        for (const SLine& line : m_lines) {
            if (line.Category == category && line.Text.rfind("<dump>", 0) == 0) octets += line.Text.substr(6);
        }
        return octets;
    }
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_lines.clear();
    }

private:
    std::mutex m_lock;
    std::vector<SLine> m_lines;
    std::uint32_t m_flags = 1;
};
