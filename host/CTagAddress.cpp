/*
 * Turns a textual tag into numbers, texts and an optional block, and writes such a tag back as
 * text. Parsing consumes a shrinking view: device text in braces first, then quoted item text,
 * then the block suffix is cut off the end, and what remains is either four numbers or a bare item
 * text. Results gather in a local tag that reaches the caller only on success, so a failed parse
 * leaves the output untouched and sets an error message.
 */
#include "host/CTagAddress.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace {

// Accepts one whole decimal number within min..max and writes out only on success. The sign is
// taken off by hand because the conversion is unsigned, so "--5" fails at the second minus and
// "+5" at the plus.
bool ParseNumber(std::string_view s, long min, long max, long& out)
{
    if (s.empty()) return false;
    const bool negative = s.front() == '-';
    if (negative) s.remove_prefix(1);
    if (s.empty()) return false;
    unsigned long magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    // Trailing characters fail here, and the 100000 cap keeps the cast to long and the negation
    // below from overflowing.
    if (ec != std::errc() || end != s.data() + s.size() || magnitude > 100000) return false;
    const long v = negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
    if (v < min || v > max) return false;
    out = v;
    return true;
}

// "N1.N2.N3.N4"; N1 and N2 take -32768..65535 (as the log prints them unsigned).
bool ParseFour(std::string_view s, CTagAddress& tag)
{
    long n[4] = {};
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = s.find('.');
        const bool last = i == 3;
        // The first three parts need a dot after them and the fourth must have none, so "1.2.3"
        // and "1.2.3.4.5" both fail.
        if (last != (dot == std::string_view::npos)) return false;
        const std::string_view part = last ? s : s.substr(0, dot);
        if (!ParseNumber(part, i < 2 ? -32768 : 0, 65535, n[i])) return false;
        if (!last) s.remove_prefix(dot + 1);
    }
    // Going through the unsigned type folds both spellings onto the same 16 bits: 65535 and -1 are
    // both stored as -1.
    tag.m_n1 = static_cast<std::int16_t>(static_cast<std::uint16_t>(n[0]));
    tag.m_n2 = static_cast<std::int16_t>(static_cast<std::uint16_t>(n[1]));
    tag.m_n3 = static_cast<std::uint16_t>(n[2]);
    tag.m_n4 = static_cast<std::uint16_t>(n[3]);
    return true;
}

// A trailing "[n]" or "[n].e"; removes it from s.
bool ParseBlockSuffix(std::string_view& s, CTagAddress& tag, std::string& error)
{
    const std::size_t open = s.rfind('[');
    if (open == std::string_view::npos) return true;
    const std::size_t close = s.find(']', open);
    if (close == std::string_view::npos) {
        error = "missing ']'";
        return false;
    }
    std::string_view rest = s.substr(close + 1);
    long size = 0;
    if (!ParseNumber(s.substr(open + 1, close - open - 1), 1, 65535, size)) {
        error = "the block size in [...] must be 1 to 65535";
        return false;
    }
    long element = 0;
    if (!rest.empty()) {
        if (rest.front() != '.' || !ParseNumber(rest.substr(1), 0, 65535, element)) {
            error = "after [n] only .element may follow";
            return false;
        }
        // Elements count from 0, so a block of 10 takes 0 to 9.
        if (element >= size) {
            error = "the element index lies outside the block";
            return false;
        }
        tag.m_element = true;
        tag.m_elementIndex = static_cast<std::uint16_t>(element);
    }
    tag.m_block = true;
    tag.m_blockSize = static_cast<std::uint16_t>(size);
    s = s.substr(0, open);
    return true;
}

} // namespace

CTagAddress CTagAddress::Numbers(std::int16_t n1, std::int16_t n2, std::uint16_t n3, std::uint16_t n4)
{
    CTagAddress t;
    t.m_n1 = n1;
    t.m_n2 = n2;
    t.m_n3 = n3;
    t.m_n4 = n4;
    return t;
}

bool CTagAddress::Parse(std::string_view text, CTagAddress& out, std::string& error)
{
    CTagAddress tag;
    std::string_view s = text;
    if (s.empty()) {
        error = "no tag given";
        return false;
    }
    if (s.front() == '{') {
        const std::size_t close = s.find('}');
        if (close == std::string_view::npos) {
            error = "missing '}' after the device text";
            return false;
        }
        tag.m_device = std::string(s.substr(1, close - 1));
        s.remove_prefix(close + 1);
    }
    bool quoted = false;
    if (!s.empty() && s.front() == '\'') {
        const std::size_t close = s.find('\'', 1);
        if (close == std::string_view::npos) {
            error = "missing closing ' after the item text";
            return false;
        }
        tag.m_item = std::string(s.substr(1, close - 1));
        s.remove_prefix(close + 1);
        quoted = true;
    }
    // The quoted text is already consumed, so a bracket inside quotes stays part of the item; in a
    // bare item text it is read as a block.
    if (!ParseBlockSuffix(s, tag, error)) return false;
    if (!s.empty()) {
        if (!ParseFour(s, tag)) {
            // Three dots among only digits and minus signs mean numbers were intended, so
            // "1.0.0.70000" is reported as an error instead of becoming an item text.
            const bool looksNumeric = s.find_first_not_of("-0123456789.") == std::string_view::npos &&
                                      std::count(s.begin(), s.end(), '.') == 3;
            if (looksNumeric) {
                error = "N1.N2.N3.N4 out of range (N1, N2 -32768..65535; N3, N4 0..65535)";
                return false;
            }
            if (quoted) {
                error = "after the item text only N1.N2.N3.N4 and [n] may follow";
                return false;
            }
            tag.m_item = std::string(s); // a bare item text
        }
    }
    // Catches input such as "{}" or "[4]", which leaves neither texts nor numbers.
    if (!tag.HasTexts() && s.empty()) {
        error = "a tag needs N1.N2.N3.N4 or an item text";
        return false;
    }
    out = std::move(tag);
    return true;
}

std::string CTagAddress::Text() const
{
    std::string s;
    if (!m_device.empty()) s += "{" + m_device + "}";
    // A device without an item still gets empty quotes, which Parse reads back as an empty item.
    if (!m_device.empty() || !m_item.empty()) s += "'" + m_item + "'";
    // All-zero numbers are left out beside texts, since Parse defaults them to 0; without texts
    // they are the tag itself and must be written.
    if (!HasTexts() || m_n1 || m_n2 || m_n3 || m_n4) {
        s += std::to_string(m_n1) + "." + std::to_string(m_n2) + "." + std::to_string(m_n3) + "." + std::to_string(m_n4);
    }
    if (m_block) {
        s += "[" + std::to_string(m_blockSize) + "]";
        if (m_element) s += "." + std::to_string(m_elementIndex);
    }
    return s;
}
