// The 101/104 type table: every type that the 101 and 104 hosts decode, with its value kind,
// flags and elements in wire order.

#include "iec/EIECElement.h"
#include "iec/IECTypeTables.h"

#include <initializer_list>

namespace {

using E = EIECElement;

// One type as written in the source. The element list only refers to an array; for the rows of
// kRows that array lives as long as kRows itself, so the lists stay valid for the whole run.
struct SRow {
    // Also the index of the type's entry in the filled table.
    std::uint8_t id;
    const char* name;
    std::uint8_t kind;
    // Copied unchanged into the entry; nothing in the fill interprets them.
    std::uint8_t flags;
    std::initializer_list<E> elements;
};

// Value kinds (value library type codes).
constexpr std::uint8_t kI8 = 1, kU8 = 2, kI16 = 3, kU16 = 4, kI32 = 5, kU32 = 6, kR32 = 7, kR64 = 8, kTime = 11;

// The value kind belongs to the type, not to its first element: NVA gives kR64 in types such as 9
// and 34, but kI16 in type 21, which has no quality octet. Types with the same value and different
// time tags differ in the last element, as 14 (CP24Time2a) and 36 (CP56Time2a) do. Each id may
// appear once only, since a later row would replace an earlier one. The element order matters,
// because it is the order on the wire.
const SRow kRows[] = {
    {1, "M_SP_NA_1", kU8, 0x17, {E::SIQ}},
    {2, "M_SP_TA_1", kU8, 0x1B, {E::SIQ, E::CP24Time2a}},
    {3, "M_DP_NA_1", kI8, 0x17, {E::DIQ}},
    {4, "M_DP_TA_1", kI8, 0x1B, {E::DIQ, E::CP24Time2a}},
    {5, "M_ST_NA_1", kI8, 0x13, {E::VTI, E::QDS}},
    {6, "M_ST_TA_1", kI8, 0x1B, {E::VTI, E::QDS, E::CP24Time2a}},
    {7, "M_BO_NA_1", kU32, 0x13, {E::BSI, E::QDS}},
    {8, "M_BO_TA_1", kU32, 0x1B, {E::BSI, E::QDS, E::CP24Time2a}},
    {9, "M_ME_NA_1", kR64, 0x17, {E::NVA, E::QDS}},
    {10, "M_ME_TA_1", kR64, 0x1B, {E::NVA, E::QDS, E::CP24Time2a}},
    {11, "M_ME_NB_1", kR64, 0x17, {E::SVA, E::QDS}},
    {12, "M_ME_TB_1", kR64, 0x1B, {E::SVA, E::QDS, E::CP24Time2a}},
    {13, "M_ME_NC_1", kR32, 0x13, {E::R32, E::QDS}},
    {14, "M_ME_TC_1", kR32, 0x1B, {E::R32, E::QDS, E::CP24Time2a}},
    {15, "M_IT_NA_1", kI32, 0x13, {E::BCR}},
    {16, "M_IT_TA_1", kI32, 0x1B, {E::BCR, E::CP24Time2a}},
    {17, "M_EP_TA_1", kR64, 0x13, {E::SEP, E::CP16Time2a, E::CP24Time2a}},
    {18, "M_EP_TB_1", kR64, 0x03, {E::SPE, E::QDP, E::CP16Time2a, E::CP24Time2a}},
    {19, "M_EP_TC_1", kR64, 0x0B, {E::OCI, E::QDP, E::CP16Time2a, E::CP24Time2a}},
    {20, "M_PS_NA_1", kU32, 0x13, {E::SCD, E::QDS}},
    {21, "M_ME_ND_1", kI16, 0x17, {E::NVA}},
    {30, "M_SP_TB_1", kU8, 0x1B, {E::SIQ, E::CP56Time2a}},
    {31, "M_DP_TB_1", kI8, 0x1B, {E::DIQ, E::CP56Time2a}},
    {32, "M_ST_TB_1", kI8, 0x1B, {E::VTI, E::QDS, E::CP56Time2a}},
    {33, "M_BO_TB_1", kU32, 0x1B, {E::BSI, E::QDS, E::CP56Time2a}},
    {34, "M_ME_TD_1", kR64, 0x1B, {E::NVA, E::QDS, E::CP56Time2a}},
    {35, "M_ME_TE_1", kR64, 0x1B, {E::SVA, E::QDS, E::CP56Time2a}},
    {36, "M_ME_TF_1", kR32, 0x1B, {E::R32, E::QDS, E::CP56Time2a}},
    {37, "M_IT_TB_1", kI32, 0x1B, {E::BCR, E::CP56Time2a}},
    {38, "M_EP_TD_1", kR64, 0x13, {E::SEP, E::CP16Time2a, E::CP56Time2a}},
    {39, "M_EP_TE_1", kR64, 0x03, {E::SPE, E::QDP, E::CP16Time2a, E::CP56Time2a}},
    {40, "M_EP_TF_1", kR64, 0x0B, {E::OCI, E::QDP, E::CP16Time2a, E::CP56Time2a}},
    {45, "C_SC_NA_1", kU8, 0x03, {E::SCO}},
    {46, "C_DC_NA_1", kU8, 0x03, {E::DCO}},
    {47, "C_RC_NA_1", kU8, 0x03, {E::RCO}},
    {48, "C_SE_NA_1", kR64, 0x03, {E::NVA, E::QOS}},
    {49, "C_SE_NB_1", kR64, 0x03, {E::SVA, E::QOS}},
    {50, "C_SE_NC_1", kR32, 0x03, {E::R32, E::QOS}},
    {51, "C_BO_NA_1", kU32, 0x03, {E::BSI}},
    {58, "C_SC_TA_1", kU8, 0x0B, {E::SCO, E::CP56Time2a}},
    {59, "C_DC_TA_1", kU8, 0x0B, {E::DCO, E::CP56Time2a}},
    {60, "C_RC_TA_1", kU8, 0x0B, {E::RCO, E::CP56Time2a}},
    {61, "C_SE_TA_1", kR64, 0x0B, {E::NVA, E::QOS, E::CP56Time2a}},
    {62, "C_SE_TB_1", kR64, 0x0B, {E::SVA, E::QOS, E::CP56Time2a}},
    {63, "C_SE_TC_1", kR32, 0x0B, {E::R32, E::QOS, E::CP56Time2a}},
    {64, "C_BO_TA_1", kU32, 0x0B, {E::BSI, E::CP56Time2a}},
    {70, "M_EI_NA_1", kU8, 0x03, {E::COI}},
    {100, "C_IC_NA_1", kU8, 0x03, {E::QOI}},
    {101, "C_CI_NA_1", kU8, 0x03, {E::QCC}},
    {102, "C_RD_NA_1", kU8, 0x03, {}},
    {103, "C_CS_NA_1", kTime, 0x03, {E::CP56Time2a}},
    {104, "C_TS_NA_1", kU16, 0x03, {E::FBP}},
    {105, "C_RP_NA_1", kU8, 0x03, {E::QRP}},
    {106, "C_CD_NA_1", kR64, 0x03, {E::CP16Time2a}},
    {107, "C_TS_TA_1", kU16, 0x03, {E::FBP, E::CP56Time2a}},
    {110, "P_ME_NA_1", kR64, 0x03, {E::NVA, E::QPM}},
    {111, "P_ME_NB_1", kR64, 0x03, {E::SVA, E::QPM}},
    {112, "P_ME_NC_1", kR32, 0x03, {E::R32, E::QPM}},
    {113, "P_AC_NA_1", kU8, 0x03, {E::QPA}},
};

}  // namespace

// Resets all entries, including ids that no row names. The fill leaves such ids alone, so a table
// that held other types must be cleared first. The array reference fixes the size at compile time:
// an array of another length doesn't compile.
void ClearIECTypeTable(SIECTypeInfo (&table)[kIECTypeTableSize])
{
    for (SIECTypeInfo& entry : table) entry = SIECTypeInfo{};
}

void FillIEC101TypeTable(SIECTypeInfo (&table)[kIECTypeTableSize])
{
    for (const SRow& row : kRows) {
        // The id is used without a range check. The highest one is 113, so the table needs at
        // least 114 entries.
        SIECTypeInfo& entry = table[row.id];
        // Without this reset, a short row would keep elements of an earlier fill. Type 102 has
        // none at all and relies on it entirely.
        entry = SIECTypeInfo{};
        entry.typeId = row.id;
        entry.valueKind = row.kind;
        entry.flags = row.flags;
        // Points to a string literal, so the entry owns nothing and can be copied freely.
        entry.name = row.name;
        unsigned i = 0;
        // Type 18 stores 11, 4, 20, 19 for SPE, QDP, CP16Time2a and CP24Time2a. Four is the
        // longest list here; a longer row needs room in the entry's elements, as i isn't checked.
        for (E element : row.elements) entry.elements[i++] = ElementCode(element);
    }
}
