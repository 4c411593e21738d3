#pragma once
// Tag-address binding: the driver factory's parsing of tag addresses into parse blobs.
//
// Texts (ParseStrings): a device text "", "7" or "7:" naming the station, and an item text that names
//   - an information object: "[N:]TYPE[ ][:]ADDRESS[FLAG]", TYPE one of BO DP MEn MEs MEf SP ST,
//     ADDRESS a, a.b or a.b.c, FLAG one of ! (class 1) = (class 2) < (interrogation only), as in
//     "7:SP:100", "MEf:1.2!" -> an object blob (IIECObjectIOBlob);
//   - a command with its action: "SEnt:5.Execute(ShortPulse)", "SC:5.Select" -> a command blob
//     (IIECCommandBlob); a command name without an action is taken as an object ("SC:5");
//   - a driver setting: "IEC.AppTimeout" -> a setting blob (IIECGlobalParseBlob).
//   Blanks are allowed at the start and end of both texts, after a "N:" station prefix and between
//   the type name and its ':', nowhere else. Names compare without regard to ASCII case.
// Numbers (ParseNumbers): with callbacks in the roles 101, 104 and 1003, the event reads N2 = 4 to 7
//   get an object blob (station N1, the family of type id N3, IOA N4), so the host cache can serve
//   them.
//
// Every failure leaves the descriptor cleared (no blob). Parsing touches nothing shared but the
// read-only settings descriptors; blobs never change after creation.

#include "iec/app/CMatch.h"
#include "iec/app/SIECAddressRecord.h"
#include "iec/app/SItemCursor.h"
#include "kit/IOCom.h"
#include "kit/SIOTagDescriptor.h"

#include <cstdint>

class CIECTagParser {
public:
    // The station 65535 would turn into N1 = -1, the kit's own tags: a text may not name it.
    static constexpr std::uint16_t kLargestTextStation = 65534;

    // The tag from its texts. Results: 0, 0x8004E006 (device text), 0x8004E007 (item), 0x8004E008
    // (station in the texts and in N1), 0x8004E009/A/B (N2, N3, N4 not 0), 0x8004E00C (element count
    // above 1 for an object or a command), E_OUTOFMEMORY.
    static HRESULT ParseStrings(const char16_t* deviceText, const char16_t* itemText, SIOTagDescriptor* tag);
    // The tag from its numbers: 0 (E_OUTOFMEMORY when a blob cannot be made). callbacks: the role
    // serves callbacks (101, 104 or 1003 with "IEC.EnableCallbacks").
    static HRESULT ParseNumbers(bool callbacks, SIOTagDescriptor* tag);

    // The address record of the matched parts: the first below 2^24; with a second part the first not
    // above 255; with a third the second not above 255; a third without a second fails.
    static bool MakeAddressRecord(const CMatch<std::uint32_t>& first, const CMatch<std::uint16_t>& second,
                                  const CMatch<std::uint8_t>& third, SIECAddressRecord& record);

    // Empties the descriptor: its blob released, type, element count, numbers and flags 0.
    static void ClearDescriptor(SIOTagDescriptor* tag);

private:
    static HRESULT ParseTypedItem(SIOTagDescriptor* tag, std::uint16_t elementCount, SItemCursor& item,
                                  const CMatch<std::uint16_t>& station);
    static HRESULT ParseObjectItem(SIOTagDescriptor* tag, SItemCursor& item, const CMatch<std::uint16_t>& station,
                                   std::int32_t typeCode);
    static HRESULT ParseCommandItem(SIOTagDescriptor* tag, std::uint16_t elementCount, SItemCursor& item,
                                    const CMatch<std::uint16_t>& station, std::int32_t commandType);
    static HRESULT ParseProperty(SIOTagDescriptor* tag, const SItemCursor& item);
    // Puts blob into the descriptor with N1 = the station (0 when the tag named none).
    static void Bind(SIOTagDescriptor* tag, IIOParseBlob* blob, const CMatch<std::uint16_t>& station);
};
