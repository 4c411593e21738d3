// The 102 type table: integrated totals with their trailing CP40 time tag, and the requests of the
// controlling station with their address and time elements.
//
// The element parameters of the counter-request rows name elements of the value array. Where a
// parameter reaches past the element count of the row's array, the array is made one longer than
// the largest parameter (a value-handle array), so that every parameter names an element that
// decoding creates and encoding reads; the octets on the wire are the same.

#include "iec/EIECElement.h"
#include "iec/IECTypeTables.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

using E = EIEC102Element;

struct SElement {
    E code;
    std::uint8_t parameter;
};

struct SRow {
    std::uint8_t id;
    const char* name;
    std::uint8_t kind;
    std::uint16_t count;
    std::uint8_t flags;
    std::initializer_list<SElement> elements;
    std::uint8_t trailing;
};

constexpr std::uint8_t kU8 = 2, kI32 = 5, kTime = 11;
constexpr std::uint8_t kArrayU32 = 0x86, kArrayValues = 0x8A, kArrayTime = 0x8B;
constexpr std::uint8_t kCP40 = static_cast<std::uint8_t>(E::CP40);

// The four requests of one group of integrated-total requests: none, addresses, time, both.
#define IEC102_REQUEST_GROUP(a, na, b, nb, c, nc, d, nd)                                            \
    {a, na, kI32, 0, 0x23, {}, 0},                                                                  \
    {b, nb, kArrayValues, 2, 0x23, {{E::ADDR, 1}, {E::ADDR, 2}}, 0},                                \
    {c, nc, kTime, 0, 0x23, {{E::CP40, 1}}, 0},                                                     \
    {d, nd, kArrayValues, 3, 0x23, {{E::ADDR, 1}, {E::ADDR, 2}, {E::CP40, 3}}, 0}

const SRow kRows[] = {
    {1, "M_SP_TA_2", kU8, 0, 0x19, {{E::SPI, 0}, {E::CP56, 0}}, 0},
    {2, "M_IT_TA_2", kI32, 0, 0x19, {{E::CR4, 0}}, kCP40},
    {3, "M_IT_TB_2", kI32, 0, 0x19, {{E::CR3, 0}}, kCP40},
    {4, "M_IT_TC_2", kI32, 0, 0x19, {{E::CR2, 0}}, kCP40},
    {5, "M_IT_TD_2", kI32, 0, 0x19, {{E::CR4, 0}}, kCP40},
    {6, "M_IT_TE_2", kI32, 0, 0x19, {{E::CR3, 0}}, kCP40},
    {7, "M_IT_TF_2", kI32, 0, 0x19, {{E::CR2, 0}}, kCP40},
    {8, "M_IT_TG_2", kI32, 0, 0x19, {{E::CR4, 0}}, kCP40},
    {9, "M_IT_TH_2", kI32, 0, 0x19, {{E::CR3, 0}}, kCP40},
    {10, "M_IT_TI_2", kI32, 0, 0x19, {{E::CR2, 0}}, kCP40},
    {11, "M_IT_TK_2", kI32, 0, 0x19, {{E::CR4, 0}}, kCP40},
    {12, "M_IT_TL_2", kI32, 0, 0x19, {{E::CR3, 0}}, kCP40},
    {13, "M_IT_TM_2", kI32, 0, 0x19, {{E::CR2, 0}}, kCP40},
    {70, "M_EI_NA_2", kU8, 0, 0x01, {{E::COI, 0}}, 0},
    {71, "P_MP_NA_2", kArrayU32, 4, 0x21, {{E::PRODINFO, 0}}, 0},
    {72, "M_TI_TA_2", kTime, 0, 0x21, {{E::CP56, 0}}, 0},
    {100, "C_RD_NA_2", kI32, 0, 0x23, {}, 0},
    {101, "C_SP_NA_2", kI32, 0, 0x23, {}, 0},
    {102, "C_SP_NB_2", kArrayTime, 2, 0x23, {{E::CP40, 0}, {E::CP40, 1}}, 0},
    {103, "C_TI_NA_2", kI32, 0, 0x23, {}, 0},
    IEC102_REQUEST_GROUP(104, "C_CI_NA_2", 105, "C_CI_NB_2", 106, "C_CI_NC_2", 107, "C_CI_ND_2"),
    IEC102_REQUEST_GROUP(108, "C_CI_NE_2", 109, "C_CI_NF_2", 110, "C_CI_NG_2", 111, "C_CI_NH_2"),
    IEC102_REQUEST_GROUP(112, "C_CI_NI_2", 113, "C_CI_NK_2", 114, "C_CI_NL_2", 115, "C_CI_NM_2"),
    IEC102_REQUEST_GROUP(116, "C_CI_NN_2", 117, "C_CI_NO_2", 118, "C_CI_NP_2", 119, "C_CI_NQ_2"),
    {120, "C_CI_NR_2", kArrayValues, 4, 0x23, {{E::ADDR, 1}, {E::ADDR, 2}, {E::CP40, 3}, {E::CP40, 4}}, 0},
    {121, "C_CI_NS_2", kArrayValues, 4, 0x23, {{E::ADDR, 1}, {E::ADDR, 2}, {E::CP40, 3}, {E::CP40, 4}}, 0},
    {122, "C_CI_NT_2", kArrayValues, 4, 0x23, {{E::ADDR, 1}, {E::ADDR, 2}, {E::CP40, 3}, {E::CP40, 4}}, 0},
    {123, "C_CI_NU_2", kArrayValues, 4, 0x23, {{E::ADDR, 1}, {E::ADDR, 2}, {E::CP40, 3}, {E::CP40, 4}}, 0},
};

#undef IEC102_REQUEST_GROUP

// Kind and count that hold every element a row's parameters name.
std::pair<std::uint8_t, std::uint16_t> KindForParameters(const SRow& row)
{
    unsigned largest = 0;
    bool addressed = false;
    for (const SElement& element : row.elements) {
        if (element.code == E::ADDR || element.code == E::CP40) {
            largest = std::max<unsigned>(largest, element.parameter);
            addressed = true;
        }
    }
    const bool fits = (row.kind & kIECValueKindArray) != 0 && largest < row.count;
    if (!addressed || fits || row.trailing != 0) return {row.kind, row.count};
    return {kArrayValues, static_cast<std::uint16_t>(largest + 1)};
}

}  // namespace

void FillIEC102TypeTable(SIECTypeInfo (&table)[kIECTypeTableSize])
{
    for (const SRow& row : kRows) {
        SIECTypeInfo& entry = table[row.id];
        entry = SIECTypeInfo{};
        entry.typeId = row.id;
        const auto [kind, count] = KindForParameters(row);
        entry.valueKind = kind;
        entry.elementCount = count;
        entry.flags = row.flags;
        entry.name = row.name;
        entry.trailingElement = row.trailing;
        unsigned i = 0;
        for (const SElement& element : row.elements) {
            entry.elements[i] = ElementCode(element.code);
            entry.parameters[i] = element.parameter;
            ++i;
        }
    }
}
