#pragma once
// A logger for tests: keeps every message (category and formatted text) instead of writing a file.
// ReservedWords() holds the reserved word of every line, dumps included, in the same order. A dump stands
// in Lines() as "<dump N>"; its octets are kept apart in hexadecimal (" 01 02 03") for Dumped().

#include "kit/CInterfaceImpl.h"
#include "kit/IIOLogger.h"
#include "platform/ThisThread.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CRecordingLogger : public CInterfaceImpl<IIOLogger> {
public:
    struct SLine {
        ELogCategory category;
        std::string text;
        std::uint32_t thread = 0;  // the kernel id of the thread that logged it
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
    void LogV(ELogCategory category, std::uint32_t reserved, const char* format, va_list args) override
        __attribute__((format(printf, 4, 0)))
    {
        char text[4096];
        std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard lock(m_lock);
        m_lines.push_back({category, text, platform::CurrentThreadId()});
        m_reserved.push_back(reserved);
    }
    void Dump(ELogCategory category, std::uint32_t reserved, const void* octets, std::uint32_t count) override
    {
        std::string hex;
        const auto* data = static_cast<const unsigned char*>(octets);
        for (std::uint32_t i = 0; data != nullptr && i < count; ++i) {
            char digits[4];
            std::snprintf(digits, sizeof digits, " %02X", data[i]);
            hex += digits;
        }
        std::lock_guard lock(m_lock);
        m_lines.push_back({category, "<dump " + std::to_string(count) + ">"});
        m_reserved.push_back(reserved);
        m_dumps.push_back({category, hex});
    }
    void Close() override {}
    void Lock() override {}
    void Unlock() override {}

    std::vector<SLine> Lines()
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    std::vector<std::uint32_t> ReservedWords()
    {
        std::lock_guard lock(m_lock);
        return m_reserved;
    }
    // True when a line of category holds text.
    bool Has(ELogCategory category, const std::string& text)
    {
        std::lock_guard lock(m_lock);
        for (const SLine& line : m_lines) {
            if (line.category == category && line.text.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // The octets of every dump of category, joined (" 01 02 03 04").
    std::string Dumped(ELogCategory category)
    {
        std::lock_guard lock(m_lock);
        std::string octets;
        for (const SLine& dump : m_dumps) {
            if (dump.category == category) octets += dump.text;
        }
        return octets;
    }
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_lines.clear();
        m_reserved.clear();
        m_dumps.clear();
    }

private:
    std::mutex m_lock;
    std::vector<SLine> m_lines;
    std::vector<std::uint32_t> m_reserved;
    std::vector<SLine> m_dumps; // text: the octets in hexadecimal
    std::uint32_t m_flags = 1;
};
