/*
 * Runs printf-style formatting with the calling thread switched to the C locale. Format,
 * AppendFormat and FormatV end in AppendFormatV, which tries a stack buffer and formats a second
 * time into the string when the text is longer; the fixed-buffer pair truncates instead. A null
 * format gives -1, false or empty text.
 */
#include "platform/Format.h"

#include <locale.h>

#include <cstdio>
#include <new>

namespace platform {

namespace {

// The C locale, made once and never freed, so formatting never follows the host's LC_NUMERIC.
locale_t CLocale()
{
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Switches the calling thread to the C locale for one call.
class CScopedCLocale {
public:
    CScopedCLocale()
    {
        const locale_t c = CLocale();
        // uselocale affects just this thread and returns the locale to restore. If newlocale
        // failed, m_previous stays null, the destructor does nothing and the text follows the
        // locale already active.
        m_previous = c != static_cast<locale_t>(nullptr) ? ::uselocale(c) : static_cast<locale_t>(nullptr);
    }
    ~CScopedCLocale()
    {
        if (m_previous != static_cast<locale_t>(nullptr)) {
            ::uselocale(m_previous);
        }
    }
    CScopedCLocale(const CScopedCLocale&) = delete;
    CScopedCLocale& operator=(const CScopedCLocale&) = delete;

private:
    locale_t m_previous;
};

}  // namespace

int FormatToBufferV(char* buffer, std::size_t size, const char* format, va_list args)
{
    if (format == nullptr) {
        if (buffer != nullptr && size > 0) {
            buffer[0] = '\0';
        }
        return -1;
    }
    CScopedCLocale c;
    return std::vsnprintf(buffer, size, format, args);
}

int FormatToBuffer(char* buffer, std::size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = FormatToBufferV(buffer, size, format, args);
    va_end(args);
    return length;
}

bool AppendFormatV(std::string& out, const char* format, va_list args)
{
    if (format == nullptr) {
        return false;
    }
    CScopedCLocale c;
    char small[256];
    va_list copy;
    // The first vsnprintf uses up its argument list, so it gets the copy and args stays unread for
    // the second pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (length < 0) {
        return false;
    }
    try {
        // length leaves out the terminator: 255 characters still fit in small, while 256 were cut
        // and need the second pass.
        if (static_cast<std::size_t>(length) < sizeof(small)) {
            out.append(small, static_cast<std::size_t>(length));
            return true;
        }
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(out.data() + start, static_cast<std::size_t>(length) + 1, format, args);
        out.resize(start + static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        // A failed allocation leaves out as it was, since append and resize change nothing when
        // they throw.
        return false;
    }
    return true;
}

bool FormatV(std::string& out, const char* format, va_list args)
{
    out.clear();
    return AppendFormatV(out, format, args);
}

bool AppendFormat(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool ok = AppendFormatV(out, format, args);
    va_end(args);
    return ok;
}

std::string Format(const char* format, ...)
{
    std::string out;
    va_list args;
    va_start(args, format);
    AppendFormatV(out, format, args);
    va_end(args);
    return out;
}

}  // namespace platform
