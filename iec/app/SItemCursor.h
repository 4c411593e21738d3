#pragma once
// A read position in a tag text (UTF-16): what is left between pos and end. Matchers move pos forward
// over what they accept; a failed match puts it back.

#include <cstddef>

struct SItemCursor {
    const char16_t* pos = nullptr;
    const char16_t* end = nullptr;

    // A cursor over the whole of a zero-terminated text (null counts as empty).
    static SItemCursor Of(const char16_t* text)
    {
        SItemCursor cursor;
        cursor.pos = text;
        cursor.end = text;
        if (text) {
            while (*cursor.end != u'\0') ++cursor.end;
        }
        return cursor;
    }

    bool AtEnd() const { return pos == end; }
    std::size_t Left() const { return static_cast<std::size_t>(end - pos); }
    // Blanks (space and tab) are the only white space of tag texts.
    static bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
    void SkipBlanks()
    {
        while (pos != end && IsBlank(*pos)) ++pos;
    }
};
