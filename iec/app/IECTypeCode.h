#pragma once
// The unified type code of tag addresses: the command types 0 to 13 (EIECCommandType) and the
// object types 14 to 20 (EIECObjectType, the families SP to MEf) in one number space.

#include <cstdint>

// The object types of tag items, numbered as the information-type families' codes.
enum class EIECObjectType : std::int32_t {
    SP = 14,
    DP = 15,
    ST = 16,
    BO = 17,
    MEn = 18,
    MEs = 19,
    MEf = 20,
};

constexpr std::int32_t kIECTypeCodeNone = -1;
constexpr std::int32_t kIECFirstObjectTypeCode = 14;
constexpr std::int32_t kIECLastObjectTypeCode = 20;

// 0 and 7 "SC", 1 and 8 "DC", 2 and 9 "RC", 3 and 10 "SEn", 4 and 11 "SEs", 5 and 12 "SEf", 6 and 13
// "CBO", 14 "SP", 15 "DP", 16 "ST", 17 "BO", 18 "MEn", 19 "MEs", 20 "MEf"; null for any other code.
const char* IECTypeCodeName(std::int32_t code);
// 0 to 6 give 45 to 51 (C_SC_NA_1 to C_BO_NA_1), 7 to 13 give 58 to 64 (the same with CP56 time
// tag), 14 to 20 give 30 to 36 (M_SP_TB_1 to M_ME_TF_1); 0 for anything else.
std::uint16_t IECTypeCodeToTypeId(std::int32_t code);
// True for the object type codes 14 to 20.
constexpr bool IsIECObjectTypeCode(std::int32_t code)
{
    return code >= kIECFirstObjectTypeCode && code <= kIECLastObjectTypeCode;
}
