#pragma once
// Builds a text in a buffer of fixed size and never writes past it. A part that does not fit is cut
// at the end of the buffer, and from then on nothing more goes in; Finish marks such a text (and one
// that filled the capacity exactly) with "..." in its last three characters.

#include "morvel/morvel.h"

#include <cstddef>
#include <cstdint>

// Writer flags.
constexpr std::uint8_t kTextNoValuePrefix = 1;   // values without the "(quality; time) " prefix
constexpr std::uint8_t kTextNoArrayHeader = 2;   // arrays as "{...}" without "array(n;T) "
// Arrays of names and values (what the special tag for a set of settings takes): the element after
// the name of a secret setting is shown as "<hidden>".
constexpr std::uint8_t kTextHideSecretValues = 4;

class CTextWriter {
public:
    // buffer holds size characters, the terminator included (capacity = size - 1; size must be at
    // least 1). today is the day against which times are shown without their date; null takes the
    // value library's current time.
    CTextWriter(char* buffer, std::size_t size, std::uint8_t flags = 0, const TIMEX* today = nullptr);
    CTextWriter(const CTextWriter&) = delete;
    CTextWriter& operator=(const CTextWriter&) = delete;

    // True when the whole text went in; false when it was cut or no room was left.
    bool Append(const char* text);
    bool AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool AppendNumber(std::uint32_t number);
    // Ends the text; a full or cut text gets "..." when the capacity is at least 3.
    void Finish();

    bool HasRoom() const { return m_room > 0; }
    std::size_t Length() const { return static_cast<std::size_t>(m_cursor - m_start); }
    std::size_t Capacity() const { return m_capacity; }
    std::uint8_t Flags() const { return m_flags; }
    const TIMEX& Today() const { return m_today; }
    const char* Text() const { return m_start; }

private:
    char* m_start;
    std::size_t m_capacity;
    char* m_cursor;
    std::size_t m_room;
    TIMEX m_today{};
    std::uint8_t m_flags;
};
