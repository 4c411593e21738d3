/*
 * Checks a table of built-in tags from three sides: the raw rows, the lookups by name and by
 * number, and the import that turns the rows into a browse tree. Row order matters, because names
 * and numbers repeat and the later row wins a lookup, so the table test pins the blocks that the
 * other tests rely on. For the import, a recording target copies each entry into a vector owned by
 * the caller and hands out a child target that fills that entry's children, so the tree outlives
 * the targets. A shared count of live targets shows whether the import released them.
 */
#include "kit/cache/BuiltInTagCatalogue.h"

#include "kit/CInterfaceImpl.h"
#include "kit/IIOImportTarget.h"
#include "kit/SIOImportItem.h"
#include "kit/SIOTagDescriptor.h"
#include "kit/TComPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// One recorded browse entry with its contents.
struct SEntry {
    std::uint32_t size = 0;
    std::uint32_t kind = 0;
    std::string name;
    std::string text;
    std::string itemText;
    bool hasItemText = false;
    std::uint32_t access = 0;
    // The number of elements for a block tag, but the index from 0 for a block element.
    std::uint16_t elementCount = 0;
    bool otherOctetsZero = true;
    std::vector<SEntry> children;
};

// Raised in the constructor and lowered in the destructor of the recording target. It is shared by
// the tests of this process, so a target leaked in one test also fails the zero checks of later
// ones.
std::atomic<int> g_liveTargets{0};

// An import target that records its entries; every entry gets a child target unless refused.
class CRecordingTarget : public CInterfaceImpl<IIOImportTarget> {
public:
    // The vector is held by reference, so it must outlive the target and stay where it is while
    // the target is in use.
    explicit CRecordingTarget(std::vector<SEntry>& entries, const std::string& refuse = "")
        : m_entries(entries), m_refuse(refuse)
    {
        ++g_liveTargets;
    }

    HRESULT AddItem(const SIOImportItem* item, IIOImportTarget** child, std::uint32_t flags) override
    {
        EXPECT_EQ(flags, 0u);
        // Cleared before anything can fail, so a refused entry leaves the caller with a null child
        // and nothing to release.
        if (child) *child = nullptr;
        SEntry entry;
        entry.size = item->m_size;
        entry.kind = item->m_kind;
        // A null pointer is recorded as a marker because a std::string can't be built from null,
        // and because the tests must tell a null text from an empty one, as for the Statistics
        // folder.
        entry.name = item->m_name ? item->m_name : "<null>";
        entry.text = item->m_text ? item->m_text : "<null>";
        entry.hasItemText = item->m_itemText != nullptr;
        if (item->m_itemText) entry.itemText = item->m_itemText;
        entry.access = item->m_access;
        entry.elementCount = item->m_elementCount;
        // Folds the reserved members into one flag, so that a test can require all of them to be
        // zero with one check.
        bool zero = item->m_reserved8 == 0 && item->m_reserved16 == 0 && item->m_reserved40 == 0;
        for (const std::uint32_t word : item->m_reserved24) zero = zero && word == 0;
        for (const std::uint8_t octet : item->m_reserved50) zero = zero && octet == 0;
        entry.otherOctetsZero = zero;
        // The refusal comes before the push, so a refused entry leaves no record and gets no
        // child. The name must match in full.
        if (entry.name == m_refuse) return E_FAIL;
        m_entries.push_back(std::move(entry));
        // The child writes into the entry just pushed. It has to be filled and released before a
        // sibling is added here, since growth of the vector may move the entries and leave the
        // child's reference dangling.
        if (child) {
            *child = new CRecordingTarget(m_entries.back().children, m_refuse);
        }
        return S_OK;
    }

protected:
    ~CRecordingTarget() override { --g_liveTargets; }

private:
    std::vector<SEntry>& m_entries;
    std::string m_refuse;
};

std::vector<SEntry> Import(const std::string& refuse = "")
{
    // Declared outside the inner scope so that the target, which refers to it, is destroyed first.
    std::vector<SEntry> top;
    {
        auto target = TComPtr<CRecordingTarget>::Attach(new CRecordingTarget(top, refuse));
        ImportKitTags(target.Get());
        // A count of one means the import kept no reference to the target it was given.
        EXPECT_EQ(target->GetRefCount(), 1u);
    }
    EXPECT_EQ(g_liveTargets, 0);  // every child target was released
    return top;
}

SIOTagDescriptor Descriptor(std::int16_t n1, std::int16_t n2, std::uint16_t n3, std::uint16_t n4,
                            std::uint16_t elementCount)
{
    // The braces zero the members that are not set below, so a descriptor starts with no flags and
    // no parse blob.
    SIOTagDescriptor tag{};
    tag.m_type = kTagTypeValueHandle;
    tag.m_n1 = n1;
    tag.m_n2 = n2;
    tag.m_n3 = n3;
    tag.m_n4 = n4;
    tag.m_elementCount = elementCount;
    return tag;
}

constexpr std::uint32_t kFolder = 1, kTag = 4, kBlockTag = 5, kBlockElement = 6;

} // namespace

TEST(BuiltInTagCatalogueTest, TableShape)
{
    // The 71 rows leave out the terminator, which follows them at index 71 and has neither name
    // nor key.
    const auto rows = KitTagRows();
    ASSERT_EQ(rows.size(), 71u);
    const SKitTagInfo& end = BuiltInTagCatalogue[71];
    EXPECT_EQ(end.category, EKitTagCategory::End);
    EXPECT_EQ(end.name, nullptr);
    EXPECT_EQ(end.key, nullptr);

    // Categories in blocks: 4 General, 7 Modem, 2 Ethernet, 49 Parameters, 9 Statistics.
    const std::pair<EKitTagCategory, int> blocks[] = {{EKitTagCategory::General, 4}, {EKitTagCategory::Modem, 7},
                                                      {EKitTagCategory::Ethernet, 2}, {EKitTagCategory::Parameters, 49},
                                                      {EKitTagCategory::Statistics, 9}};
    // Runs on across the blocks without a reset, giving General rows 0 to 3, Modem 4 to 10,
    // Ethernet 11 and 12, Parameters 13 to 61 and Statistics 62 to 70. The single rows checked
    // after the loop sit mostly at these edges.
    std::size_t i = 0;
    for (const auto& [category, count] : blocks) {
        for (int k = 0; k < count; ++k, ++i) {
            SCOPED_TRACE(rows[i].name);
            EXPECT_EQ(rows[i].category, category);
            EXPECT_STREQ(rows[i].key, rows[i].name);
            EXPECT_EQ(rows[i].n1, -1);
            EXPECT_EQ(rows[i].n2, 0);
            // All 49 settings share the numbers 0 and 5, so a lookup by number can't tell them
            // apart; their names must do it.
            if (category == EKitTagCategory::Parameters) {
                EXPECT_EQ(rows[i].access, 0x23u);
                EXPECT_EQ(rows[i].n3, 0);
                EXPECT_EQ(rows[i].n4, 5);
            }
            // The field count and the field pointer are set together or not at all, so code that
            // walks the fields needs to test just one of them.
            EXPECT_EQ(rows[i].fieldCount != 0, rows[i].fields != nullptr);
        }
    }
    EXPECT_STREQ(rows[0].name, "IO.TalvikEvent");
    EXPECT_EQ(rows[0].fieldCount, 4);
    EXPECT_STREQ(rows[0].fields[3].name, "EventDescription");
    EXPECT_EQ(rows[0].fields[3].textId, 50062u);
    EXPECT_STREQ(rows[13].name, "IO.Type");
    EXPECT_STREQ(rows[61].name, "IO.RAS.CommandTimeoutSec");
    EXPECT_STREQ(rows[70].name, "IO.Stats.Partial.TimeDisconnectedSeconds");
    EXPECT_EQ(rows[70].textId, 53010u);
    EXPECT_EQ(rows[70].n4, 1103);
}

TEST(BuiltInTagCatalogueTest, FindByNameFillsTheDescriptor)
{
    struct SCase {
        const char16_t* item;
        std::uint16_t n3, n4, elementCount;
        std::uint8_t type;
        std::uint32_t flags;
    };
    const SCase cases[] = {
        {u"IO.TimeoutMs", 0, 5, 0, 6, 0},
        {u"io.timeoutms", 0, 5, 0, 6, 0},
        {u"IO.SERIAL.PORT", 0, 5, 0, 6, 0},
        // The setting, not the modem control tag of the same name.
        {u"IO.TAPI.PhoneNumber", 0, 5, 0, 9, 0},
        {u"IO.TalvikEvent", 0, 1, 4, 10, kTagFlagNotWritable},
        {u"IO.PhysicalLayerStatus", 0, 2, 0, 5, kTagFlagNotWritable},
        {u"IO.SetConfigurationParameters", 0, 3, 0, 10, kTagFlagNotReadable},
        {u"IO.WorkOnline", 0, 4, 0, 5, 0},
        {u"IO.TAPI.Dial", 3, 1, 0, 10, kTagFlagNotReadable},
        {u"IO.TAPI.IsModemConnected", 3, 3, 0, 4, kTagFlagNotWritable},
        {u"IO.Ethernet.IPSelect", 4, 0, 0, 5, 0},
        {u"IO.Stats.Total.TimeConnectedSeconds", 0, 1002, 0, 8, kTagFlagNotWritable},
    };
    for (const auto& c : cases) {
        // Copying each UTF-16 unit to a char is enough for the trace, as the names in the table
        // are plain ASCII.
        SCOPED_TRACE(std::string(c.item, c.item + std::char_traits<char16_t>::length(c.item)));
        // The descriptor starts with wrong numbers, a wrong element count and all flag bits set,
        // so a member that the lookup fails to overwrite shows up in the checks.
        SIOTagDescriptor tag = Descriptor(3, 7, 9, 9, 2);
        tag.m_flags = 0xFF;
        ASSERT_EQ(FindKitTagByName(c.item, &tag), S_OK);
        EXPECT_EQ(tag.m_n1, -1);
        EXPECT_EQ(tag.m_n2, 0);
        EXPECT_EQ(tag.m_n3, c.n3);
        EXPECT_EQ(tag.m_n4, c.n4);
        EXPECT_EQ(tag.m_elementCount, c.elementCount);
        EXPECT_EQ(tag.m_type, c.type);
        EXPECT_EQ(tag.m_flags, c.flags);
        EXPECT_EQ(tag.m_parseBlob, nullptr);
        // A name found this way passes the number check too.
        EXPECT_EQ(ValidateKitTagNumbers(&tag), S_OK);
    }
}

TEST(BuiltInTagCatalogueTest, FindByNameFailures)
{
    SIOTagDescriptor tag = Descriptor(1, 2, 3, 4, 0);
    // An empty name, a bare prefix, a trailing letter, a leading space, a non-ASCII letter and the
    // name of a block field, which is no row of its own.
    for (const char16_t* item : {u"", u"IO.", u"IO.TimeoutMsX", u" IO.TimeoutMs", u"IO.Time\u00F6utMs", u"EventType"}) {
        EXPECT_EQ(FindKitTagByName(item, &tag), E_FAIL);
    }
    // One descriptor goes through all the failing calls, so these values show that a failed lookup
    // does not write its numbers.
    EXPECT_EQ(tag.m_n1, 1);  // left alone
    EXPECT_EQ(tag.m_n4, 4);
    EXPECT_EQ(FindKitTagByName(nullptr, &tag), E_POINTER);
    EXPECT_EQ(FindKitTagByName(u"IO.TimeoutMs", nullptr), E_POINTER);
}

TEST(BuiltInTagCatalogueTest, ValidateNumbersAndShape)
{
    struct SCase {
        std::int16_t n1, n2;
        std::uint16_t n3, n4, elementCount;
        HRESULT expected;
    };
    // An element count of 0 addresses a single value and any other count a block. The event block
    // has four fields, yet a count of 1 passes too, so the count need not equal the number of
    // fields. The modem numbers run from 0 to 6 for its seven rows, which is why 3.6 passes and
    // 3.7 fails.
    const SCase cases[] = {
        {-1, 0, 0, 1, 0, E_FAIL},  // the event block addressed as a single value
        {-1, 0, 0, 1, 4, S_OK},
        {-1, 0, 0, 1, 1, S_OK},
        {-1, 0, 0, 3, 0, S_OK},  // any shape
        {-1, 0, 0, 3, 9, S_OK},
        {-1, 0, 0, 2, 0, S_OK},
        {-1, 0, 0, 2, 2, E_FAIL},  // a plain tag addressed as a block
        {-1, 0, 0, 5, 0, S_OK},
        {-1, 0, 3, 0, 0, S_OK},  // the modem control tag, by its numbers
        {-1, 0, 3, 6, 0, S_OK},
        {-1, 0, 3, 7, 0, E_FAIL},
        {-1, 0, 4, 1, 0, S_OK},
        {-1, 0, 2, 0, 0, E_FAIL},
        {-1, 0, 2, 5, 0, E_FAIL},
        {-1, 0, 0, 0, 0, E_FAIL},
        {-1, 0, 0, 1103, 0, S_OK},
        {-1, 0, 0, 1104, 0, E_FAIL},
        {-1, 1, 0, 5, 0, E_FAIL},
        {0, 0, 0, 5, 0, E_FAIL},
        {-2, 0, 0, 5, 0, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n1 << "." << c.n2 << "." << c.n3 << "." << c.n4 << " [" << c.elementCount
                                        << "]");
        const SIOTagDescriptor tag = Descriptor(c.n1, c.n2, c.n3, c.n4, c.elementCount);
        EXPECT_EQ(ValidateKitTagNumbers(&tag), c.expected);
    }
    EXPECT_EQ(ValidateKitTagNumbers(nullptr), E_POINTER);
}

TEST(BuiltInTagCatalogueTest, LaterRowsWinInTheLookups)
{
    // The name stands in both the Modem and the Parameters block. The second comes later in the
    // table and is the one returned, whatever the case of the letters.
    const SKitTagInfo* byName = FindKitTagRow("io.tapi.phonenumber");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->category, EKitTagCategory::Parameters);
    EXPECT_EQ(byName->textId, 50030u);

    // The modem row hidden behind the setting of the same name can still be reached by its
    // numbers.
    const SKitTagInfo* modem = FindKitTagRow(3, 0);
    ASSERT_NE(modem, nullptr);
    EXPECT_EQ(modem->textId, 50045u);

    // Of the 49 rows with these numbers the last one, row 61, is returned.
    const SKitTagInfo* lastSetting = FindKitTagRow(0, 5);
    ASSERT_NE(lastSetting, nullptr);
    EXPECT_STREQ(lastSetting->key, "IO.RAS.CommandTimeoutSec");
}

TEST(BuiltInTagCatalogueTest, ImportGivesTheBrowseTree)
{
    const std::vector<SEntry> top = Import();
    ASSERT_EQ(top.size(), 1u);
    const SEntry& root = top[0];
    EXPECT_EQ(root.kind, kFolder);
    EXPECT_EQ(root.name, "Talvik");
    EXPECT_EQ(root.text, "Talvik specific tags");
    EXPECT_FALSE(root.hasItemText);

    struct SFolder {
        const char* name;
        const char* text;
        std::size_t tags;
    };
    const SFolder folders[] = {
        {"General", "General Tags", 4},
        {"Modem", "Tags that control the Modem interface", 7},
        {"Ethernet", "Tags that control the Ethernet interface", 2},
        {"Parameters", "Configuration parameters for the Talvik (modifyable when the driver is offline)", 49},
        {"Statistics", "", 9},
    };
    ASSERT_EQ(root.children.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(folders[i].name);
        const SEntry& folder = root.children[i];
        EXPECT_EQ(folder.kind, kFolder);
        EXPECT_EQ(folder.name, folders[i].name);
        EXPECT_EQ(folder.text, folders[i].text);
        EXPECT_EQ(folder.children.size(), folders[i].tags);
        for (const SEntry& tag : folder.children) {
            SCOPED_TRACE(tag.name);
            EXPECT_EQ(tag.size, sizeof(SIOImportItem));
            EXPECT_TRUE(tag.otherOctetsZero);
            EXPECT_EQ(tag.itemText, tag.name);  // the key, which FindKitTagByName resolves
            if (folder.name == "Statistics") {
                // Empty rather than null, which would have been recorded as the marker.
                EXPECT_EQ(tag.text, "");
                EXPECT_EQ(tag.access, kImportAccessNotWritable);
            }
            if (folder.name == "Parameters") {
                // The rows hold 0x23 here, so the import translates the access value instead of
                // copying it.
                EXPECT_EQ(tag.access, 0u);
            }
            if (tag.kind == kTag) {
                EXPECT_TRUE(tag.children.empty());
            }
        }
    }

    const SEntry& event = root.children[0].children[0];
    EXPECT_EQ(event.kind, kBlockTag);
    EXPECT_EQ(event.name, "IO.TalvikEvent");
    EXPECT_EQ(event.elementCount, 4);
    EXPECT_EQ(event.access, kImportAccessNotWritable);
    // A search that may start at position 0 alone, so it tests how the text begins.
    EXPECT_EQ(event.text.rfind("This block returns driver events", 0), 0u);
    const char* const elements[] = {"EventType", "EventSource", "ErrorNumber", "EventDescription"};
    ASSERT_EQ(event.children.size(), 4u);
    for (std::uint16_t i = 0; i < 4; ++i) {
        const SEntry& element = event.children[i];
        EXPECT_EQ(element.kind, kBlockElement);
        EXPECT_EQ(element.name, elements[i]);
        // The block tag carries the count 4, while its elements carry their positions 0 to 3.
        EXPECT_EQ(element.elementCount, i);
        EXPECT_EQ(element.access, 0u);
        EXPECT_FALSE(element.hasItemText);
        EXPECT_TRUE(element.otherOctetsZero);
    }
    EXPECT_EQ(event.children[0].text, "The type of event:  0 = information;  1 = warning;  2 = error");

    const SEntry& configure = root.children[0].children[2];
    EXPECT_EQ(configure.name, "IO.SetConfigurationParameters");
    EXPECT_EQ(configure.kind, kTag);
    EXPECT_EQ(configure.access, kImportAccessNotReadable);
    const SEntry& dial = root.children[1].children[1];
    EXPECT_EQ(dial.name, "IO.TAPI.Dial");
    EXPECT_EQ(dial.text, "Makes the call");
    EXPECT_EQ(dial.access, kImportAccessNotReadable);
}

TEST(BuiltInTagCatalogueTest, RefusedFolderIsSkippedAndTheRestImported)
{
    const std::vector<SEntry> top = Import("Modem");
    ASSERT_EQ(top.size(), 1u);
    // Five folders less the refused one; Ethernet moves up from index 2 to 1.
    ASSERT_EQ(top[0].children.size(), 4u);
    EXPECT_EQ(top[0].children[1].name, "Ethernet");
}

TEST(BuiltInTagCatalogueTest, RefusedRootStopsTheImport)
{
    // With no root there is no child target to add folders to, so nothing is recorded at all.
    EXPECT_TRUE(Import("Talvik").empty());
}

TEST(BuiltInTagCatalogueTest, RefusedBlockTagKeepsItsSiblings)
{
    const std::vector<SEntry> top = Import("IO.TalvikEvent");
    ASSERT_EQ(top.size(), 1u);
    const SEntry& general = top[0].children[0];
    // Four General tags less the block; its fields must not turn up in the folder in its place.
    ASSERT_EQ(general.children.size(), 3u);
    EXPECT_EQ(general.children[0].name, "IO.PhysicalLayerStatus");
}

TEST(BuiltInTagCatalogueTest, NullTargetDoesNothing)
{
    ImportKitTags(nullptr);
    EXPECT_EQ(g_liveTargets, 0);
}
