#pragma once
// Why the frame reader dropped received octets, each reason with its own count (besides its log
// line), so that a test or a diagnosis sees what a line delivered.

#include <cstdint>

enum class EFrameDropReason : std::uint32_t {
    Noise = 0,         // octets that start no frame (counted per octet)
    ImpossibleHeader,  // a header no frame can have, refused before its body was read
    CutOff,            // a frame whose octets stopped coming (read time-out or read failure)
    Invalid,           // a complete frame that failed validation (checksum, stop octet, format)
    ForeignReply,      // a reply from another link address than the request's
};
constexpr std::uint32_t kFrameDropReasons = 5;

struct SFrameDropCounters {
    std::uint32_t NoiseOctets = 0;
    std::uint32_t ImpossibleHeaders = 0;
    std::uint32_t CutOffFrames = 0;
    std::uint32_t InvalidFrames = 0;
    std::uint32_t ForeignReplies = 0;
};
