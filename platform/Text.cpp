/*
 * Converts text between UTF-16 and UTF-8, and compares, searches and changes case by ASCII rules
 * alone. Both conversions go through single code points: input is decoded one code point at a
 * time, a malformed piece is turned into U+FFFD, and a small append helper writes the result in
 * the other encoding. Decoding carries on after an error, so a false result still comes with a
 * full output text. The validity test shares the UTF-8 decoder with the conversion, so the two
 * agree on what is malformed. The comparing functions rest on one template that folds both sides
 * unit by unit and allocates nothing.
 */
#include "platform/Text.h"

#include <algorithm>
#include <type_traits>

namespace platform {

namespace {

// Picks the shortest form by range and puts the low six bits in the last octet, the next six
// before it, and so on: U+20AC gives E2 82 AC. Nothing here rejects surrogates or values above
// U+10FFFF, so callers must pass valid code points.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Above U+FFFF, the 20 bits left after taking off 0x10000 are split into two halves of ten.
// U+1F600 leaves 0xF600, which gives D83D and DE00.
void AppendUtf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}


// Decodes one code point at text[i]. Returns the octets consumed (at least 1) and sets valid. An invalid
// sequence consumes its maximal subpart: the lead octet and the continuation octets that could still
// have belonged to a valid sequence (Unicode's "best practice" for U+FFFD substitution).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp, bool& valid)
{
    // Plain char may be signed; an octet such as E2 would then be negative and pass the ASCII test
    // below.
    const auto lead = static_cast<unsigned char>(text[i]);
    valid = false;
    cp = kReplacementCharacter;
    if (lead < 0x80) {
        cp = lead;
        valid = true;
        return 1;
    }
    std::size_t length = 0;
    // Bounds for the second octet only. Narrowing them for certain leads rejects bad sequences
    // there, before their value is built.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;  // no overlong forms
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return 1;  // stray continuation octet, C0, C1, F5..FF
    }
    // Keeps the payload bits of the lead: the mask is 1F, 0F or 07 for a length of 2, 3 or 4.
    char32_t value = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) {
            return k;  // truncated
        }
        const auto c = static_cast<unsigned char>(text[i + k]);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) {
            // The octet that does not fit is left unread and is decoded next as a lead of its own:
            // E2 41 gives U+FFFD and then A.
            return k;
        }
        value = (value << 6) | (c & 0x3F);
    }
    cp = value;
    valid = true;
    return length;
}

template <typename Char>
int CompareFolded(std::basic_string_view<Char> a, std::basic_string_view<Char> b)
{
    using Unsigned = std::make_unsigned_t<Char>;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The cast after folding makes octets from 80 up sort after ASCII even where char is
        // signed.
        const auto ca = static_cast<Unsigned>(AsciiToLower(a[i]));
        const auto cb = static_cast<Unsigned>(AsciiToLower(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The text with its ASCII letters in upper or lower case; every other unit unchanged.
template <bool kUpper, typename Char>
std::basic_string<Char> AsciiCased(std::basic_string_view<Char> text)
{
    std::basic_string<Char> out(text);
    for (Char& c : out) {
        c = kUpper ? AsciiToUpper(c) : AsciiToLower(c);
    }
    return out;
}

}  // namespace

bool Utf16ToUtf8(std::u16string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    bool valid = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                const char32_t cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                    (static_cast<char32_t>(text[i + 1]) - 0xDC00);
                AppendUtf8(out, cp);
                // The low surrogate belongs to the pair just written; without this step it would
                // be reported as a lone one.
                ++i;
                continue;
            }
            AppendUtf8(out, kReplacementCharacter);
            valid = false;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacementCharacter);
            valid = false;
        } else {
            AppendUtf8(out, unit);
        }
    }
    return valid;
}

std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    Utf16ToUtf8(text, out);
    return out;
}

std::string ToUtf8(const char16_t* text) { return text == nullptr ? std::string() : ToUtf8(std::u16string_view(text)); }

bool Utf8ToUtf16(std::string_view text, std::u16string& out)
{
    out.clear();
    // Enough for the whole result: a single code unit takes at least one octet of input, and a
    // surrogate pair takes four.
    out.reserve(text.size());
    bool allValid = true;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        bool valid = false;
        i += DecodeUtf8(text, i, cp, valid);
        allValid = allValid && valid;
        AppendUtf16(out, cp);
    }
    return allValid;
}

std::u16string ToUtf16(std::string_view text)
{
    std::u16string out;
    Utf8ToUtf16(text, out);
    return out;
}

bool IsValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        bool valid = false;
        i += DecodeUtf8(text, i, cp, valid);
        if (!valid) {
            return false;
        }
    }
    return true;
}

std::string AsciiLower(std::string_view text) { return AsciiCased<false>(text); }
std::string AsciiUpper(std::string_view text) { return AsciiCased<true>(text); }
std::u16string AsciiLower(std::u16string_view text) { return AsciiCased<false>(text); }
std::u16string AsciiUpper(std::u16string_view text) { return AsciiCased<true>(text); }

int CompareNoCase(std::string_view a, std::string_view b) { return CompareFolded(a, b); }
int CompareNoCase(std::u16string_view a, std::u16string_view b) { return CompareFolded(a, b); }
bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareFolded(a, b) == 0; }
bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && CompareFolded(a, b) == 0;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from)
{
    if (needle.size() > text.size()) {
        return std::string_view::npos;
    }
    // Compares at each position where the needle still fits. An empty needle is found at from
    // itself unless from lies past the end.
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (EqualsNoCase(text.substr(i, needle.size()), needle)) {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace platform
