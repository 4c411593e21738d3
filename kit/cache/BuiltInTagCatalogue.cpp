/*
 * Holds the table of built-in tags, finds rows by name or by number, checks descriptors against
 * them and lists them in an import target's browse tree. The two finders share a pair of maps that
 * Index builds on first use; these point into the constant table, and so do the results.
 * FindKitTagByName turns a row into a descriptor, and ValidateKitTagNumbers checks one by its
 * numbers and shape. ImportKitTags reads the table directly, folder by folder. The lookups and the
 * import catch bad_alloc themselves, so callers see a null, an error code or an incomplete tree.
 */
#include "kit/cache/BuiltInTagCatalogue.h"

#include "kit/IIOImportTarget.h"
#include "kit/SIOImportItem.h"
#include "kit/TComPtr.h"
#include "kit/cache/LoadKitText.h"

#include <iterator>
#include <map>
#include <new>
#include <string>

namespace {

// These codes end up in a descriptor's 8-bit m_type, so they have to stay below 256. They match
// the positions in the name table of kit/ValueText.cpp, where 4 is U16 and 10 is HVAL.
constexpr std::uint32_t kTypeU16 = 4;
constexpr std::uint32_t kTypeI32 = 5;
constexpr std::uint32_t kTypeU32 = 6;
constexpr std::uint32_t kTypeR64 = 8;
constexpr std::uint32_t kTypeStr = 9;
constexpr std::uint32_t kTypeHValue = 10;

// One event row of the event block "IO.TalvikEvent", in element order.
constexpr SKitTagField kEventFields[] = {
    {"EventType", 50059},
    {"EventSource", 50060},
    {"ErrorNumber", 50061},
    {"EventDescription", 50062},
};

// The browse folders below the root, per category.
struct SKitFolder {
    EKitTagCategory category;
    std::uint32_t nameTextId;
    const char* builtInName;
    std::uint32_t textId;
};
constexpr char kRootFolderName[] = "Talvik";
constexpr std::uint32_t kRootFolderTextId = 50063;
// The folders are added in this order. Rows of a category without an entry here would be left out
// of the browse tree, though they could still be found by name and number.
constexpr SKitFolder kFolders[] = {
    {EKitTagCategory::General, 50052, "General", 50064},
    {EKitTagCategory::Modem, 50053, "Modem", 50065},
    {EKitTagCategory::Ethernet, 50054, "Ethernet", 50066},
    {EKitTagCategory::Parameters, 50057, "Parameters", 50067},
    {EKitTagCategory::Statistics, 53008, "Statistics", 53009},
};

} // namespace

// clang-format off
const SKitTagInfo BuiltInTagCatalogue[] = {
    {EKitTagCategory::General, "IO.TalvikEvent", "IO.TalvikEvent", 50058, kTypeHValue, 0x09, 4, -1, 0, 0, 1, kEventFields},
    {EKitTagCategory::General, "IO.PhysicalLayerStatus", "IO.PhysicalLayerStatus", 50002, kTypeI32, 0x01, 0, -1, 0, 0, 2, nullptr},
    {EKitTagCategory::General, "IO.SetConfigurationParameters", "IO.SetConfigurationParameters", 50003, kTypeHValue, 0x06, 0, -1, 0, 0, 3, nullptr},
    {EKitTagCategory::General, "IO.WorkOnline", "IO.WorkOnline", 50004, kTypeI32, 0x03, 0, -1, 0, 0, 4, nullptr},
    {EKitTagCategory::Modem, "IO.TAPI.PhoneNumber", "IO.TAPI.PhoneNumber", 50045, kTypeStr, 0x03, 0, -1, 0, 3, 0, nullptr},
    {EKitTagCategory::Modem, "IO.TAPI.Dial", "IO.TAPI.Dial", 50046, kTypeHValue, 0x12, 0, -1, 0, 3, 1, nullptr},
    {EKitTagCategory::Modem, "IO.TAPI.ModemStatus", "IO.TAPI.ModemStatus", 50047, kTypeStr, 0x01, 0, -1, 0, 3, 2, nullptr},
    {EKitTagCategory::Modem, "IO.TAPI.IsModemConnected", "IO.TAPI.IsModemConnected", 50048, kTypeU16, 0x01, 0, -1, 0, 3, 3, nullptr},
    {EKitTagCategory::Modem, "IO.TAPI.HangUp", "IO.TAPI.HangUp", 50049, kTypeHValue, 0x12, 0, -1, 0, 3, 4, nullptr},
    {EKitTagCategory::Modem, "IO.TAPI.ConnectionBaudRate", "IO.TAPI.ConnectionBaudRate", 50050, kTypeU32, 0x01, 0, -1, 0, 3, 5, nullptr},
    {EKitTagCategory::Modem, "IO.TAPI.IsModemConnecting", "IO.TAPI.IsModemConnecting", 50051, kTypeU16, 0x01, 0, -1, 0, 3, 6, nullptr},
    {EKitTagCategory::Ethernet, "IO.Ethernet.IPSelect", "IO.Ethernet.IPSelect", 50055, kTypeI32, 0x03, 0, -1, 0, 4, 0, nullptr},
    {EKitTagCategory::Ethernet, "IO.Ethernet.IPSwitch", "IO.Ethernet.IPSwitch", 50056, kTypeHValue, 0x12, 0, -1, 0, 4, 1, nullptr},
    {EKitTagCategory::Parameters, "IO.Type", "IO.Type", 50005, kTypeStr, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.TimeoutMs", "IO.TimeoutMs", 50006, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.StartOffline", "IO.StartOffline", 50007, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.ConnectionMode", "IO.ConnectionMode", 50008, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.RecoverEnable", "IO.RecoverEnable", 50009, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.RecoverPeriodSec", "IO.RecoverPeriodSec", 50010, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.GiveUpEnable", "IO.GiveUpEnable", 50011, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.GiveUpTries", "IO.GiveUpTries", 50012, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.InactivityEnable", "IO.InactivityEnable", 50013, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.InactivityPeriodSec", "IO.InactivityPeriodSec", 50014, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Log.Enable", "IO.Log.Enable", 50015, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Log.Filename", "IO.Log.Filename", 50016, kTypeStr, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Serial.Port", "IO.Serial.Port", 50017, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Serial.Baudrate", "IO.Serial.Baudrate", 50018, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Serial.DataBits", "IO.Serial.DataBits", 50019, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Serial.StopBits", "IO.Serial.StopBits", 50020, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Serial.Parity", "IO.Serial.Parity", 50021, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Serial.RTS", "IO.Serial.RTS", 50022, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Serial.DTR", "IO.Serial.DTR", 50023, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Serial.DelayBeforeMs", "IO.Serial.DelayBeforeMs", 50024, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Serial.DelayAfterMs", "IO.Serial.DelayAfterMs", 50025, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Serial.CTSTimeoutMs", "IO.Serial.CTSTimeoutMs", 50026, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Serial.WaitCTS", "IO.Serial.WaitCTS", 50027, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Serial.InterbyteDelayUs", "IO.Serial.InterbyteDelayUs", 50028, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Serial.InterframeDelayMs", "IO.Serial.InterframeDelayMs", 50068, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Serial.SupressEcho", "IO.Serial.SupressEcho", 50069, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.TAPI.AcceptIncoming", "IO.TAPI.AcceptIncoming", 50029, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.TAPI.PhoneNumber", "IO.TAPI.PhoneNumber", 50030, kTypeStr, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.TAPI.ModemID", "IO.TAPI.ModemID", 50031, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.MainIP", "IO.Ethernet.MainIP", 50032, kTypeStr, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.MainPort", "IO.Ethernet.MainPort", 50033, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.MainLocalPortEnable", "IO.Ethernet.MainLocalPortEnable", 50071, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.MainLocalPort", "IO.Ethernet.MainLocalPort", 50072, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.BackupEnable", "IO.Ethernet.BackupEnable", 50034, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.BackupIP", "IO.Ethernet.BackupIP", 50035, kTypeStr, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.BackupPort", "IO.Ethernet.BackupPort", 50036, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.BackupLocalPortEnable", "IO.Ethernet.BackupLocalPortEnable", 50073, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.BackupLocalPort", "IO.Ethernet.BackupLocalPort", 50074, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.PingEnable", "IO.Ethernet.PingEnable", 50037, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.PingTimeoutMs", "IO.Ethernet.PingTimeoutMs", 50038, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.PingTries", "IO.Ethernet.PingTries", 50039, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.Transport", "IO.Ethernet.Transport", 50040, kTypeStr, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.AcceptConnection", "IO.Ethernet.AcceptConnection", 50041, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.ListenPort", "IO.Ethernet.ListenPort", 50042, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.ListenIP", "IO.Ethernet.ListenIP", 50076, kTypeStr, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.ShareListenPort", "IO.Ethernet.ShareListenPort", 50075, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.Ethernet.SupressEcho", "IO.Ethernet.SupressEcho", 50070, kTypeI32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.RAS.ATCommand", "IO.RAS.ATCommand", 50043, kTypeStr, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Parameters, "IO.RAS.CommandTimeoutSec", "IO.RAS.CommandTimeoutSec", 50044, kTypeU32, 0x23, 0, -1, 0, 0, 5, nullptr},
    {EKitTagCategory::Statistics, "IO.Stats.Total.BytesSent", "IO.Stats.Total.BytesSent", 53000, kTypeU32, 0x01, 0, -1, 0, 0, 1000, nullptr},
    {EKitTagCategory::Statistics, "IO.Stats.Total.BytesRecv", "IO.Stats.Total.BytesRecv", 53001, kTypeU32, 0x01, 0, -1, 0, 0, 1001, nullptr},
    {EKitTagCategory::Statistics, "IO.Stats.Total.TimeConnectedSeconds", "IO.Stats.Total.TimeConnectedSeconds", 53002, kTypeR64, 0x01, 0, -1, 0, 0, 1002, nullptr},
    {EKitTagCategory::Statistics, "IO.Stats.Total.TimeDisconnectedSeconds", "IO.Stats.Total.TimeDisconnectedSeconds", 53003, kTypeR64, 0x01, 0, -1, 0, 0, 1003, nullptr},
    {EKitTagCategory::Statistics, "IO.Stats.Total.ConnectionCount", "IO.Stats.Total.ConnectionCount", 53004, kTypeU32, 0x01, 0, -1, 0, 0, 1004, nullptr},
    {EKitTagCategory::Statistics, "IO.Stats.Partial.BytesSent", "IO.Stats.Partial.BytesSent", 53005, kTypeU32, 0x01, 0, -1, 0, 0, 1100, nullptr},
    {EKitTagCategory::Statistics, "IO.Stats.Partial.BytesRecv", "IO.Stats.Partial.BytesRecv", 53006, kTypeU32, 0x01, 0, -1, 0, 0, 1101, nullptr},
    {EKitTagCategory::Statistics, "IO.Stats.Partial.TimeConnectedSeconds", "IO.Stats.Partial.TimeConnectedSeconds", 53007, kTypeR64, 0x01, 0, -1, 0, 0, 1102, nullptr},
    {EKitTagCategory::Statistics, "IO.Stats.Partial.TimeDisconnectedSeconds", "IO.Stats.Partial.TimeDisconnectedSeconds", 53010, kTypeR64, 0x01, 0, -1, 0, 0, 1103, nullptr},
    {EKitTagCategory::End, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};
// clang-format on

namespace {

// Leaves out the closing End row, whose key is null; FoldKey would read through that null pointer
// if the row were indexed.
constexpr std::size_t kRowCount = std::size(BuiltInTagCatalogue) - 1;
// Adding or removing a row stops the build until this number is changed to match.
static_assert(kRowCount == 71);

// Folds only A to Z, whatever the locale, so "io.workonline" and "IO.WorkOnline" give the same
// key. The text must not be null, and growing the string may throw bad_alloc, which callers have
// to catch.
std::string FoldKey(const char* text)
{
    std::string folded;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return folded;
}

// Packs the pair without overlap, so different pairs cannot collide: 3 and 4 give 0x00040003. The
// cast comes before the shift because a 16-bit value is otherwise promoted to signed int, and an
// n4 from 0x8000 up would reach the sign bit.
constexpr std::uint32_t NumberKey(std::uint16_t n3, std::uint16_t n4)
{
    return static_cast<std::uint32_t>(n3) | (static_cast<std::uint32_t>(n4) << 16);
}

// The two lookup maps, built from the table once (the guarded initialisation of a function-local
// static serialises the first users; afterwards the maps are only read).
struct SCatalogueIndex {
    std::map<std::string, const SKitTagInfo*> byKey;
    std::map<std::uint32_t, const SKitTagInfo*> byNumbers;

    SCatalogueIndex()
    {
        for (std::size_t i = 0; i < kRowCount; ++i) {
            const SKitTagInfo& row = BuiltInTagCatalogue[i];
            // A later row replaces an earlier one with the same key. "IO.TAPI.PhoneNumber" stands
            // in the table twice, so its name finds the Parameters row; the Modem row is still
            // found by its numbers 3 and 0.
            byKey[FoldKey(row.key)] = &row;
            // The Parameters rows all carry the numbers 0 and 5, so this pair finds the last of
            // them, "IO.RAS.CommandTimeoutSec". Their access bits and field counts are alike, so
            // ValidateKitTagNumbers would decide the same with any of them.
            byNumbers[NumberKey(row.n3, row.n4)] = &row;
        }
    }
};

const SCatalogueIndex* Index()
{
    try {
        // If the constructor throws, the static counts as not initialised, so no half-filled index
        // is ever handed out.
        static const SCatalogueIndex index;
        return &index;
    } catch (const std::bad_alloc&) {
        return nullptr;  // tried again on the next call
    }
}

// Turns the sense round: the table says what is allowed, the import entry what is not. A row both
// readable and writable gives 0.
std::uint32_t EntryAccess(const SKitTagInfo& row)
{
    std::uint32_t bits = 0;
    if (!(row.access & kKitTagWritable)) bits |= kImportAccessNotWritable;
    if (!(row.access & kKitTagReadable)) bits |= kImportAccessNotReadable;
    return bits;
}

// Adds one entry and returns its child target, owned by the TComPtr. Null means that no child was
// asked for, that the call failed or that it gave none, so a caller without wantChild learns
// nothing from the result.
TComPtr<IIOImportTarget> AddEntry(IIOImportTarget* target, const SIOImportItem& item, bool wantChild)
{
    TComPtr<IIOImportTarget> child;
    const HRESULT hr = target->AddItem(&item, wantChild ? child.Put() : nullptr, 0);
    if (Failed(hr)) child.Reset();
    return child;
}

// A row without fields becomes a single entry. A row with fields becomes a block entry whose child
// target then receives one element per field; if no child comes back, the elements are skipped.
void ImportRow(IIOImportTarget* folder, const SKitTagInfo& row)
{
    // Kept in a named local because the entry stores only the pointer; a temporary would be gone
    // before AddEntry passes it on.
    const std::string text = LoadKitText(row.textId);
    SIOImportItem entry = SIOImportItem::Blank(row.fieldCount ? EIOImportKind::BlockTag : EIOImportKind::Tag);
    entry.m_name = row.name;
    entry.m_text = text.c_str();
    entry.m_itemText = row.key;
    entry.m_access = EntryAccess(row);
    if (!row.fieldCount) {
        AddEntry(folder, entry, false);
        return;
    }
    // For the block this member is the number of elements, for each element below it is the index:
    // "IO.TalvikEvent" gives 4, then 0 for EventType up to 3 for EventDescription.
    entry.m_elementCount = row.fieldCount;
    const TComPtr<IIOImportTarget> block = AddEntry(folder, entry, true);
    if (!block) return;
    for (std::uint16_t i = 0; i < row.fieldCount; ++i) {
        const std::string fieldText = LoadKitText(row.fields[i].textId);
        SIOImportItem element = SIOImportItem::Blank(EIOImportKind::BlockElement);
        element.m_name = row.fields[i].name;
        element.m_text = fieldText.c_str();
        element.m_elementCount = i;
        AddEntry(block.Get(), element, false);
    }
}

} // namespace

std::span<const SKitTagInfo> KitTagRows()
{
    return {BuiltInTagCatalogue, kRowCount};
}

// Ignores the case of ASCII letters. Null stands for a null key, an unknown key or lack of memory,
// and callers cannot tell these apart. A row found belongs to the constant table and must not be
// freed.
const SKitTagInfo* FindKitTagRow(const char* key)
{
    if (!key) return nullptr;
    const SCatalogueIndex* index = Index();
    if (!index) return nullptr;
    try {
        const auto it = index->byKey.find(FoldKey(key));
        return it == index->byKey.end() ? nullptr : it->second;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Looks only at n3 and n4; checking n1 and n2 is left to the caller, as ValidateKitTagNumbers
// does. Rows may share a pair, so the result stands for the pair and not for one certain name.
const SKitTagInfo* FindKitTagRow(std::uint16_t n3, std::uint16_t n4)
{
    const SCatalogueIndex* index = Index();
    if (!index) return nullptr;
    const auto it = index->byNumbers.find(NumberKey(n3, n4));
    return it == index->byNumbers.end() ? nullptr : it->second;
}

// Writes to the descriptor only once a row is found, so after a failure it is as it was. On
// success only the members set below change; the others keep what the caller put there. An empty
// text matches no row and gives E_FAIL.
HRESULT FindKitTagByName(const char16_t* item, SIOTagDescriptor* tag)
{
    if (!item || !tag) return E_POINTER;
    // The keys are ASCII: a text with any other character names no row.
    std::string key;
    try {
        for (const char16_t* p = item; *p; ++p) {
            // Has to come before the cast, which keeps only the low 8 bits: U+0149 would turn into
            // 0x49, the letter I, and a foreign text could then match a row.
            if (*p > 0x7F) return E_FAIL;
            key.push_back(static_cast<char>(*p));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const SKitTagInfo* row = FindKitTagRow(key.c_str());
    if (!row) return E_FAIL;

    tag->m_n1 = row->n1;
    tag->m_n2 = row->n2;
    tag->m_n3 = row->n3;
    tag->m_n4 = row->n4;
    // 0 for a single tag and 4 for "IO.TalvikEvent"; ValidateKitTagNumbers tells a block from a
    // single tag by whether this is zero.
    tag->m_elementCount = row->fieldCount;
    tag->m_type = static_cast<std::uint8_t>(row->type);
    // As in EntryAccess, the row's permissions become prohibitions, here in the descriptor's own
    // flag bits.
    std::uint32_t flags = 0;
    if (!(row->access & kKitTagWritable)) flags |= kTagFlagNotWritable;
    if (!(row->access & kKitTagReadable)) flags |= kTagFlagNotReadable;
    tag->m_flags = flags;
    return S_OK;
}

HRESULT ValidateKitTagNumbers(const SIOTagDescriptor* tag)
{
    if (!tag) return E_POINTER;
    const std::int16_t n1 = tag->m_n1;
    const std::int16_t n2 = tag->m_n2;
    // All rows have n1 = -1 and n2 = 0, and the index does not hold these two, so they are
    // compared here; otherwise 0, 0, 0, 4 would pass as "IO.WorkOnline".
    if (n1 != -1 || n2 != 0) return E_FAIL;
    const SKitTagInfo* row = FindKitTagRow(tag->m_n3, tag->m_n4);
    if (!row) return E_FAIL;
    if (row->access & kKitTagAnyShape) return S_OK;
    // Only zero against nonzero counts from here on: a row with fields accepts any nonzero element
    // count, and a row without fields accepts only 0.
    const bool asBlock = tag->m_elementCount != 0;
    const bool isBlock = row->fieldCount != 0;
    return asBlock == isBlock ? S_OK : E_FAIL;
}

// Works from the top down: root folder, category folders, then their rows. A null target is
// ignored, and nothing is reported back, so the caller cannot tell a full tree from a partial one.
void ImportKitTags(IIOImportTarget* target)
{
    if (!target) return;
    try {
        const std::string rootText = LoadKitText(kRootFolderTextId);
        SIOImportItem rootEntry = SIOImportItem::Blank(EIOImportKind::Folder);
        rootEntry.m_name = kRootFolderName;
        rootEntry.m_text = rootText.c_str();
        const TComPtr<IIOImportTarget> root = AddEntry(target, rootEntry, true);
        // Without the root there is nowhere to put the rest, so the import ends; a folder that
        // fails below costs only its own rows.
        if (!root) return;

        for (const SKitFolder& folder : kFolders) {
            const std::string name = LoadKitText(folder.nameTextId, folder.builtInName);
            const std::string text = LoadKitText(folder.textId);
            SIOImportItem folderEntry = SIOImportItem::Blank(EIOImportKind::Folder);
            folderEntry.m_name = name.c_str();
            folderEntry.m_text = text.c_str();
            const TComPtr<IIOImportTarget> child = AddEntry(root.Get(), folderEntry, true);
            if (!child) continue;
            // Scans the whole table for each folder, 5 times 71 rows, so the rows of a category
            // need not stand together and keep their table order.
            for (const SKitTagInfo& row : KitTagRows()) {
                if (row.category == folder.category) ImportRow(child.Get(), row);
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: the browse tree stays incomplete; every child target is released already.
    }
}
