#pragma once
// The texts of the kit tags and their browse folders, from the driver's own string table (the host
// program has none of its own to read them from).

#include <cstdint>
#include <string>

// Longest text LoadKitText gives, in characters.
constexpr std::size_t kKitTextMax = 1023;

// The text of id, or null when the table has none.
const char* FindKitText(std::uint32_t id);

// The text of id (at most 1023 characters); empty for id 0 or an id without text, and then the
// fallback when one is given.
std::string LoadKitText(std::uint32_t id, const char* fallback = nullptr);
