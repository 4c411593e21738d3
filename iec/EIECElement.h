#pragma once
// Element codes of the type tables: which information element a position of an object holds.

#include <cstdint>

// The 101/104 hosts. Codes 28 to 38, and any code not listed, make an element fail.
enum class EIECElement : std::uint8_t {
    SIQ = 1,
    DIQ = 2,
    QDS = 3,
    QDP = 4,
    VTI = 5,
    NVA = 6,
    SVA = 7,
    R32 = 8, // IEEE 754 short float
    BCR = 9,
    SEP = 10,
    SPE = 11,
    OCI = 12,
    BSI = 13,
    FBP = 14,
    SCO = 15,
    DCO = 16,
    RCO = 17,
    CP56Time2a = 18,
    CP24Time2a = 19,
    CP16Time2a = 20,
    COI = 21,
    QOI = 22,
    QCC = 23,
    QPM = 24,
    QPA = 25,
    QOC = 26,
    QRP = 27,
    QOS = 39,
    SCD = 40,
};

// The 102 hosts (13 and up belong to the meter extension).
enum class EIEC102Element : std::uint8_t {
    CR2 = 1,
    CR3 = 2,
    CR4 = 3,
    CP40 = 4,
    CP56 = 5,
    PRODINFO = 6,
    SPI = 9,
    SIGNATURE = 10,
    COI = 11,
    ADDR = 12,
};

constexpr std::uint8_t ElementCode(EIECElement e) { return static_cast<std::uint8_t>(e); }
constexpr std::uint8_t ElementCode(EIEC102Element e) { return static_cast<std::uint8_t>(e); }
