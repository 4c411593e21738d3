#pragma once
// The element codes of the meter extension, after the 102 ones (13 to 22).

#include <cstdint>

enum class EIECZivElement : std::uint8_t {
    ZIV204 = 13,     // the request of record 204: no octets
    PASSWORD = 14,   // the meter password
    ZIV205 = 15,     // the answer to the record 204 request
    ZIVCFG = 16,     // the meter configuration
    BLOCK = 17,      // BLOCK9, BLOCK10 or BLOCK11, by the object address
    EVENT = 18,      // a single-point event
    VTCD = 19,       // VTCD, or SECUENCIA at record address 210
    CONTRACT = 20,   // the contract number
    AJUSTES = 21,    // the settings selector (into the quality word)
    PARAMETERS = 22, // the parameter data the selector names
};

constexpr std::uint8_t ElementCode(EIECZivElement e) { return static_cast<std::uint8_t>(e); }
