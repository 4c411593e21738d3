/*
 * Turns a tag's texts or its numbers into a parse blob held by the descriptor. The text path
 * settles the station first, from the device text, the item's "N:" prefix or N1, and then reads
 * the rest as a setting, an object or a command, with the handlers moving one item cursor along.
 * The descriptor is emptied before the texts are looked at and gets its blob as the last step, so
 * a failed text parse leaves it empty. The number path keeps the descriptor's numbers and adds an
 * object blob for the event reads.
 */
#include "iec/app/CIECTagParser.h"

#include "iec/CPropRegistry.h"
#include "iec/SIECPropertyTable.h"
#include "iec/SIECTypeFamilyTable.h"
#include "iec/app/CItemMatcher.h"
#include "iec/app/CMatchPair.h"
#include "iec/app/IECItemNames.h"
#include "iec/app/SIECCommandBlob.h"
#include "iec/app/SIECDriverPropertyBlob.h"
#include "iec/app/SIECObjectIOBlob.h"
#include "platform/Text.h"

#include <string>
#include <string_view>

namespace {

// The largest address accepted is 16777215; 16777216 fits the 32-bit matcher and has to be refused
// by MakeAddressRecord.
constexpr std::uint32_t kAddressLimit = 1u << 24;
constexpr std::uint32_t kOctetMax = 0xFF;

// The numeric event reads that callbacks may serve: 4 and 7 interrogation only, 5 class 2, 6 class 1.
constexpr std::int16_t kFirstEventRead = 4;
constexpr std::int16_t kLastEventRead = 7;
constexpr std::int16_t kEventReadClass2 = 5;
constexpr std::int16_t kEventReadClass1 = 6;

constexpr std::u16string_view kSettingPrefix = u"IEC.";

// Reads 4 and 7 share the last return, and so would a number outside 4 to 7, so ParseNumbers
// checks the range before it calls this.
EIECEventSendFlags SendFlagsOfEventRead(std::int16_t n2)
{
    if (n2 == kEventReadClass1) return EIECEventSendFlags::HighPriority;
    if (n2 == kEventReadClass2) return EIECEventSendFlags::LowPriority;
    return EIECEventSendFlags::InterrogationOnly;
}

bool StartsWithSettingPrefix(const SItemCursor& item)
{
    // At least one character must follow the prefix, so "IEC." alone is not taken as a setting.
    // The length test also keeps the loop inside the text.
    if (item.Left() <= kSettingPrefix.size()) return false;
    for (std::size_t i = 0; i < kSettingPrefix.size(); ++i) {
        if (platform::AsciiToUpper(item.pos[i]) != platform::AsciiToUpper(kSettingPrefix[i])) return false;
    }
    return true;
}

} // namespace

void CIECTagParser::ClearDescriptor(SIOTagDescriptor* tag)
{
    tag->ReleaseParseBlob();
    tag->m_type = 0;
    tag->m_elementCount = 0;
    tag->m_n1 = 0;
    tag->m_n2 = 0;
    tag->m_n3 = 0;
    tag->m_n4 = 0;
    tag->m_flags = 0;
}

HRESULT CIECTagParser::ParseStrings(const char16_t* deviceText, const char16_t* itemText, SIOTagDescriptor* tag)
{
    if (!tag) return E_POINTER;
    // The caller's values are copied out before the descriptor is emptied: the checks below still
    // need them, while each error return must find the descriptor already cleared.
    const std::uint16_t elementCount = tag->m_elementCount;
    const std::int16_t n1 = tag->m_n1;
    const std::int16_t n2 = tag->m_n2;
    const std::uint16_t n3 = tag->m_n3;
    const std::uint16_t n4 = tag->m_n4;
    ClearDescriptor(tag);

    if (n2 != 0) return kIOErrN2NotZero;
    if (n3 != 0) return kIOErrN3NotZero;
    if (n4 != 0) return kIOErrBadN4;

    SItemCursor device = SItemCursor::Of(deviceText);
    SItemCursor item = SItemCursor::Of(itemText);
    device.SkipBlanks();
    item.SkipBlanks();

    CMatch<std::uint16_t> station;
    // Both parts are optional, so an empty text matches and gives no station. The colon counts
    // only after a number: ":" alone is left over and fails the whole-input match, as the x in
    // "7x" does.
    CItemMatcher deviceMatcher(u"[#[:]]", {&station});
    if (!deviceMatcher.Match(device, true)) return kIOErrBadDeviceText;
    // 65535 fits the 16-bit matcher and so has to be refused here; 65536 already fails inside it.
    if (station.HasValue() && station.Get() > kLargestTextStation) return kIOErrBadDeviceText;

    if (!station.HasValue()) {
        // For "7:SP:100" this reads 7 and leaves the cursor before SP. Without a prefix the failed
        // match puts the cursor back and resets the station, so the item is read from its start
        // below.
        CItemMatcher prefix(u"#:", {&station});
        if (prefix.Match(item, false) && station.Get() > kLargestTextStation) return kIOErrItemNotUsable;
    }

    // A station in the texts excludes one in N1, even when both are the same number. This branch
    // returns before the setting test, so a setting is recognised only when no station was named.
    if (station.HasValue()) {
        if (n1 != 0) return kIOErrStationGivenTwice;
        return ParseTypedItem(tag, elementCount, item, station);
    }
    if (StartsWithSettingPrefix(item)) return ParseProperty(tag, item);

    // N1 is marked as given even when it is 0, so ParseTypedItem receives a station with a value
    // on both paths. An N1 of -1 becomes 65535 here and -1 again in Bind.
    station.Give(static_cast<std::uint16_t>(n1));
    return ParseTypedItem(tag, elementCount, item, station);
}

// The cursor was only tested for the prefix, not moved, so the key looked up still begins with
// "IEC.". Bind is not used: the descriptor keeps N1 = 0 whatever the caller had put there.
HRESULT CIECTagParser::ParseProperty(SIOTagDescriptor* tag, const SItemCursor& item)
{
    const std::string key = platform::ToUtf8(std::u16string_view(item.pos, item.Left()));
    const CProp* prop = SIECPropertyTable::Get().Registry.FindProperty(key.c_str());
    if (!prop) return kIOErrItemNotUsable;
    TComPtr<SIECDriverPropertyBlob> blob = SIECDriverPropertyBlob::Create(*prop);
    if (!blob) return E_OUTOFMEMORY;
    tag->m_parseBlob = blob.Detach();
    return S_OK;
}

HRESULT CIECTagParser::ParseTypedItem(SIOTagDescriptor* tag, std::uint16_t elementCount, SItemCursor& item,
                                      const CMatch<std::uint16_t>& station)
{
    // A failed prefix match leaves the cursor in place, so the command names are tried on the same
    // characters.
    CMatchPair<EIECObjectType> objectType(kIECObjectTypeNames, EIECObjectType::SP);
    if (CItemMatcher::MatchPrefix(item, objectType)) {
        // The count is tested before the address is read, so a tag with both faults reports the
        // size error. ParseCommandItem tests it after its match.
        if (elementCount > 1) return kIOErrSizeMustBeOne;
        return ParseObjectItem(tag, item, station, static_cast<std::int32_t>(objectType.Get()));
    }
    CMatchPair<EIECCommandType> commandType(kIECCommandTypeNames, EIECCommandType::SC);
    if (CItemMatcher::MatchPrefix(item, commandType)) {
        return ParseCommandItem(tag, elementCount, item, station, static_cast<std::int32_t>(commandType.Get()));
    }
    return kIOErrItemNotUsable;
}

HRESULT CIECTagParser::ParseObjectItem(SIOTagDescriptor* tag, SItemCursor& item, const CMatch<std::uint16_t>& station,
                                       std::int32_t typeCode)
{
    CMatch<std::uint32_t> first;
    CMatch<std::uint16_t> second;
    CMatch<std::uint8_t> third;
    CMatchPair<EIECEventSendFlags> sendFlags(kIECSendFlagNames, EIECEventSendFlags::None);
    // After the type name in "MEf:1.2!" the numbers 1 and 2 are read, and the part for a third
    // number fails at "!" and is undone. Its matcher stays used, so the last '#' still meets the
    // flag names.
    CItemMatcher matcher(u"[:]#[.#[.#]][#]", {&first, &second, &third, &sendFlags});
    if (!matcher.Match(item, true)) return kIOErrItemNotUsable;

    SIECObjectIOData data;
    if (!MakeAddressRecord(first, second, third, data.address)) return kIOErrItemNotUsable;
    data.hasStation = station.HasValue() ? 1 : 0;
    data.station = station.HasValue() ? station.Get() : 0;
    data.typeCode = typeCode;
    if (sendFlags.HasValue()) data.sendFlags = sendFlags.Get();
    TComPtr<SIECObjectIOBlob> blob = SIECObjectIOBlob::Create(data);
    if (!blob) return E_OUTOFMEMORY;
    Bind(tag, blob.Get(), station);
    return S_OK;
}

HRESULT CIECTagParser::ParseCommandItem(SIOTagDescriptor* tag, std::uint16_t elementCount, SItemCursor& item,
                                        const CMatch<std::uint16_t>& station, std::int32_t commandType)
{
    CMatch<std::uint32_t> first;
    CMatch<std::uint16_t> second;
    CMatch<std::uint8_t> third;
    CMatchPair<EIECCommandAction> action(kIECCommandActionNames, EIECCommandAction::Select);
    CMatchPair<EIECCommandQualifier> qualifier(kIECCommandQualifierNames, EIECCommandQualifier::None);
    // In "5.Execute(ShortPulse)" the optional second number first takes the dot and then fails at
    // "E". The part gives the dot back, and the literal dot before the action reads it again.
    CItemMatcher matcher(u"[:]#[.#[.#]].#[(#)]", {&first, &second, &third, &action, &qualifier});
    // Without an action the command name stands for an object of that type.
    if (!matcher.Match(item, false)) return ParseObjectItem(tag, item, station, commandType);
    // Once an action has been read the tag is a command, so leftover text is refused here and not
    // retried as an object.
    if (!item.AtEnd()) return kIOErrItemNotUsable;
    if (elementCount > 1) return kIOErrSizeMustBeOne;

    SIECCommandData data;
    if (!MakeAddressRecord(first, second, third, data.address)) return kIOErrItemNotUsable;
    data.hasStation = station.HasValue() ? 1 : 0;
    data.station = station.HasValue() ? station.Get() : 0;
    data.commandType = static_cast<EIECCommandType>(commandType);
    data.action = action.Get();
    data.qualifier = qualifier.HasValue() ? qualifier.Get() : EIECCommandQualifier::None;
    TComPtr<SIECCommandBlob> blob = SIECCommandBlob::Create(data);
    if (!blob) return E_OUTOFMEMORY;
    Bind(tag, blob.Get(), station);
    return S_OK;
}

// N1 was zeroed by ClearDescriptor and is written back here. Stations above 32767 turn negative,
// 65534 into -2; a cast to 16 unsigned bits restores them.
void CIECTagParser::Bind(SIOTagDescriptor* tag, IIOParseBlob* blob, const CMatch<std::uint16_t>& station)
{
    tag->m_n1 = static_cast<std::int16_t>(station.HasValue() ? station.Get() : 0);
    tag->SetParseBlob(blob);
}

// The limits keep each form within 24 bits: one number of 24, two of 8 and 16, or three of 8. So
// 1.65535 passes, while 256.1 and 1.256.3 fail. On failure the record is left at its defaults.
bool CIECTagParser::MakeAddressRecord(const CMatch<std::uint32_t>& first, const CMatch<std::uint16_t>& second,
                                      const CMatch<std::uint8_t>& third, SIECAddressRecord& record)
{
    record = SIECAddressRecord{};
    if (!first.HasValue() || first.Get() >= kAddressLimit) return false;
    if (third.HasValue() && !second.HasValue()) return false;
    if (second.HasValue() && first.Get() > kOctetMax) return false;
    if (third.HasValue() && second.Get() > kOctetMax) return false;
    record.first = first.Get();
    record.hasSecond = second.HasValue();
    record.second = second.HasValue() ? second.Get() : 0;
    record.hasThird = third.HasValue();
    record.third = third.HasValue() ? third.Get() : 0;
    return true;
}

HRESULT CIECTagParser::ParseNumbers(bool callbacks, SIOTagDescriptor* tag)
{
    if (!tag) return E_POINTER;
    // A tag that needs no blob is no error: it returns S_OK with the descriptor untouched.
    if (tag->m_n1 < 0) return S_OK;
    if (!callbacks || tag->m_n2 < kFirstEventRead || tag->m_n2 > kLastEventRead) return S_OK;

    SIECTypeFamilyTable families;
    families.Fill();
    const SIECTypeFamily* family = families.Find(tag->m_n3);
    SIECObjectIOData data;
    data.hasStation = 1;
    data.station = static_cast<std::uint16_t>(tag->m_n1);
    // A type id without a family still gets a blob, carrying the code for none.
    data.typeCode = family ? family->code : kIECTypeCodeNone;
    data.address = SIECAddressRecord::Single(tag->m_n4);
    data.sendFlags = SendFlagsOfEventRead(tag->m_n2);
    TComPtr<SIECObjectIOBlob> blob = SIECObjectIOBlob::Create(data);
    if (!blob) return E_OUTOFMEMORY;
    tag->SetParseBlob(blob.Get());
    return S_OK;
}
