/*
 * Turns a unified type code into its name and its type id by way of three runs of seven
 * consecutive codes, so the table order and the first id of each run carry the whole mapping.
 */
#include "iec/app/IECTypeCode.h"

namespace {

constexpr const char* kCommandNames[7] = {"SC", "DC", "RC", "SEn", "SEs", "SEf", "CBO"};
constexpr const char* kObjectNames[7] = {"SP", "DP", "ST", "BO", "MEn", "MEs", "MEf"};
constexpr std::uint16_t kFirstCommandTypeId = 45;      // C_SC_NA_1
constexpr std::uint16_t kFirstTimedCommandTypeId = 58; // C_SC_TA_1
constexpr std::uint16_t kFirstTimedObjectTypeId = 30;  // M_SP_TB_1

}  // namespace

const char* IECTypeCodeName(std::int32_t code)
{
    if (code >= 0 && code < 14) return kCommandNames[code % 7];
    if (IsIECObjectTypeCode(code)) return kObjectNames[code - kIECFirstObjectTypeCode];
    return nullptr;
}

std::uint16_t IECTypeCodeToTypeId(std::int32_t code)
{
    if (code >= 0 && code < 7) return static_cast<std::uint16_t>(kFirstCommandTypeId + code);
    if (code >= 7 && code < 14) return static_cast<std::uint16_t>(kFirstTimedCommandTypeId + code - 7);
    // Subtracting 14 starts the run at zero: code 16 gives 30 + 16 - 14 = 32.
    if (IsIECObjectTypeCode(code)) return static_cast<std::uint16_t>(kFirstTimedObjectTypeId + code - 14);
    return 0;
}
