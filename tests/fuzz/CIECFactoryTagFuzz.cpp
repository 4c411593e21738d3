// Fuzz target of the driver factory's tag parsing (CIECFactory::ParseTagStrings and ParseTagNumbers)
// and of CanAdvise on what they give.
//
// Input: a 12-octet header, then the device text and the item text as UTF-16 (little-endian, any
// code units, lone surrogates included):
//   0       role (bits 0-2: 101 104 1003 1005 1002 1004 102 1001), callbacks (bit 3), IOA octets (bits 4-5)
//   1-2     element count    3-4 N1    5-6 N2    7-8 N3    9-10 N4      (little-endian)
//   11      device text length in code units; the rest is the item text (an odd last octet is dropped)
//
// Properties, besides "no crash, no sanitizer finding":
// - a failure is one of the parser's codes and leaves the descriptor cleared, without a blob;
// - a text tag that parses has exactly one blob answering exactly one of the three blob interfaces;
//   its address parts keep the record's rules, compose (when they do) to an IOA below 2^24, its
//   station is N1 and never 65535 when a text named it; the blob written back as an item text
//   ("N:TYPE:a.b.c!", "N:TYPE:a.b.Action(Qualifier)") parses to the same fields;
// - a numeric tag gets a blob exactly when the role serves callbacks and N2 is 4 to 7 (N1 >= 0);
// - CanAdvise is true exactly for object blobs in a role that serves callbacks;
// - a second parse gives the same outcome.
#include "iec/CIECFactory.h"
#include "iec/CreateDriverFactory.h"
#include "iec/SIECPropertyTable.h"
#include "iec/SIECTypeFamilyTable.h"
#include "iec/app/IECItemNames.h"
#include "iec/app/IECTypeCode.h"
#include "iec/app/IIECCommandBlob.h"
#include "iec/app/IIECGlobalParseBlob.h"
#include "iec/app/IIECObjectIOBlob.h"
#include "iec/app/SIECAddressRecord.h"
#include "kit/SIORequest.h"
#include "kit/TComPtr.h"
#include "platform/Format.h"
#include "tests/fuzz/detail/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using fuzz::Check;

// Eight entries, one for each value of the three bits Decode masks out, so the index needs no
// range check. A ninth role would need a wider mask.
constexpr std::uint32_t kRoles[8] = {101, 104, 1003, 1005, 1002, 1004, 102, 1001};
constexpr std::size_t kHeaderSize = 12;

// The factory is made on the first call and shared by every later case and by both parses within a
// case. Settings written to it therefore carry over, which is why the entry point writes both of
// them before each pair of runs.
CIECFactory& Factory()
{
    static CIECFactory* factory = [] {
        // The protocol settings are set up before the factory that is configured from them is
        // created, and only once, because the static's initializer runs a single time.
        InitializeProtocolSettings();
        return static_cast<CIECFactory*>(CreateDriverFactory(nullptr));
    }();
    Check(factory != nullptr, "no factory");
    return *factory;
}

// Reads a little-endian 16-bit number: octets 0x34 0x12 give 0x1234. It also touches the octet
// after the given position, so that position must be at most kHeaderSize - 2.
std::uint16_t Word(const std::uint8_t* header, std::size_t at)
{
    return static_cast<std::uint16_t>(header[at] | (header[at + 1] << 8));
}

// Gives an empty pointer both for a null blob and for an interface the blob refuses, so callers
// test only the result.
template <class I>
TComPtr<I> Query(IIOParseBlob* blob, REFIID iid)
{
    TComPtr<I> out;
    if (blob && Failed(blob->QueryInterface(iid, reinterpret_cast<void**>(out.Put())))) return {};
    return out;
}

// A closed list: any other failure code stops the case in Run, so a code newly returned by the
// parser has to be added here too.
bool IsParserCode(HRESULT hr)
{
    return hr == kIOErrBadDeviceText || hr == kIOErrItemNotUsable || hr == kIOErrStationGivenTwice ||
           hr == kIOErrN2NotZero || hr == kIOErrN3NotZero || hr == kIOErrBadN4 || hr == kIOErrSizeMustBeOne ||
           hr == E_OUTOFMEMORY;
}

bool IsCleared(const SIOTagDescriptor& tag)
{
    return !tag.m_parseBlob && tag.m_type == 0 && tag.m_elementCount == 0 && tag.m_n1 == 0 && tag.m_n2 == 0 &&
           tag.m_n3 == 0 && tag.m_n4 == 0 && tag.m_flags == 0;
}

// A lone first part may fill 24 bits, but once a second follows, the first must fit one octet: 300
// passes alone and 300.1 does not. The same holds for the second part when a third follows, and a
// third without a second is refused.
void CheckAddress(const SIECAddressRecord& address, std::uint32_t octets)
{
    Check(address.first < (1u << 24), "a first address part of 2^24 or more");
    Check(!address.hasSecond || address.first <= 0xFF, "a first part above 255 with a second");
    Check(!address.hasThird || (address.hasSecond && address.second <= 0xFF), "a third part without its rules");
    std::uint32_t ioa = 0;
    // A record that does not compose to an IOA with this octet count is no finding; only a
    // composed result is held to the 24-bit bound.
    if (AddressRecordToIoa(octets, address, ioa)) Check(ioa < (1u << 24), "an IOA of 2^24 or more");
}

// Writes only the parts that are present: 1 with second part 2 gives "1.2". A third part without a
// second would be written in the second's place, but Run calls CheckAddress first, which rules
// that out.
std::string AddressText(const SIECAddressRecord& address)
{
    std::string text = std::to_string(address.first);
    if (address.hasSecond) text += "." + std::to_string(address.second);
    if (address.hasThird) text += "." + std::to_string(address.third);
    return text;
}

// The second and third parts are compared even when both records lack them, so an absent part must
// hold the same value after either parse.
bool SameAddress(const SIECAddressRecord& a, const SIECAddressRecord& b)
{
    return a.first == b.first && a.hasSecond == b.hasSecond && a.second == b.second && a.hasThird == b.hasThird &&
           a.third == b.third;
}

// Looks a value up in one of the name tables and gives the first matching row's name, or an empty
// string when no row matches. Narrowing each unit to char keeps the name intact only while the
// names are ASCII.
template <class Table, class E>
std::string Name(const Table& table, E value)
{
    for (const auto& row : table) {
        if (row.value != value) continue;
        std::string text;
        for (const char16_t* p = row.name; *p; ++p) text += static_cast<char>(*p);
        return text;
    }
    return {};
}

// Parses an item text with no device text and no numbers.
HRESULT ParseItem(const std::string& item, SIOTagDescriptor& tag)
{
    // All numbers start at zero and the blob at null, so whatever the parsed tag holds comes from
    // the text alone. After a success the caller has to call ReleaseParseBlob on the tag.
    std::memset(static_cast<void*>(&tag), 0, sizeof tag);
    const std::u16string text(item.begin(), item.end());
    return Factory().ParseTagStrings(nullptr, text.c_str(), &tag);
}

// Depends on the flag and not on the number, so a station 0 that was given is written as "0:",
// while no station gives no prefix.
std::string StationPrefix(std::uint32_t hasStation, std::uint16_t station)
{
    return hasStation ? std::to_string(station) + ":" : std::string();
}

void CheckObjectWrittenBack(const SIECObjectIOData& data)
{
    if (data.hasStation && data.station > 65534) return; // a station only N1 can name
    std::string type;
    // An object blob may also carry a command type's code, and the two kinds have separate name
    // tables, so the code's kind decides where to look.
    if (IsIECObjectTypeCode(data.typeCode)) {
        type = Name(kIECObjectTypeNames, static_cast<EIECObjectType>(data.typeCode));
    } else {
        type = Name(kIECCommandTypeNames, static_cast<EIECCommandType>(data.typeCode));
    }
    Check(!type.empty(), "an object blob of a type no name gives");
    std::string item = StationPrefix(data.hasStation, data.station) + type + ":" + AddressText(data.address);
    // The flag's name follows the address with no separator, so it must bring its own punctuation,
    // like the "!" in the form above.
    if (data.sendFlags != EIECEventSendFlags::None) item += Name(kIECSendFlagNames, data.sendFlags);
    SIOTagDescriptor tag;
    Check(Succeeded(ParseItem(item, tag)), "an object written back does not parse");
    const TComPtr<IIECObjectIOBlob> again = Query<IIECObjectIOBlob>(tag.m_parseBlob, IID_IIECObjectIOBlob);
    Check(static_cast<bool>(again), "an object written back parses to another kind");
    const SIECObjectIOData& back = *again->GetData();
    Check(back.station == data.station && back.typeCode == data.typeCode && SameAddress(back.address, data.address) &&
              back.sendFlags == data.sendFlags,
          "an object written back parses to other fields");
    // Gives back the tag's own blob only after the last use of the data; the queried pointer is a
    // separate reference.
    tag.ReleaseParseBlob();
}

void CheckCommandWrittenBack(const SIECCommandData& data)
{
    // N1 is signed, so -1 arrives as station 65535. Text stops at 65534, so such a blob has no
    // written form to test.
    if (data.hasStation && data.station > 65534) return;
    std::string item = StationPrefix(data.hasStation, data.station) + Name(kIECCommandTypeNames, data.commandType) +
                       ":" + AddressText(data.address) + "." + Name(kIECCommandActionNames, data.action);
    // No qualifier is written as no parentheses at all, not as an empty pair.
    if (data.qualifier != EIECCommandQualifier::None) {
        item += "(" + Name(kIECCommandQualifierNames, data.qualifier) + ")";
    }
    SIOTagDescriptor tag;
    Check(Succeeded(ParseItem(item, tag)), "a command written back does not parse");
    const TComPtr<IIECCommandBlob> again = Query<IIECCommandBlob>(tag.m_parseBlob, IID_IIECCommandBlob);
    Check(static_cast<bool>(again), "a command written back parses to another kind");
    const SIECCommandData& back = *again->GetData();
    Check(back.station == data.station && back.commandType == data.commandType &&
              SameAddress(back.address, data.address) && back.action == data.action && back.qualifier == data.qualifier,
          "a command written back parses to other fields");
    tag.ReleaseParseBlob();
}

// Decoded once and passed to Run as const, so both parses start from identical values.
struct SInput {
    std::uint32_t role = 101;
    bool callbacks = false;
    std::uint32_t octets = 0;
    SIOTagDescriptor tag{};
    std::u16string device;
    std::u16string item;
};

// An input shorter than the header is valid: the missing octets stay zero, and both texts are then
// empty.
SInput Decode(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t header[kHeaderSize] = {};
    std::memcpy(header, data, size < kHeaderSize ? size : kHeaderSize);
    SInput in;
    // For example, a first octet of 0x2B has low bits 3, giving role 1005, bit 3 set, giving
    // callbacks on, and bits 4-5 equal to 2, giving two IOA octets.
    in.role = kRoles[header[0] & 7];
    in.callbacks = (header[0] & 8) != 0;
    in.octets = (header[0] >> 4) & 3;
    in.tag.m_type = kTagTypeValueHandle;
    in.tag.m_elementCount = Word(header, 1);
    // The cast makes N1 and N2 signed, so 0xFFFF becomes -1 and the negative cases are reached; N3
    // and N4 stay unsigned.
    in.tag.m_n1 = static_cast<std::int16_t>(Word(header, 3));
    in.tag.m_n2 = static_cast<std::int16_t>(Word(header, 5));
    in.tag.m_n3 = Word(header, 7);
    in.tag.m_n4 = Word(header, 9);
    std::size_t at = size < kHeaderSize ? size : kHeaderSize;
    // Counts only the units kept, since nulls are skipped before the countdown. With a length of
    // 2, the units A, null, B, C give device "AB" and item "C".
    std::size_t deviceUnits = header[11];
    for (; at + 1 < size; at += 2) {
        const auto unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
        if (unit == u'\0') continue; // the texts end at their first null
        if (deviceUnits > 0) {
            in.device += unit;
            --deviceUnits;
        } else {
            in.item += unit;
        }
    }
    return in;
}

// Holds the result as plain text, so two runs can be compared after their blobs are released. The
// text stays empty for a failure and for a numeric tag without a blob.
struct SOutcome {
    HRESULT hr = S_OK;
    std::string text;
};

// Parses a copy of the input's tag, checks the result against rules worked out from the input
// alone, then asks CanAdvise about the same blob before releasing it.
SOutcome Run(const SInput& in)
{
    const bool serves = (in.role == 101 || in.role == 104 || in.role == 1003) && in.callbacks;
    // One non-empty text is enough to take the text path; the other is then passed as an empty
    // string, not as null.
    const bool strings = !in.device.empty() || !in.item.empty();
    SIOTagDescriptor tag = in.tag;
    const HRESULT hr = strings ? Factory().ParseTagStrings(in.device.c_str(), in.item.c_str(), &tag)
                               : Factory().ParseTagNumbers(&tag);
    SOutcome outcome{hr, {}};
    // Borrowed from the tag and valid until ReleaseParseBlob below, so the CanAdvise request has
    // to be made before that call.
    IIOParseBlob* blob = tag.m_parseBlob;

    if (Failed(hr)) {
        Check(IsParserCode(hr), "a failure that is not a parser code");
        Check(IsCleared(tag), "a failure left the descriptor filled");
        // Nothing to release here: IsCleared has just established that the tag holds no blob.
        return outcome;
    }
    const TComPtr<IIECObjectIOBlob> object = Query<IIECObjectIOBlob>(blob, IID_IIECObjectIOBlob);
    const TComPtr<IIECCommandBlob> command = Query<IIECCommandBlob>(blob, IID_IIECCommandBlob);
    const TComPtr<IIECGlobalParseBlob> setting = Query<IIECGlobalParseBlob>(blob, IID_IIECGlobalParseBlob);
    const int kinds = (object ? 1 : 0) + (command ? 1 : 0) + (setting ? 1 : 0);

    if (strings) {
        Check(blob != nullptr && kinds == 1, "a parsed text tag without exactly one blob of one kind");
        Check(tag.m_type == 0 && tag.m_elementCount == 0 && tag.m_n2 == 0 && tag.m_n3 == 0 && tag.m_n4 == 0 &&
                  tag.m_flags == 0,
              "a parsed text tag keeps other numbers");
        // Tests the input's numbers, not the result's: a text tag that came with any of these set
        // must have been refused, so reaching this point means they were zero.
        Check(in.tag.m_n2 == 0 && in.tag.m_n3 == 0 && in.tag.m_n4 == 0, "a text tag with N2 to N4 parsed");
    } else {
        // In role 104 with callbacks on, N1 = 3 and N2 = 5 call for a blob; N2 = 8 or N1 = -1 does
        // not.
        const bool expected = serves && in.tag.m_n1 >= 0 && in.tag.m_n2 >= 4 && in.tag.m_n2 <= 7;
        Check((blob != nullptr) == expected, "a numeric tag's blob where callbacks do not ask for it, or none");
        Check(!blob || object, "a numeric tag with a blob other than an object");
        Check(tag.m_n1 == in.tag.m_n1 && tag.m_n2 == in.tag.m_n2 && tag.m_n3 == in.tag.m_n3 &&
                  tag.m_n4 == in.tag.m_n4 && tag.m_elementCount == in.tag.m_elementCount,
              "a numeric tag changed its numbers");
    }

    if (object) {
        const SIECObjectIOData& data = *object->GetData();
        CheckAddress(data.address, in.octets);
        Check(data.typeCode >= -1 && data.typeCode <= 20, "an object type code out of range");
        // The station is unsigned and N1 signed, so the cast lets station 65535 match an N1 of -1.
        Check(tag.m_n1 == static_cast<std::int16_t>(data.hasStation ? data.station : 0), "N1 is not the station");
        if (strings) {
            // With an input N1 of 0 a station can only come from the text, hence the 65534 limit;
            // otherwise N1 itself may have supplied 65535.
            Check(in.tag.m_n1 != 0 || !data.hasStation || data.station <= 65534, "a text named station 65535");
            Check(data.typeCode >= 0, "a text object without a type");
            CheckObjectWrittenBack(data);
        } else {
            // The expected code is looked up from N3 in a table filled here. An N3 without a
            // family has to give -1, which is why the range check above admits it.
            SIECTypeFamilyTable families;
            families.Fill();
            const SIECTypeFamily* family = families.Find(in.tag.m_n3);
            Check(data.typeCode == (family ? family->code : -1), "a numeric tag of another family");
            // A numeric tag carries its whole IOA in N4, so it lands undivided in the first part.
            Check(!data.address.hasSecond && data.address.first == in.tag.m_n4, "a numeric tag at another IOA");
        }
        outcome.text = platform::Format("obj %u %u %d %s %u", data.hasStation, data.station, data.typeCode,
                                        AddressText(data.address).c_str(), static_cast<unsigned>(data.sendFlags));
    }
    if (command) {
        const SIECCommandData& data = *command->GetData();
        CheckAddress(data.address, in.octets);
        Check(in.tag.m_elementCount <= 1, "a command with an element count above 1");
        Check(tag.m_n1 == static_cast<std::int16_t>(data.hasStation ? data.station : 0), "N1 is not the station");
        CheckCommandWrittenBack(data);
        outcome.text = platform::Format("cmd %u %u %d %s %d %d", data.hasStation, data.station,
                                        static_cast<int>(data.commandType), AddressText(data.address).c_str(),
                                        static_cast<int>(data.action), static_cast<int>(data.qualifier));
    }
    if (setting) outcome.text = "set";

    SIORequest request{};
    request.m_version = 6;
    request.m_n1 = tag.m_n1;
    request.m_flags = kIORequestParsed;
    request.m_parseBlob = blob;
    // The object test matters as well as the role: a command or setting blob must be turned down
    // even where callbacks are served.
    Check(Factory().CanAdvise(&request) == (serves && object), "CanAdvise decides otherwise");
    tag.ReleaseParseBlob();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const SInput in = Decode(data, size);
    CConfigData& settings = Factory().GetConfig();
    settings.SetNumber("IEC.Protocol", in.role);
    settings.SetNumber("IEC.EnableCallbacks", in.callbacks ? 1 : 0);
    const SOutcome first = Run(in);
    // The second run uses the same factory and settings, so a difference means the first one left
    // something behind that affects parsing.
    const SOutcome second = Run(in);
    Check(first.hr == second.hr && first.text == second.text, "a second parse gives another outcome");
    return 0;
}
