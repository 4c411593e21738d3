#include "kit/channels/CResponseMatcher.h"

namespace {

// ASCII upper case, whatever the process locale.
char ToUpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

CResponseMatcher::CResponseMatcher(const char* pattern)
{
    if (pattern) {
        for (const char* p = pattern; *p; ++p) m_pattern.push_back(ToUpperAscii(*p));
    }
}

void CResponseMatcher::Reset()
{
    m_position = 0;
    m_matched = false;
    m_matchedText.clear();
}

bool CResponseMatcher::Feed(char character)
{
    if (m_matched) return true;
    const auto length = static_cast<std::int32_t>(m_pattern.size());
    // A position beyond the pattern cannot be continued: no match.
    if (m_position < 0 || m_position >= length) return false;

    if (ToUpperAscii(character) == m_pattern[static_cast<std::size_t>(m_position)]) {
        m_matchedText.push_back(character);
        ++m_position;
        if (m_position == length) m_matched = true;
        return m_matched;
    }
    if (m_position == 0) return false;

    // The partial match failed: an occurrence may start inside it, so feed it again from its second
    // character on, then the current one.
    const std::string kept = m_matchedText;
    Reset();
    for (std::size_t i = 1; i < kept.size(); ++i) Feed(kept[i]);
    return Feed(character);
}
