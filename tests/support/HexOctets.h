/*
 * Converts between octets and hexadecimal text, so that tests can state and compare frames
 * readably. The buffer and vector forms go through OctetsOf and the pointer form of HexOf, which
 * hold the actual rules.
 */
#pragma once
// Octets written as hexadecimal text in tests: "10 49 03 4C 16" (spaces optional) to a CBuffer or a
// vector, and back as upper-case pairs separated by single spaces.

#include "kit/CBuffer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::uint8_t> OctetsOf(std::string_view hex)
{
    std::vector<std::uint8_t> octets;
    // Holds the first digit of a pair, or -1 when none is waiting.
    int high = -1;
    for (const char c : hex) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        // Other characters are skipped, even inside a pair: "1 0" gives 0x10.
        if (digit < 0) continue;
        if (high < 0) {
            high = digit;
        } else {
            // For "4C" this is 4 * 16 + 12 = 76. A lone last digit never gets here and is dropped.
            octets.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return octets;
}

inline CBuffer BufferOf(std::string_view hex)
{
    CBuffer buffer;
    const std::vector<std::uint8_t> octets = OctetsOf(hex);
    if (!octets.empty()) buffer.AppendBytes(octets.data(), static_cast<std::uint32_t>(octets.size()));
    return buffer;
}

inline std::string HexOf(const std::uint8_t* octets, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // Room for a space, two digits and the terminating zero.
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", octets[i]);
        text += pair;
    }
    return text;
}

inline std::string HexOf(const CBuffer& buffer)
{
    return HexOf(buffer.GetData(), buffer.GetLength());
}

inline std::string HexOf(const std::vector<std::uint8_t>& octets)
{
    return HexOf(octets.data(), octets.size());
}
