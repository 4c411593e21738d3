/*
 * An append writes at m_cursor and moves it on, so that the length written plus m_room stays equal
 * to m_capacity. Once m_room is 0, every append returns false, even for an empty text. With size 0
 * both capacity and room are 0, and the buffer is not touched at all.
 */
#include "kit/CTextWriter.h"

#include "platform/Format.h"

#include <cstdarg>
#include <cstring>

CTextWriter::CTextWriter(char* buffer, std::size_t size, std::uint8_t flags, const TIMEX* today)
    : m_start(buffer), m_capacity(size > 0 ? size - 1 : 0), m_cursor(buffer), m_room(m_capacity), m_flags(flags)
{
    if (size > 0) *m_cursor = '\0';
    if (today) {
        m_today = *today;
    } else {
        TIME now{};
        if (!hvGetCurrentTIME(&now) || !hvTimeToX(now, &m_today)) m_today = TIMEX{};
    }
}

bool CTextWriter::Append(const char* text)
{
    if (m_room == 0) return false;
    if (!text) return true;
    const std::size_t length = std::strlen(text);
    if (length <= m_room) {
        std::memcpy(m_cursor, text, length);
        m_cursor += length;
        m_room -= length;
        *m_cursor = '\0';
        return true;
    }
    std::memcpy(m_cursor, text, m_room);
    m_cursor += m_room;
    m_room = 0;
    *m_cursor = '\0';
    return false;
}

bool CTextWriter::AppendFormat(const char* format, ...)
{
    if (m_room == 0) return false;
    va_list args;
    va_start(args, format);
    // m_room leaves out the terminator's place, hence the + 1; a length above m_room means that
    // the text was cut.
    const int length = platform::FormatToBufferV(m_cursor, m_room + 1, format, args);
    va_end(args);
    if (length < 0) {
        *m_cursor = '\0';
        return true; // an invalid format writes nothing
    }
    if (static_cast<std::size_t>(length) <= m_room) {
        m_cursor += length;
        m_room -= static_cast<std::size_t>(length);
        return true;
    }
    m_cursor += m_room;
    m_room = 0;
    *m_cursor = '\0';
    return false;
}

bool CTextWriter::AppendNumber(std::uint32_t number)
{
    return AppendFormat("%u", number);
}

void CTextWriter::Finish()
{
    // With size 8, "hello" and then "abc" give "helloab"; the dots go in from m_start + 4, which
    // makes "hell...".
    if (m_room == 0 && m_capacity >= 3) std::memcpy(m_start + m_capacity - 3, "...", 3);
}
