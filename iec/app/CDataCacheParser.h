#pragma once
// The parser of point-range settings ("IEC.InterrogationRange", "IEC.CyclicRange",
// "IEC.CyclicRange2"): a text of entries TYPE:LIST, separated by CR, LF or ';', where LIST is a
// comma-separated list of addresses and ranges first-last, for example
//     M_SP_NA_1:1-3,7
//     M_ME_NC_1: 100 - 120 ; M_IT_NA_1:5
// turns into one CData item per object (object form: type id, address, VSQ 1, cause 0, common
// address 0, an empty value), or into an error text "ERROR (line %u): ..." that names the line
// (CR LF counts one line, ';' none) and the fault. Addresses are 16-bit: digits are accumulated
// modulo 65536.
//
// One parse appends at most the parser's item limit (2,097,152 = 32 types x 65,536 addresses by
// default), so a text that repeats ranges cannot exhaust memory: more gives "too many objects".

#include "kit/CSafeHVALUE.h"

#include <cstdint>
#include <string>
#include <string_view>

class CDataQueue;

class CDataCacheParser : public CSafeHVALUE {
public:
    static constexpr std::uint32_t kDefaultMaxItems = 2097152;

    explicit CDataCacheParser(const TIOApi<CIOGlobals>& owner, std::uint32_t maxItems = kDefaultMaxItems);

    // Empties error and output, parses the whole text: true with the items appended, or false with
    // output emptied and error set to "ERROR (line %u): <entry error>".
    bool Parse(CDataQueue& output, std::string_view text, std::string& error);
    // One entry (already cut and trimmed): appends its items and returns true, or returns false with
    // the entry error (items appended before the fault stay in output).
    bool ParseEntry(CDataQueue& output, std::string_view entry, std::string& error);
    // The type id of a type name (compared without regard to ASCII case), or false.
    static bool FindTypeName(std::string_view name, std::uint16_t& typeId);

    std::uint32_t GetMaxItems() const { return m_maxItems; }

private:
    // Appends one item of the object form; false when it could not be made or queued.
    bool Append(CDataQueue& output, std::uint16_t typeId, std::uint32_t address) const;

    const std::uint32_t m_maxItems;
};
