#pragma once
// A streaming text matcher: fed one character at a time, it tells when a fixed pattern (upper case,
// compared with the upper-case form of each character) has appeared anywhere in the stream, also where
// an occurrence starts inside a failed partial match ("NNO CARRIER" is found). The RAS channel watches
// its received octets for "NO CARRIER" with it.
//
//     CResponseMatcher watch("NO CARRIER");
//     for (char c : received) if (watch.Feed(c)) { ... }   // stays matched until Reset
//
// Not shared between threads (the connection thread feeds it).

#include <cstdint>
#include <string>

class CResponseMatcher {
public:
    // pattern is kept in upper case (ASCII).
    explicit CResponseMatcher(const char* pattern);

    // Position 0, not matched, matched text empty.
    void Reset();
    // Feeds one character; true once the pattern has been seen (and from then on until Reset). An
    // inconsistent position answers false.
    bool Feed(char character);

    bool IsMatched() const { return m_matched; }
    // Number of pattern characters matched so far.
    std::int32_t GetPosition() const { return m_position; }
    const std::string& GetMatchedText() const { return m_matchedText; }
    const std::string& GetPattern() const { return m_pattern; }

private:
    std::string m_pattern;
    std::string m_matchedText;
    std::int32_t m_position = 0;
    bool m_matched = false;
};
