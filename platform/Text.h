#pragma once
// Texts: UTF-16 (char16_t) to and from UTF-8, and ASCII-only case folding and comparison (independent of
// the process locale, so a host that sets another locale changes nothing).

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The replacement for every invalid piece of input.
constexpr char32_t kReplacementCharacter = 0xFFFD;

// UTF-16 to UTF-8. Surrogate pairs become one 4-octet sequence; a lone surrogate becomes U+FFFD (EF BF BD)
// and the result is false (the rest is still converted). A null char16_t inside the text is kept.
bool Utf16ToUtf8(std::u16string_view text, std::string& out);
std::string ToUtf8(std::u16string_view text);
// A null-terminated UTF-16 text (null gives an empty text).
std::string ToUtf8(const char16_t* text);

// UTF-8 to UTF-16. Invalid input (a stray continuation octet, a truncated sequence, an overlong form, an
// encoded surrogate, a code point above U+10FFFF, octets C0, C1, F5..FF) becomes one U+FFFD per maximal
// invalid subpart and the result is false.
bool Utf8ToUtf16(std::string_view text, std::u16string& out);
std::u16string ToUtf16(std::string_view text);

// True when text is valid UTF-8.
bool IsValidUtf8(std::string_view text);

// ASCII case folding: only A-Z / a-z change; every other octet or code unit stays as it is.
constexpr char AsciiToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char16_t AsciiToLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }
constexpr char16_t AsciiToUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
std::u16string AsciiLower(std::u16string_view text);
std::u16string AsciiUpper(std::u16string_view text);

// Three-way comparison ignoring ASCII case: <0, 0, >0, comparing folded code units as unsigned values
// (a shorter text that is a prefix of the other is smaller).
int CompareNoCase(std::string_view a, std::string_view b);
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Finds needle in text ignoring ASCII case; std::string_view::npos when absent.
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from = 0);

// A "less" for ordered maps keyed case-insensitively (std::map<std::string, T, SLessNoCase>).
struct SLessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return CompareNoCase(a, b) < 0; }
    bool operator()(std::u16string_view a, std::u16string_view b) const { return CompareNoCase(a, b) < 0; }
};

}  // namespace platform
