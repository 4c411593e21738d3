#pragma once

#include <cstdint>

// A station's activation flags, one word. Every change goes through a
// CActivationControl::CLockControl, which logs it.
enum class EActivationFlags : std::uint32_t {
    None = 0,
    AlwaysActive = 0x1, // the station never deactivates (every controlled-role station)
    Active = 0x2,       // the remote station is in service: polls and commands run
    LinkActive = 0x4,   // the peer's link is up
    ActivateNow = 0x8,  // an activation attempt is due
};

constexpr std::uint32_t FlagBits(EActivationFlags flag)
{
    return static_cast<std::uint32_t>(flag);
}

constexpr EActivationFlags operator|(EActivationFlags a, EActivationFlags b)
{
    return static_cast<EActivationFlags>(FlagBits(a) | FlagBits(b));
}
