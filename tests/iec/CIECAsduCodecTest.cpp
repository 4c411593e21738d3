// The ASDU codec: every type of both tables decoded over several field sizes and encoded back to
// the same octets, then the edge cases of reading, gathering and writing.

#include "tests/iec/IECCodecTestSupport.h"
#include "tests/iec/IECVectorRows.h"

#include "iec/SIECPropertyTable.h"
#include "iec/SafeHVSetAtHVALUE.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace iec_test;

namespace {

// Octet counts of the cause of transmission, the common address and the object address for one
// run.
struct SSizes {
    std::uint8_t cot;
    std::int32_t ca;
    std::uint8_t ioa;
};

SIECFieldSizes MakeSizes(const SSizes& s, std::int32_t protocol)
{
    SIECFieldSizes sizes;
    sizes.linkAddressOctets = 1;
    sizes.cotOctets = s.cot;
    sizes.commonAddressOctets = s.ca;
    sizes.ioaOctets = s.ioa;
    sizes.protocol = protocol;
    return sizes;
}

// Appends the low octets of the value, least significant first: 0x0201 in two octets becomes 01
// 02. The count must not exceed 4, since shifting a 32-bit value by 32 is undefined.
void AppendLE(std::vector<std::uint8_t>& out, std::uint32_t value, std::uint32_t octets)
{
    for (std::uint32_t i = 0; i < octets; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One ASDU of one object: identifier, IOA (types with addresses) and the row's elements.
std::vector<std::uint8_t> OneObjectAsdu(const SIECTypeInfo& info, const SSizes& s, bool is102, const char* elements)
{
    std::vector<std::uint8_t> out{info.typeId, 0x01, 0x05};
    // A two-octet cause carries the originator address in its second octet. RunRows expects this
    // 0x21 back, and 0 when the field is one octet wide.
    if (s.cot > 1) out.push_back(0x21);
    // Each address is chosen to fill its field with differing octets, so a swapped order or a
    // wrong width changes the decoded number. 0x0107 goes out as 07 01.
    AppendLE(out, s.ca == 1 ? 0x07 : 0x0107, static_cast<std::uint32_t>(s.ca));
    // The 102 layout has a record address between the common address and the first object.
    if (is102) out.push_back(0x0B);
    if (info.HasAddress()) AppendLE(out, s.ioa == 1 ? 0x01 : s.ioa == 2 ? 0x0201 : 0x030201, s.ioa);
    const auto octets = Hex(elements);
    out.insert(out.end(), octets.begin(), octets.end());
    return out;
}

// Runs each row both ways: the octets are decoded and compared with the row's text, then the
// decoded items themselves are encoded and must give the same octets. The rows of the 101 table
// run under protocol 104.
void RunRows(bool is102, const SVectorRow* rows, std::size_t count, const SSizes& s)
{
    const CFrozenClock clock(LocalSeconds(2026, 3, 10, 10, 5, 0));
    CCodecBench bench(is102, MakeSizes(s, is102 ? 102 : 104));
    for (std::size_t r = 0; r < count; ++r) {
        const SVectorRow& row = rows[r];
        const SIECTypeInfo& info = bench.Table()[row.type];
        SCOPED_TRACE(std::string(info.name) + " " + row.elements + " cot " + std::to_string(s.cot) + " ca " +
                     std::to_string(s.ca) + " ioa " + std::to_string(s.ioa));
        // A failed ASSERT leaves only this helper: the remaining rows of this run are lost, but
        // the calling test goes on with its next field sizes.
        ASSERT_TRUE(info.IsDefined());
        const auto asdu = OneObjectAsdu(info, s, is102, row.elements);
        CBuffer in;
        Fill(in, asdu);
        CIECBufferReader reader(in);
        SIECDataUnitId id;
        CDataQueue queue;
        ASSERT_TRUE(bench.Codec().DecodeAsdu(reader, id, queue));
        // Decoding must use up the whole ASDU; octets left over would mean that an element was
        // read too short.
        EXPECT_TRUE(reader.AtEnd());
        EXPECT_EQ(id.typeId, row.type);
        EXPECT_EQ(id.cot, 0x05);
        EXPECT_EQ(id.originator, s.cot > 1 ? 0x21 : 0x00);
        EXPECT_EQ(id.commonAddress, s.ca == 1 ? 0x07 : 0x0107);
        EXPECT_EQ(id.recordAddress, is102 ? 0x0B : 0x00);
        ASSERT_EQ(queue.GetCount(), 1u);
        const CData& item = *queue.GetHead();
        // A type without an address field reads as address 0, whatever the configured width.
        EXPECT_EQ(item.GetIOA(), !info.HasAddress() ? 0u : s.ioa == 1 ? 0x01u : s.ioa == 2 ? 0x0201u : 0x030201u);
        // The second argument adds the time to the text, which is wanted for types whose time
        // stands once after all objects.
        EXPECT_EQ(Describe(item, info.trailingElement != 0), row.fields);
        // Rows without the flag are checked in the decoding direction only.
        if (!row.roundTrip) continue;
        CBuffer out;
        ASSERT_TRUE(bench.Codec().App_AppendData(out, queue));
        EXPECT_EQ(ToHex(out), ToHex(asdu.data(), static_cast<std::uint32_t>(asdu.size())));
    }
}

TEST(CIECAsduCodecTest, EveryType101DecodesAndEncodesOverTheFieldSizes)
{
    // The sets cover each width of the object address from one to three octets, with both widths
    // of the cause and of the common address.
    for (const SSizes& s : {SSizes{1, 1, 1}, SSizes{1, 2, 2}, SSizes{2, 2, 3}, SSizes{2, 1, 3}}) {
        RunRows(false, k101Rows, std::size(k101Rows), s);
    }
}

TEST(CIECAsduCodecTest, EveryType102DecodesAndEncodesOverTheFieldSizes)
{
    for (const SSizes& s : {SSizes{1, 1, 1}, SSizes{1, 2, 1}, SSizes{2, 2, 2}}) {
        RunRows(true, k102Rows, std::size(k102Rows), s);
    }
}

TEST(CIECAsduCodecTest, EveryDefinedTypeHasARow)
{
    for (const bool is102 : {false, true}) {
        CCodecBench bench(is102);
        unsigned defined = 0;
        for (unsigned type = 0; type < kIECTypeTableSize; ++type) {
            if (!bench.Table()[type].IsDefined()) continue;
            ++defined;
            bool found = false;
            // The two row arrays are copied into vectors so that both branches of the conditional
            // have the same type.
            for (const SVectorRow& row : is102 ? std::vector<SVectorRow>(std::begin(k102Rows), std::end(k102Rows))
                                               : std::vector<SVectorRow>(std::begin(k101Rows), std::end(k101Rows))) {
                found = found || row.type == type;
            }
            EXPECT_TRUE(found) << "type " << type;
        }
        // The exact number fails even when a new type arrives together with its row, so it has to
        // change along with the type table.
        EXPECT_EQ(defined, is102 ? 40u : 59u);
    }
}

class CIECAsduCodecEdgeTest : public ::testing::Test {
protected:
    // 101 with one COT octet, one CA octet, two IOA octets.
    CCodecBench m_bench{false, MakeSizes({1, 1, 2}, 101)};

    // Takes over the value handle: it is copied into the item and released, so the caller must not
    // use it afterwards. Without a handle the item gets the number 1. The vsq is set on the item
    // because App_AppendData compares its count with the length of the queue.
    CData* Item(std::uint16_t type, std::uint32_t ioa, std::uint8_t vsq, HVALUE value = 0)
    {
        CData* item = m_bench.NewItem(type, ioa);
        item->DataUnitId().vsq = vsq;
        item->DataUnitId().cot = 3;
        item->DataUnitId().commonAddress = 7;
        if (value) {
            hvCopyFrom(item->GetValue(), value);
            hvRelease(value);
        } else {
            hvSetU8(item->GetValue(), 1);
        }
        return item;
    }
    // The new handle belongs to the caller; these tests pass it straight to Item, which releases
    // it.
    HVALUE Number(double d)
    {
        HVALUE v = hvCreate();
        hvSetR64(v, d);
        return v;
    }
    // Looks for a part of any line the bench holds, so a loop over cases that reuses the same text
    // has to clear the logger first.
    bool HasLine(const std::string& text)
    {
        for (const auto& line : m_bench.DriverLines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(CIECAsduCodecEdgeTest, SequenceWritesOneAddressAndRefusesAnAddressOutOfOrder)
{
    CDataQueue good;
    // 0x83 is the sequence bit 0x80 plus a count of 3. The address 100 is therefore written once,
    // as 64 00, and three one-octet elements follow it.
    for (std::uint32_t ioa : {100u, 101u, 102u}) good.AddTail(Item(1, ioa, 0x83));
    CBuffer out;
    ASSERT_TRUE(m_bench.Codec().App_AppendData(out, good));
    EXPECT_EQ(ToHex(out), "01 83 03 07 64 00 01 01 01");

    CDataQueue bad;
    for (std::uint32_t ioa : {100u, 105u, 102u}) bad.AddTail(Item(1, ioa, 0x83));
    // The earlier output is replaced by a marker octet, which shows that a refused append leaves
    // the buffer as it found it. The second item has to be 101, one above the first, so 105 is
    // refused.
    Fill(out, {0xAA});
    EXPECT_FALSE(m_bench.Codec().App_AppendData(out, bad));
    EXPECT_EQ(ToHex(out), "AA");
    EXPECT_TRUE(HasLine("App_AppendData failed, IOAddress(101) != data address(105)"));
}

TEST_F(CIECAsduCodecEdgeTest, AppendDataIsAllOrNothing)
{
    struct SCase {
        const char* what;
        std::vector<std::pair<std::uint16_t, double>> items; // type, value
        std::uint8_t vsq;
        const char* line;
    };
    // The count case announces three objects in the vsq but queues two. The element case fails at
    // its second object, after the first was already written, so the buffer has to be cut back to
    // its old length.
    const SCase cases[] = {
        {"empty", {}, 1, "App_AppendData failed, data list is empty"},
        {"count", {{1, 1}, {1, 0}}, 0x03, "App_AppendData failed, ASDU count mismatch (3!=2)"},
        {"not writable", {{22, 1}}, 1, "App_AppendData failed, type 22 is not writable"},
        // The second object's DIQ 5 cannot be sent: the first object's octets go too.
        {"element", {{3, 1}, {3, 5}}, 0x02, "App_AppendData failed, App_AppendINFOELEMENT failed for address 2"},
        {"NaN", {{9, std::nan("")}}, 1, "App_AppendData failed, App_AppendINFOELEMENT failed for address 1"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CDataQueue queue;
        std::uint32_t ioa = 1;
        // Addresses start at 1, so the address in an expected line tells which object failed.
        for (const auto& [type, value] : c.items) queue.AddTail(Item(type, ioa++, c.vsq, Number(value)));
        CBuffer out;
        Fill(out, {0x68, 0x0E});
        EXPECT_FALSE(m_bench.Codec().App_AppendData(out, queue));
        EXPECT_EQ(ToHex(out), "68 0E");
        EXPECT_TRUE(HasLine(c.line));
    }
}

TEST_F(CIECAsduCodecEdgeTest, AddressesTooLargeForTheirFieldAreRefused)
{
    SIECDataUnitId id;
    id.typeId = 45;
    id.vsq = 1;
    // 300 is above 255, the largest number that the bench's single common address octet can hold.
    id.commonAddress = 300;
    CBuffer out;
    EXPECT_FALSE(m_bench.Codec().App_AppendASDU(out, id));
    EXPECT_EQ(out.GetLength(), 0u);
    EXPECT_TRUE(HasLine("App_AppendASDU failed, common address 300 does not fit in 1 octets"));
    EXPECT_FALSE(m_bench.Codec().App_AppendINFOOBJ(out, 70000));
    EXPECT_TRUE(HasLine("App_AppendINFOOBJ failed, address 70000 does not fit in 2 octets"));
    // 65535 is the largest address for two octets. The output holds only FF FF, so the refused
    // 70000 left nothing behind either.
    EXPECT_TRUE(m_bench.Codec().App_AppendINFOOBJ(out, 65535));
    EXPECT_EQ(ToHex(out), "FF FF");
    EXPECT_FALSE(m_bench.Codec().MakeDataUnitId(id, 300, 6, 45, 1, 0));
    EXPECT_TRUE(HasLine("MakeDataUnitId failed, common address 300 does not fit in 1 octets"));
}

TEST_F(CIECAsduCodecEdgeTest, MakeDataUnitIdFollowsTheTypeFlags)
{
    struct SCase {
        std::uint32_t type;
        std::uint32_t count;
        bool ok;
        std::uint8_t vsq;
    };
    // Type 1 packs several objects as a sequence, so five give 0x80 + 5 = 0x85, while type 13
    // gives each its own address and stays at 0x05. Type 45 takes a single object. The count has
    // seven bits: 127 gives 0xFF and 128 is refused. Type 256 does not fit its octet.
    const SCase cases[] = {
        {45, 5, false, 0}, {1, 5, true, 0x85}, {13, 5, true, 0x05}, {45, 1, true, 0x01},
        {1, 127, true, 0xFF}, {1, 128, false, 0}, {0, 1, false, 0}, {256, 1, false, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " x " + std::to_string(c.count));
        SIECDataUnitId id;
        EXPECT_EQ(m_bench.Codec().MakeDataUnitId(id, 7, 6, c.type, c.count, 0), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(id.typeId, c.type);
        EXPECT_EQ(id.vsq, c.vsq);
        EXPECT_EQ(id.cot, 6);
        EXPECT_EQ(id.commonAddress, 7);
    }
}

TEST_F(CIECAsduCodecEdgeTest, ReadingFailsCleanly)
{
    struct SCase {
        const char* what;
        const char* octets;
        const char* line; // nullptr: nothing logged
    };
    // With these field sizes an object starts at the fifth octet. The short float has three octets
    // left after its address where five are needed, and the fourth case announces two objects but
    // holds one. In 83 the low two bits are the command state 3, which has no boolean meaning.
    const SCase cases[] = {
        {"undefined type", "16 01 03 07 01 00 00", "type 22 is not defined"},
        {"identifier short", "01 01", nullptr},
        {"object short", "0D 01 03 07 01 00 00 00 C0", nullptr},
        {"second object missing", "01 02 03 07 01 00 01", nullptr},
        // DCO 3 with the boolean conversion on.
        {"double command 3", "2E 01 06 07 01 00 83", nullptr},
    };
    m_bench.Settings().SetNumber("IEC.UseBoolean.DCO", 1);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a line logged by an earlier case could satisfy the check below.
        m_bench.Logger().Clear();
        CBuffer in;
        Fill(in, Hex(c.octets));
        CIECBufferReader reader(in);
        SIECDataUnitId id;
        CDataQueue queue;
        EXPECT_FALSE(m_bench.Codec().DecodeAsdu(reader, id, queue));
        if (c.line) {
            EXPECT_TRUE(HasLine(c.line));
        }
    }
}

TEST_F(CIECAsduCodecEdgeTest, AReadCommandWhoseAddressEndsTheAsduDecodes)
{
    CCodecBench bench104(false, MakeSizes({2, 2, 3}, 104));
    CBuffer in;
    // Type 0x66 has no elements, so its object is complete once the three address octets are read.
    // Reaching the end there must not count as a short object. The octets 03 02 01 read as
    // 0x010203, low octet first.
    Fill(in, Hex("66 01 06 00 07 00 03 02 01"));
    CIECBufferReader reader(in);
    SIECDataUnitId id;
    CDataQueue queue;
    ASSERT_TRUE(bench104.Codec().DecodeAsdu(reader, id, queue));
    ASSERT_EQ(queue.GetCount(), 1u);
    EXPECT_EQ(queue.GetHead()->GetIOA(), 0x010203u);
}

TEST_F(CIECAsduCodecEdgeTest, BooleanDoublePointsEmptyTheirValueWithBadOrUncertainQuality)
{
    struct SCase {
        const char* octets; // M_DP_NA_1 or M_EP_TA_1 object
        const char* fields;
    };
    // The low two bits hold the state: 1 becomes 0 and 2 becomes 1. State 3 empties the value with
    // hq=00, bad, and state 0 with hq=40, uncertain, each with its own bit in f. The event rows
    // show the same two bits with 100000 added.
    const SCase cases[] = {
        {"03 01 03 07 01 00 01", "v=u8:0 q=0 f=0 hq=D8"},
        {"03 01 03 07 01 00 02", "v=u8:1 q=0 f=0 hq=D8"},
        {"03 01 03 07 01 00 03", "v=null q=0 f=40000 hq=00"},
        {"03 01 03 07 01 00 00", "v=null q=0 f=20000 hq=40"},
        {"03 01 03 07 01 00 80", "v=null q=10 f=20000 hq=44"},
        // SEP of a protection event with the boolean conversion: 3 and 0 empty the value too.
        {"11 01 03 07 01 00 03 00 00 E8 03 94", "v=null q=0 f=140000 hq=00"},
        {"11 01 03 07 01 00 00 00 00 E8 03 94", "v=null q=0 f=120000 hq=40"},
    };
    m_bench.Settings().SetNumber("IEC.UseBoolean.DIQ", 1);
    m_bench.Settings().SetNumber("IEC.UseBoolean.SEP", 1);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.octets);
        CBuffer in;
        Fill(in, Hex(c.octets));
        CIECBufferReader reader(in);
        SIECDataUnitId id;
        CDataQueue queue;
        ASSERT_TRUE(m_bench.Codec().DecodeAsdu(reader, id, queue));
        ASSERT_EQ(queue.GetCount(), 1u);
        // A boolean double point of the type's kind (i8 for DP) reads as its 8-bit number.
        std::string fields = Describe(*queue.GetHead());
        // Rewrites only the type name at offset 2, and only when the text starts with v=i8:, so
        // the null cases are compared unchanged.
        if (fields.rfind("v=i8:", 0) == 0) fields.replace(2, 2, "u8");
        EXPECT_EQ(fields, c.fields);
    }
}

TEST(CIECAsduCodecGatherTest, CountersAreGatheredUnderTheirTimeOrDroppedTogether)
{
    CCodecBench bench(true, MakeSizes({1, 2, 1}, 102));
    struct SCase {
        const char* ioas; // three IOAs
        bool ok;
        const char* line;
    };
    // Addresses must rise by one from the first object. In the second case index 2 should be 1 + 2
    // = 3 but holds 4.
    const SCase cases[] = {
        {"01 02 03", true, nullptr},
        {"01 02 04", false, "Failed to gather data, address at index 2 is 4 and not 3"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.ioas);
        bench.Logger().Clear();
        const auto ioa = Hex(c.ioas);
        std::vector<std::uint8_t> asdu{0x02, 0x03, 0x05, 0x01, 0x00, 0x0B};
        for (std::uint8_t k = 0; k < 3; ++k) {
            asdu.push_back(ioa[k]);
            // Each counter is four octets, low octet first, followed by one more octet. The three
            // objects therefore read 10, 11 and 12.
            for (std::uint8_t o : {static_cast<std::uint8_t>(10 + k), std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}}) {
                asdu.push_back(o);
            }
        }
        // The time stands once after the last object and applies to all three counters.
        for (std::uint8_t o : Hex(IEC_CP40)) asdu.push_back(o);
        CBuffer in;
        Fill(in, asdu);
        CIECBufferReader reader(in);
        SIECDataUnitId id;
        CDataQueue queue;
        EXPECT_EQ(bench.Codec().DecodeAsdu(reader, id, queue), c.ok);
        if (c.ok) {
            // The three objects become one item, which keeps the first address and holds the
            // counters as an array.
            ASSERT_EQ(queue.GetCount(), 1u);
            EXPECT_EQ(queue.GetHead()->GetIOA(), 1u);
            EXPECT_EQ(Describe(*queue.GetHead(), true),
                      "v=[i32:10,i32:11,i32:12] q=0 f=0 hq=C0 t=2026-03-10 10:20:00.000");
        } else {
            // One wrong address discards the whole group, including the two counters that were in
            // order. The log names the first mismatch and then the number dropped.
            EXPECT_TRUE(queue.IsEmpty());
            const auto lines = bench.DriverLines();
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_NE(lines[0].find(c.line), std::string::npos);
            EXPECT_EQ(lines[1], "Failed to gather data, 3 objects dropped\r\n");
        }
    }
}

TEST(CIECAsduCodecSizeTest, InfoObjectSizeIsTheLengthOfTheElements)
{
    CCodecBench bench(false);
    std::unique_ptr<CData> item(bench.NewItem(34, 5));
    hvSetR64(item->GetValue(), 0.5);
    // Type 34 has a two-octet value, one quality octet and a seven-octet time, together 10. The
    // object address is not counted.
    EXPECT_EQ(bench.Codec().GetInfoObjectSize(*item), 10u);
    // Type 22 is not defined in this table, and the size is then 0.
    item->SetObjectType(22);
    EXPECT_EQ(bench.Codec().GetInfoObjectSize(*item), 0u);
}

}  // namespace

namespace {

TEST(SafeHVSetAtHVALUETest, CopiesIntoAnElementOrLogsWhy)
{
    CCodecBench bench(false);
    HVALUE array = hvCreate();
    HVALUE value = hvCreate();
    ASSERT_TRUE(hvSetArray(array, MORVEL_TYPE_ARRAY_HVAL, 2));
    ASSERT_TRUE(hvSetI32(value, -7));
    // Writes the last of two elements; the first stays null, which shows that only the given index
    // is touched.
    EXPECT_TRUE(SafeHVSetAtHVALUE(bench.Owner(), array, 1, value));
    EXPECT_EQ(ValueText(array), "[null,i32:-7]");
    // Index 2 is one past the end, so the element cannot be fetched. The next two calls pass a
    // null array and a null value, and both give the same line.
    EXPECT_FALSE(SafeHVSetAtHVALUE(bench.Owner(), array, 2, value));
    EXPECT_FALSE(SafeHVSetAtHVALUE(bench.Owner(), 0, 0, value));
    EXPECT_FALSE(SafeHVSetAtHVALUE(bench.Owner(), array, 0, 0));
    // Comparing the complete list also proves that the successful call logged nothing.
    EXPECT_EQ(bench.DriverLines(), (std::vector<std::string>{"[HVALUE] hvGetAtHVALUE failed\r\n",
                                                             "[HVALUE] SafeHVSetAtHVALUE failed, HVALUE is NULL\r\n",
                                                             "[HVALUE] SafeHVSetAtHVALUE failed, HVALUE is NULL\r\n"}));
    hvRelease(value);
    hvRelease(array);
}

}  // namespace
