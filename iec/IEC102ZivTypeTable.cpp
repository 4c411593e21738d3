// The meter extension's rows of the 102 type table: the meter's records, its requests, and the REE
// requests with their two CP40 times.

#include "iec/EIECElement.h"
#include "iec/EIECZivElement.h"
#include "iec/IECTypeTables.h"

#include <initializer_list>

namespace {

using Z = EIECZivElement;

// Codes are plain octets because the rows draw on two enumerations: ElementCode brings members of
// EIEC102Element and EIECZivElement to the same form, so one list type serves both.
struct SElement {
    std::uint8_t code;
    std::uint8_t parameter;
};

constexpr std::uint8_t kCP40 = ElementCode(EIEC102Element::CP40);
constexpr std::uint8_t kCP56 = ElementCode(EIEC102Element::CP56);

struct SRow {
    std::uint8_t id;
    const char* name;
    std::uint8_t kind;
    std::uint16_t count;
    std::uint8_t flags;
    std::initializer_list<SElement> elements;
};

// An array kind is the number of its element kind plus 0x80: kArrayI32 is 0x80 + 5, with 5 being
// kI32.
constexpr std::uint8_t kI32 = 5, kText = 9, kTime = 11;
constexpr std::uint8_t kArrayU8 = 0x82, kArrayI32 = 0x85, kArrayValues = 0x8A;

const SRow kRows[] = {
    {1, "M_SP_TA_2", kArrayU8, 3, 0x31, {{ElementCode(Z::EVENT), 0}}},
    {102, "C_SP_NB_2", kArrayValues, 2, 0x23, {{kCP40, 0}, {kCP40, 1}}},
    {139, "M_IB_TG_2", kArrayI32, 16, 0x01, {{ElementCode(Z::BLOCK), 0}}},
    {140, "M_IB_TK_2", kArrayI32, 16, 0x01, {{ElementCode(Z::BLOCK), 0}}},
    {141, "ZIVCFGREQUEST", kI32, 0, 0x23, {}},
    {142, "ZIVCFGRESPONSE", kArrayValues, 23, 0x21, {{ElementCode(Z::ZIVCFG), 0}}},
    {181, "C_CS_TA_2", kTime, 0, 0x23, {{kCP56, 0}}},
    {183, "ZIVPASSWORD", kI32, 0, 0x23, {{ElementCode(Z::PASSWORD), 0}}},
    {189, "C_CB_NT_2", kArrayValues, 2, 0x03, {{kCP40, 0}, {kCP40, 1}}},
    {190, "C_CB_NU_2", kArrayValues, 2, 0x03, {{kCP40, 0}, {kCP40, 1}}},
    {204, "ZIV204", kI32, 0, 0x03, {{ElementCode(Z::ZIV204), 0}}},
    {205, "ZIV205", kArrayValues, 33, 0x03, {{ElementCode(Z::ZIV205), 0}}},
    {206, "ZIV_WRITEPARAMETERS", kI32, 0, 0x23, {{ElementCode(Z::AJUSTES), 0}, {ElementCode(Z::PARAMETERS), 0}}},
    {207, "ZIV_ACTIVATEPARAMETERS", kText, 0, 0x23, {{ElementCode(Z::AJUSTES), 0}}},
    {211, "ZIV_READPARAMETERS_RESPONSE", kText, 0, 0x21, {{ElementCode(Z::AJUSTES), 0}, {ElementCode(Z::PARAMETERS), 0}}},
    {212, "ZIV_READPARAMETERS_REQUEST", kI32, 0, 0x22, {{ElementCode(Z::AJUSTES), 0}}},
    {223, "ZIVCONTRACT", kI32, 0, 0x23, {{ElementCode(Z::CONTRACT), 0}}},
    {253, "ZIV_VTCD_REQUEST", kI32, 0, 0x03, {}},
    {254, "ZIV_VTCD_RESPONSE", kArrayValues, 10, 0x21, {{ElementCode(Z::VTCD), 0}}},
};

}  // namespace

// Must run after FillIEC102TypeTable: the last write to an entry wins, so the opposite order would
// bring back the plain rows 1 and 102. Entries whose id has no row here stay as they were.
void FillIEC102ZivTypeTable(SIECTypeInfo (&table)[kIECTypeTableSize])
{
    for (const SRow& row : kRows) {
        SIECTypeInfo& entry = table[row.id];
        // The reset clears what an earlier fill left. Entry 1 held two elements, SPI and CP56; the
        // new row lists one, so without the reset CP56 would remain in position 1.
        entry = SIECTypeInfo{};
        entry.typeId = row.id;
        entry.valueKind = row.kind;
        entry.elementCount = row.count;
        entry.flags = row.flags;
        entry.name = row.name;
        unsigned i = 0;
        for (const SElement& element : row.elements) {
            entry.elements[i] = element.code;
            entry.parameters[i] = element.parameter;
            // Both marks are or-ed so that a later element cannot clear them: row 206 lists
            // AJUSTES and then PARAMETERS, and a plain assignment would end as false.
            entry.settingsInQuality = entry.settingsInQuality || element.code == ElementCode(Z::AJUSTES);
            entry.secret = entry.secret || element.code == ElementCode(Z::PASSWORD);
            ++i;
        }
    }
}
