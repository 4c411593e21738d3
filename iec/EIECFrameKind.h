#pragma once
// What a link frame is: one of the three FT1.2 forms, one of the two single control characters, or
// a 104 APCI with its optional ASDU.

#include <cstdint>

enum class EIECFrameKind : std::uint32_t {
    None = 0,
    Variable = 1, // FT1.2 variable length: 0x68 L L 0x68 C A... user data CS 0x16
    Fixed = 2,    // FT1.2 fixed length: 0x10 C A... CS 0x16
    SingleE5 = 3, // the single control character 0xE5
    SingleA2 = 4, // the single control character 0xA2
    Apci = 5,     // 104: 0x68 L c1 c2 c3 c4 ASDU...
};
