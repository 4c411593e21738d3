#pragma once
// The text of a string field in a peer's JSON line: the characters between the quotes after
// "key": , without unescaping (the peers' paths and texts carry no quotes).

#include <cstddef>
#include <string>

// True when the line has the field; its text goes into text.
inline bool PeerLineText(const std::string& line, const std::string& key, std::string& text)
{
    const std::string start = "\"" + key + "\": \"";
    const std::size_t at = line.find(start);
    if (at == std::string::npos) return false;
    const std::size_t from = at + start.size();
    text = line.substr(from, line.find('"', from) - from);
    return true;
}
