#pragma once
// The format of a 104 APCI: I (numbered information transfer), S (numbered supervisory) or one of
// the six U functions, which are held as their first control octet.

#include <cstdint>

enum class EIECApciFormat : std::uint32_t {
    I = 0,
    S = 1,
    StartDtAct = 0x07,
    StartDtCon = 0x0B,
    StopDtAct = 0x13,
    StopDtCon = 0x23,
    TestFrAct = 0x43,
    TestFrCon = 0x83,
};

// True for the six U functions.
constexpr bool IsApciUFormat(std::uint32_t code)
{
    switch (code) {
    case 0x07: case 0x0B: case 0x13: case 0x23: case 0x43: case 0x83: return true;
    default: return false;
    }
}
