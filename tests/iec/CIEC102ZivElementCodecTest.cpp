// The meter extension's records: every row of the meter host's type table as the meter sends it
// (decoded through the ASDU codec, traced), the requests the driver sends (encoded, decoded back),
// the records that fail, and the password that no trace shows.

#include "tests/iec/IECCodecTestSupport.h"

#include "iec/CIEC102ZivElementCodec.h"
#include "iec/CIECFrameTrace.h"
#include "iec/EIECZivElement.h"
#include "iec/ZivSettingsRecords.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace iec_test;

namespace {

using Z = EIECZivElement;

// Tuesday 2026-03-10 10:20:01.000 as a 102 CP56; 2026-03-10 10:20 as a meter time.
#define ZIV_CP56 "00 04 14 0A 4A 03 1A"
// The day octet is a plain 0Ah here, while the CP56 has 4Ah with day of week 2 in its top bits.
// There are also no seconds, so decoded meter times end in :00.000.
#define ZIV_TIME "14 0A 0A 03 1A"
// Describe() puts this at the end for an item that carries its own timestamp. Rows without it have
// their time inside the value, or none at all.
#define ZIV_T " t=2026-03-10 10:20:01.000"

// ZIV205: the CP56, eleven (single k + 0.5, signed -(k + 1)), 2.5, -1, 0x123456, 1, 2, 3, three
// CP56, -7 and the unused octet.
const char* const kZiv205 =
    ZIV_CP56 " 00 00 00 3F FF FF 00 00 C0 3F FE FF 00 00 20 40 FD FF 00 00 60 40 FC FF 00 00 90 40 FB FF"
    " 00 00 B0 40 FA FF 00 00 D0 40 F9 FF 00 00 F0 40 F8 FF 00 00 08 41 F7 FF 00 00 18 41 F6 FF 00 00 28 41"
    " F5 FF 00 00 20 40 00 00 80 BF 56 34 12 01 00 02 00 03 00 " ZIV_CP56 " " ZIV_CP56 " " ZIV_CP56 " F9 FF 00";
// ZIVCFG without its 184 unused octets: 1, 0x0203, 4, 0x05060708, 9, 2026-12-25 12:30 (day octet
// with its ignored bits 5-7 set), 10 to 13, the text "Mí" + "ter" in Latin-1, 14 to 17, the four
// tenths 12345, 100, 0, 4294967295, 18 to 21.
const char* const kZivCfgHead =
    "01 03 02 04 08 07 06 05 09 1E 0C F9 0C 1A 0A 0B 0C 0D 4D ED 74 65 72 00 00 00 00 00 00 00 00 00 00 00"
    " 00 00 00 00 0E 0F 10 11 39 30 00 00 64 00 00 00 00 00 00 00 FF FF FF FF 12 13 14 15";
// BLOCK10: (1000, -), (-5, AL IV), (0, INT), (7, MP), (8, VH), (9, CY CA), the meter time.
const char* const kBlock10 =
    "E8 03 00 00 00 FB FF FF FF 82 00 00 00 00 04 07 00 00 00 08 08 00 00 00 10 09 00 00 00 60 " ZIV_TIME;
// Eight counters of four octets, each followed by its qualifier octet, then the meter time. This
// layout is the one read at IOA 9.
const char* const kBlock9 = "01 00 00 00 00 02 00 00 00 00 03 00 00 00 00 04 00 00 00 00 05 00 00 00 00"
                            " 06 00 00 00 00 07 00 00 00 00 08 00 00 00 00 " ZIV_TIME;
// Three counters for IOA 11: -1 with qualifier 80h (IV), 2 with none, 3 with 02h (AL).
const char* const kBlock11 = "FF FF FF FF 80 02 00 00 00 00 03 00 00 00 02 " ZIV_TIME;
// VTCD: 230.5, 231, 229.25 before; 150 ms; 0x0102, 0x0304, 0x0506; 220, 221.5, 0 after; the CP56.
const char* const kVtcd = "00 80 66 43 00 00 67 43 00 40 65 43 96 00 00 00 02 01 04 03 06 05"
                          " 00 00 5C 43 00 80 5D 43 00 00 00 00 " ZIV_CP56;
// SECUENCIA: the singles 1 to 6.
const char* const kSequence = "00 00 80 3F 00 00 00 40 00 00 40 40 00 00 80 40 00 00 A0 40 00 00 C0 40";
// AJUSTES 20, 5, 4 and the IDMAE text "Mí" + "ter 1" in Latin-1.
const char* const kIdmae = "14 05 04 4D ED 74 65 72 20 31 00 00 00 00 00 00 00 00 00 00 00 00 00";
// AJUSTES 12, 9, 2 and the VTCD parameters 12345, 200, 0 (hundredths).
const char* const kVtcdParameters = "0C 09 02 39 30 00 00 C8 00 00 00 00 00 00 00";
// The test password 0x5A17C3E9.
const char* const kPassword = "E9 C3 17 5A";

std::string ZivCfg()
{
    std::string text = kZivCfgHead;
    // The unused octets belong to the record: without them decoding fails, as the row "cut ZIVCFG"
    // shows. Each is added with a leading blank to keep the three characters per octet that other
    // tests count on.
    for (int i = 0; i < 184; ++i) text += " 00";
    return text;
}

// The meter host's codec over a recording logger: the 102 table with the meter's rows.
class CZivBench {
public:
    // Attach takes over the reference that new created, so the logger is released once, with the
    // bench.
    CZivBench() : m_logger(TComPtr<CRecordingLogger>::Attach(new CRecordingLogger()))
    {
        // EXPECT is used because ASSERT returns from the function, which gtest does not allow in a
        // constructor.
        EXPECT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_owner = std::make_unique<CConfigData>(m_globals.Get());
        // These widths set how the header is read: two octets of common address and one of IOA.
        m_sizes.commonAddressOctets = 2;
        m_sizes.ioaOctets = 1;
        m_sizes.protocol = 102;
        // The order matters. The table is cleared, then filled with the 102 rows, and the meter's
        // rows go in last so that they replace rows such as 1 and 102; the other way round the
        // standard rows would win.
        ClearIECTypeTable(m_table);
        FillIEC102TypeTable(m_table);
        FillIEC102ZivTypeTable(m_table);
        // The element codec must exist before the ASDU codec, which is built on it and on the
        // filled table.
        m_elements = std::make_unique<CIEC102ZivElementCodec>(*m_owner);
        m_codec = std::make_unique<CIECAsduCodec>(*m_owner, m_sizes, m_table, *m_elements);
    }

    CIECAsduCodec& Codec() { return *m_codec; }
    CIEC102ZivElementCodec& Elements() { return *m_elements; }
    const SIECTypeInfo& Info(std::uint8_t type) const { return m_table[type]; }
    // The caller owns the item; the tests put it into a unique_ptr.
    CData* NewItem(std::uint16_t type, std::uint32_t ioa) { return new CData(*m_owner, type, ioa); }
    CRecordingLogger& Logger() { return *m_logger; }
    // Joins the driver lines for use as a failure message, so a failed decode shows the reason
    // that was logged.
    std::string DriverText()
    {
        std::string out;
        for (const auto& line : m_logger->Lines()) {
            if (line.category == ELogCategory::Driver) out += line.text;
        }
        return out;
    }
    // Compares only the start of a line, and in any category, so callers need not know what
    // follows the text they expect.
    bool Logged(const std::string& start)
    {
        for (const auto& line : m_logger->Lines()) {
            if (line.text.rfind(start, 0) == 0) return true;
        }
        return false;
    }
    std::string Trace(const char* octets)
    {
        CBuffer frame;
        Fill(frame, Hex(octets));
        // The frame goes through the same sizes, table and element codec as DecodeAsdu, so a trace
        // follows the same type rows.
        CIECFrameTrace(*m_owner, m_sizes, m_table, *m_elements).TraceFrame(frame, "  << ", 2);
        std::string out;
        // Every frame line logged so far is returned. A second call on one bench would repeat the
        // first trace, so the tests build a new bench for each frame.
        for (const auto& line : m_logger->Lines()) {
            if (line.category == ELogCategory::Frames) out += line.text;
        }
        return out;
    }

private:
    // Members are destroyed from last to first: the ASDU codec goes before the element codec,
    // table and owner it was built on, and the logger goes last.
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    std::unique_ptr<CConfigData> m_owner;
    SIECFieldSizes m_sizes;
    SIECTypeInfo m_table[kIECTypeTableSize];
    std::unique_ptr<CIEC102ZivElementCodec> m_elements;
    std::unique_ptr<CIECAsduCodec> m_codec;
};

// One ASDU of one object: type, VSQ 1, the cause, common address 0x0107, the record address, the
// IOA (addressed types), the elements.
std::vector<std::uint8_t> Asdu(const SIECTypeInfo& info, std::uint8_t cause, std::uint8_t record, std::uint8_t ioa,
                               const std::string& elements)
{
    // The common address is sent low octet first, so 07 01 is 0107h, shown as 263 in traces.
    std::vector<std::uint8_t> out{info.typeId, 0x01, cause, 0x07, 0x01, record};
    // The elements start at octet 6 without an IOA and at octet 7 with one, so callers find them
    // by counting back from the end.
    if (info.HasAddress()) out.push_back(ioa);
    const auto octets = Hex(elements);
    out.insert(out.end(), octets.begin(), octets.end());
    return out;
}

// One record with both views of it: what the item holds after decoding and what the trace prints
// for the same octets.
struct SRecordRow {
    std::uint8_t type;
    std::uint8_t record;
    std::uint8_t ioa;
    std::string elements;
    std::string fields;  // Describe() of the decoded item, with its timestamp
    std::string trace;   // the frame trace of the elements
};

TEST(CIEC102ZivElementCodecTest, EveryRecordTheMeterSendsDecodesAndTraces)
{
    const CFrozenClock clock(LocalSeconds(2026, 3, 10, 10, 5, 0));
    // Blocks fill sixteen places, eight counters and then their eight qualifiers, with zeros where
    // a block is shorter: 82h after -5 becomes 130 in the second half. EVENT's 07h is split into
    // spi 1 (bit 0) and spq 3 (the rest), giving [5,3,1]. Settings are packed low octet first into
    // the quality: 14 05 04 becomes 40514h. That word then selects how the parameter data is read:
    // IDMAE text, VTCD numbers, or nothing for an unlisted combination such as 01 02 03.
    const SRecordRow rows[] = {
        {205, 11, 1, kZiv205,
         "v=[time:2026-03-10 10:20:01.000,r32:0.5,i16:-1,r32:1.5,i16:-2,r32:2.5,i16:-3,r32:3.5,i16:-4,r32:4.5,"
         "i16:-5,r32:5.5,i16:-6,r32:6.5,i16:-7,r32:7.5,i16:-8,r32:8.5,i16:-9,r32:9.5,i16:-10,r32:10.5,i16:-11,"
         "r32:2.5,r32:-1,u32:1193046,u16:1,u16:2,u16:3,time:2026-03-10 10:20:01.000,time:2026-03-10 10:20:01.000,"
         "time:2026-03-10 10:20:01.000,i16:-7] q=0 f=0 hq=D8",
         "  ZIV205(2 10/03/2026 10:20:01.000)"},
        {142, 0, 0, ZivCfg(),
         "v=[u8:1,u16:515,u8:4,u32:84281096,u8:9,time:2026-12-25 12:30:00.000,u8:10,u8:11,u8:12,u8:13,type9,"
         "u8:14,u8:15,u8:16,u8:17,r64:1234.5,r64:10,r64:0,r64:429496729.5,u8:18,u8:19,u8:20,u8:21] q=0 f=0 hq=D8",
         "  ZIVCFG(protocol=25/12/2026 12:30, )"},
        {139, 0, 10, kBlock10,
         "v=[1000,-5,0,7,8,9,0,130,4,8,16,96,0,0,0,0] q=0 f=80000 hq=C0 t=2026-03-10 10:20:00.000",
         "  BLOCK10(10/03/2026 10:20, 1000, -5<AL,IV>, 0<INT>, 7<MP>, 8<VH>, 9<CY,CA>)"},
        {140, 0, 9, kBlock9,
         "v=[1,2,3,4,5,6,7,8,0,0,0,0,0,0,0,0] q=0 f=80000 hq=C0 t=2026-03-10 10:20:00.000",
         "  BLOCK9(10/03/2026 10:20, 1, 2, 3, 4, 5, 6, 7, 8)"},
        {139, 0, 11, kBlock11,
         "v=[-1,2,3,128,0,2,0,0,0,0,0,0,0,0,0,0] q=0 f=80000 hq=C0 t=2026-03-10 10:20:00.000",
         "  BLOCK11(10/03/2026 10:20, -1<IV>, 2, 3<AL>)"},
        // No block at IOA 12: nothing is read, and the object is still delivered.
        {139, 0, 12, "", "v=[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0] q=0 f=0 hq=D8", ""},
        {1, 0, 3, "05 07 " ZIV_CP56, "v=[5,3,1] q=0 f=80000 hq=C0" ZIV_T,
         "  EVENT(spq=3, sva=5, 10/03/2026 10:20:01.000)"},
        {254, 223, 0, kVtcd,
         "v=[r64:230.5,r64:231,r64:229.25,u32:150,u16:258,u16:772,u16:1286,r64:220,r64:221.5,r64:0] q=0 f=80000 "
         "hq=C0" ZIV_T,
         "  VTCD(10/03/2026 10:20:01.000 tensBefore(230.500000,231.000000,229.250000), duration=150ms, "
         "val(0102,0304,0506), tensAfter(220.000000,221.500000,0.000000))"},
        {254, 210, 0, kSequence, "v=[r64:1,r64:2,r64:3,r64:4,r64:5,r64:6] q=0 f=0 hq=D8",
         "  SECUENCIA(1.000000,2.000000,3.000000,4.000000,5.000000,6.000000)"},
        // Settings in the quality word leave the value good.
        {211, 3, 0, kIdmae, "v=type9 q=40514 f=0 hq=D8",
         "  AJUSTES(LNG=20 CNJ=5 GRP=4)  IDMAE('M\xC3\xADter 1')"},
        {211, 3, 0, kVtcdParameters, "v=[123.45,2,0] q=2090C f=0 hq=D8",
         "  AJUSTES(LNG=12 CNJ=9 GRP=2)  VTCDPARAMETERS(123.45,2.00,0.00)"},
        // Another selector reads no parameter data.
        {211, 3, 0, "01 02 03", "v=type9 q=30201 f=0 hq=D8", "  AJUSTES(LNG=1 CNJ=2 GRP=3)"},
        {223, 2, 0, "02 00 00 00", "v=u32:2 q=0 f=0 hq=D8", "  PASSWORD(2)"},
        {183, 0, 0, kPassword, "v=u32:1511506921 q=0 f=0 hq=D8", "  PASSWORD"},
        {204, 5, 1, "", "v=i32:0 q=0 f=0 hq=D8", ""},
    };
    for (const SRecordRow& row : rows) {
        // A new bench for each row gives an empty log, so a failure message holds lines of this
        // record only.
        CZivBench bench;
        const SIECTypeInfo& info = bench.Info(row.type);
        SCOPED_TRACE(std::string(info.name) + " ioa " + std::to_string(row.ioa));
        ASSERT_TRUE(info.IsDefined());
        const auto asdu = Asdu(info, 5, row.record, row.ioa, row.elements);
        CBuffer in;
        Fill(in, asdu);
        CIECBufferReader reader(in);
        SIECDataUnitId id;
        CDataQueue queue;
        ASSERT_TRUE(bench.Codec().DecodeAsdu(reader, id, queue)) << bench.DriverText();
        // A record must use up exactly its own octets; anything left over would be taken for the
        // next object.
        EXPECT_TRUE(reader.AtEnd());
        ASSERT_EQ(queue.GetCount(), 1u);
        EXPECT_EQ(Describe(*queue.GetHead()), row.fields);
        const char* text = nullptr;
        // Describe() shows a text only as type9, so the two records with text need their own
        // check. The Latin-1 octet EDh must arrive as the UTF-8 pair C3 AD. In ZIVCFG the text is
        // entry 10 of the array, after ten numbers and times.
        if (row.type == 142) {
            ASSERT_TRUE(hvGetAtSTR(queue.GetHead()->GetValue(), 10, &text));
            EXPECT_STREQ(text, "M\xC3\xADter");
        } else if (row.type == 211 && row.elements == kIdmae) {
            ASSERT_TRUE(hvGetSTR(queue.GetHead()->GetValue(), &text));
            EXPECT_STREQ(text, "M\xC3\xADter 1");
        }

        // A second reader over the same octets starts behind the header, at the total length less
        // that of the elements, since formatting needs only the element part.
        CIECBufferReader again(in, static_cast<std::int32_t>(asdu.size() - Hex(row.elements).size()),
                               static_cast<std::uint32_t>(asdu.size()));
        std::string trace;
        // The element list ends at its first zero, or at kIECMaxElements when it is full. Texts
        // are appended one after the other, as AJUSTES and IDMAE are in row 211.
        for (unsigned i = 0; i < kIECMaxElements && info.elements[i] != 0; ++i) {
            EXPECT_TRUE(bench.Elements().FormatElement(info.elements[i], again, row.ioa, trace));
        }
        EXPECT_EQ(trace, row.trace);
        // Formatting must move the reader as far as decoding did; otherwise later elements in a
        // trace would be read from the wrong octet.
        EXPECT_TRUE(again.AtEnd());
    }
}

TEST(CIEC102ZivElementCodecTest, TheMeterRowsReplaceRowsOneAndOneHundredTwo)
{
    struct SRow {
        std::uint8_t id;
        const char* name;
        std::uint8_t kind;
        std::uint16_t count;
        std::uint8_t flags;
        std::vector<std::uint8_t> elements;
    };
    // A kind such as 8Ah goes with a count above zero, the number of entries in the value: 33 for
    // ZIV205 and 23 for ZIVCFGRESPONSE, as in the decoded rows above. Rows with an empty element
    // list consist of the header alone.
    const SRow rows[] = {
        {1, "M_SP_TA_2", 0x82, 3, 0x31, {18}},
        {102, "C_SP_NB_2", 0x8A, 2, 0x23, {4, 4}},
        {139, "M_IB_TG_2", 0x85, 16, 0x01, {17}},
        {140, "M_IB_TK_2", 0x85, 16, 0x01, {17}},
        {141, "ZIVCFGREQUEST", 5, 0, 0x23, {}},
        {142, "ZIVCFGRESPONSE", 0x8A, 23, 0x21, {16}},
        {181, "C_CS_TA_2", 11, 0, 0x23, {5}},
        {183, "ZIVPASSWORD", 5, 0, 0x23, {14}},
        {189, "C_CB_NT_2", 0x8A, 2, 0x03, {4, 4}},
        {190, "C_CB_NU_2", 0x8A, 2, 0x03, {4, 4}},
        {204, "ZIV204", 5, 0, 0x03, {13}},
        {205, "ZIV205", 0x8A, 33, 0x03, {15}},
        {206, "ZIV_WRITEPARAMETERS", 5, 0, 0x23, {21, 22}},
        {207, "ZIV_ACTIVATEPARAMETERS", 9, 0, 0x23, {21}},
        {211, "ZIV_READPARAMETERS_RESPONSE", 9, 0, 0x21, {21, 22}},
        {212, "ZIV_READPARAMETERS_REQUEST", 5, 0, 0x22, {21}},
        {223, "ZIVCONTRACT", 5, 0, 0x23, {20}},
        {253, "ZIV_VTCD_REQUEST", 5, 0, 0x03, {}},
        {254, "ZIV_VTCD_RESPONSE", 0x8A, 10, 0x21, {19}},
    };
    CZivBench bench;
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        const SIECTypeInfo& info = bench.Info(row.id);
        EXPECT_EQ(info.typeId, row.id);
        EXPECT_STREQ(info.name, row.name);
        EXPECT_EQ(info.valueKind, row.kind);
        EXPECT_EQ(info.elementCount, row.count);
        EXPECT_EQ(info.flags, row.flags);
        EXPECT_EQ(info.trailingElement, 0);
        std::vector<std::uint8_t> elements;
        // Only the codes before the first zero are collected, so the comparison also fails when a
        // row has one element too many.
        for (unsigned i = 0; i < kIECMaxElements && info.elements[i] != 0; ++i) elements.push_back(info.elements[i]);
        EXPECT_EQ(elements, row.elements);
        // True for the three rows made of two elements with code 4. Their second element carries
        // parameter 1 and the first 0, which is all that tells the two times apart.
        const bool cp40 = row.elements.size() == 2 && row.elements[0] == 4;
        EXPECT_EQ(info.parameters[0], 0);
        EXPECT_EQ(info.parameters[1], cp40 ? 1 : 0);
        // Only the password row is secret. ZIVCONTRACT is not, and its trace shows the number.
        EXPECT_EQ(info.secret, row.id == 183);
        // These four are the rows that contain element 21, whose three octets live in the quality
        // word. Without the mark that word would be taken for real quality.
        EXPECT_EQ(info.settingsInQuality, row.id == 206 || row.id == 207 || row.id == 211 || row.id == 212);
    }
    // The other 102 rows stay.
    EXPECT_STREQ(bench.Info(2).name, "M_IT_TA_2");
    // Rows from either end of the standard range show that filling in the meter's rows did not
    // clear the table.
    EXPECT_STREQ(bench.Info(123).name, "C_CI_NU_2");
}

TEST(CIEC102ZivElementCodecTest, RequestsEncodeAndDecodeBack)
{
    struct SCase {
        std::uint8_t type;
        std::uint8_t cause;
        std::string elements;
    };
    // The cases cover numbers, settings alone, settings with text or with numbers, records with no
    // element, and one or two times. In the CP40 pairs the minutes differ (14h is 20, 15h is 21),
    // so swapped times would be noticed.
    const SCase cases[] = {
        {183, 6, kPassword},
        {223, 6, "FF 00 00 00"},
        {207, 6, "0C 09 02"},
        {206, 5, kIdmae},
        {206, 5, kVtcdParameters},
        {204, 5, ""},
        {141, 5, ""},
        {181, 6, ZIV_CP56},
        // Two CP40 (with the day of the week, as the driver writes them).
        {189, 5, "14 0A 4A 03 1A 15 0A 4A 03 1A"},
        {190, 5, "14 0A 4A 03 1A 15 0A 4A 03 1A"},
        {102, 5, "14 0A 4A 03 1A 15 0A 4A 03 1A"},
    };
    const CFrozenClock clock(LocalSeconds(2026, 3, 10, 10, 5, 0));
    for (const SCase& c : cases) {
        CZivBench bench;
        const SIECTypeInfo& info = bench.Info(c.type);
        SCOPED_TRACE(std::string(info.name) + " " + c.elements);
        const auto asdu = Asdu(info, c.cause, 4, 9, c.elements);
        CBuffer in;
        Fill(in, asdu);
        CIECBufferReader reader(in);
        SIECDataUnitId id;
        CDataQueue queue;
        ASSERT_TRUE(bench.Codec().DecodeAsdu(reader, id, queue));
        CBuffer out;
        // The decoded queue is the only input for encoding, so cause, common address, record
        // address and IOA must have been kept in it as well as the elements.
        ASSERT_TRUE(bench.Codec().App_AppendData(out, queue));
        // The whole ASDU is compared, header included.
        EXPECT_EQ(ToHex(out), ToHex(asdu.data(), static_cast<std::uint32_t>(asdu.size())));
    }
}

// The value of one parameter-data element as it goes out, or "fail".
std::string EncodeParameters(CZivBench& bench, std::uint32_t selector, const std::function<void(HVALUE)>& fill)
{
    std::unique_ptr<CData> item(bench.NewItem(206, 0));
    // The selector takes the place of the settings a preceding AJUSTES element would have stored;
    // it decides whether text or numbers are written.
    item->SetQuality(selector);
    fill(item->GetValue());
    CBuffer out;
    // Index 1 because parameter data is the second element of type 206, after the settings.
    if (!bench.Elements().EncodeElement(ElementCode(Z::PARAMETERS), out, *item, 1, 0)) {
        // A failure that leaves octets behind gets its own text, since a half-written element
        // would spoil the frame built in the same buffer.
        return out.GetLength() == 0 ? "fail" : "fail with octets";
    }
    return ToHex(out);
}

TEST(CIEC102ZivElementCodecTest, ParameterDataGoesOutRoundedClampedAndInLatin1)
{
    auto numbers = [](std::vector<double> values) {
        // The inner function keeps its own copy of the numbers, because it runs long after the
        // vector passed in is gone.
        return [values](HVALUE v) {
            hvSetArray(v, MORVEL_TYPE_ARRAY_R64, static_cast<std::uint32_t>(values.size()));
            for (std::uint32_t i = 0; i < values.size(); ++i) hvSetAtR64(v, i, values[i]);
        };
    };
    // Only the pointer is kept, which is enough for string literals; a temporary string would be
    // dead by the time it is used.
    auto text = [](const char* t) { return [t](HVALUE v) { hvSetSTR(v, t); }; };
    struct SCase {
        const char* what;
        std::uint32_t selector;
        std::function<void(HVALUE)> fill;
        const char* octets;
    };
    // Numbers go out as hundredths in 32 bits without sign: 1.5 becomes 150 (96h), -2 is raised to
    // 0, and 50000000 would be 5000000000, so it stops at FFFFFFFFh. NaN becomes 0 here and does
    // not fail as in the 101 codec. Text fills 20 octets padded with zeros, and 20 characters fit
    // with no zero at the end. The euro sign is beyond Latin-1, and a lone EDh is not UTF-8, so
    // both fail.
    const SCase cases[] = {
        {"clamped", ziv::kSelectorVtcdParameters, numbers({1.5, -2, 50000000}), "96 00 00 00 00 00 00 00 FF FF FF FF"},
        // 1.15 x 100 is 114.99999999999999 in doubles: rounded, not truncated.
        {"rounded", ziv::kSelectorVtcdParameters, numbers({1.15, 2.25, 3}), "73 00 00 00 E1 00 00 00 2C 01 00 00"},
        {"NaN", ziv::kSelectorVtcdParameters, numbers({std::nan(""), 0, 0}), "00 00 00 00 00 00 00 00 00 00 00 00"},
        {"two numbers", ziv::kSelectorVtcdParameters, numbers({1, 2}), "fail"},
        {"Latin-1", ziv::kSelectorIdmae, text("M\xC3\xADter 1"),
         "4D ED 74 65 72 20 31 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"20 octets", ziv::kSelectorIdmae, text("ABCDEFGHIJKLMNOPQRST"),
         "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54"},
        {"21 octets", ziv::kSelectorIdmae, text("ABCDEFGHIJKLMNOPQRSTU"), "fail"},
        {"above U+00FF", ziv::kSelectorIdmae, text("5 \xE2\x82\xAC"), "fail"},
        {"no UTF-8", ziv::kSelectorIdmae, text("\xED"), "fail"},
        {"no text", ziv::kSelectorIdmae, numbers({1}), "fail"},
        {"other selector", 0x030201, numbers({1, 2, 3}), "fail"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CZivBench bench;
        EXPECT_EQ(EncodeParameters(bench, c.selector, c.fill), c.octets);
    }
    EXPECT_EQ(ziv::VtcdParameterOnWire(1.15), 115u);
    // 42949672.96 x 100 is 4294967296, one more than 32 bits hold, so this is the first value at
    // which the clamp acts.
    EXPECT_EQ(ziv::VtcdParameterOnWire(42949672.96), 4294967295u);
}

TEST(CIEC102ZivElementCodecTest, NumbersAndSelectorsGoOutAsTheyAre)
{
    CZivBench bench;
    std::unique_ptr<CData> item(bench.NewItem(183, 0));
    hvSetU32(item->GetValue(), 0x5A17C3E9);
    // The settings are the low 24 bits of the quality word and are sent unmasked: kCY falls into
    // the first octet and turns 0Ch into 2Ch.
    item->SetQuality(0x02090C | IECQuality::kCY);
    CBuffer out;
    // The four calls append to one buffer: four octets each for password and contract, three for
    // the settings, none for ZIV204.
    ASSERT_TRUE(bench.Elements().EncodeElement(ElementCode(Z::PASSWORD), out, *item, 0, 0));
    ASSERT_TRUE(bench.Elements().EncodeElement(ElementCode(Z::CONTRACT), out, *item, 0, 0));
    ASSERT_TRUE(bench.Elements().EncodeElement(ElementCode(Z::AJUSTES), out, *item, 0, 0));
    ASSERT_TRUE(bench.Elements().EncodeElement(ElementCode(Z::ZIV204), out, *item, 0, 0));
    EXPECT_EQ(ToHex(out), "E9 C3 17 5A E9 C3 17 5A 2C 09 02");
    // A password that does not read as an unsigned number, and the records only the meter sends.
    hvSetSTR(item->GetValue(), "secret");
    out.Clear();
    EXPECT_FALSE(bench.Elements().EncodeElement(ElementCode(Z::PASSWORD), out, *item, 0, 0));
    // These elements are refused on the way out, and the buffer must stay empty across all of them
    // and the failed password.
    for (Z code : {Z::ZIV205, Z::ZIVCFG, Z::BLOCK, Z::EVENT, Z::VTCD}) {
        EXPECT_FALSE(bench.Elements().EncodeElement(ElementCode(code), out, *item, 0, 0));
    }
    EXPECT_EQ(out.GetLength(), 0u);
}

TEST(CIEC102ZivElementCodecTest, CutRecordsAndTimesThatAreNoTimeFail)
{
    struct SCase {
        const char* what;
        std::uint8_t type;
        std::uint8_t record;
        std::uint8_t ioa;
        std::string elements;
        const char* line;  // the start of the DRIVER line it logs, or empty
    };
    std::string cfg13 = ZivCfg();
    // Each octet takes three characters, so the month, octet 12 counted from 0, starts at
    // character 36 and its second digit is at 37. 0Ch becomes 0Dh.
    cfg13[3 * 12 + 1] = 'D';  // month 13 (0x0D)
    // A text of n octets is 3n - 1 characters long, so substr(0, 3 * 113 - 1) keeps 113 of the 114
    // octets of ZIV205. What is missing there is only the unused last octet, and that alone makes
    // the record fail. The VTCD row uses the 24 octets of SECUENCIA, which end before the second
    // group of voltages. The last two rows are complete but contain a time that does not exist.
    const SCase cases[] = {
        {"cut ZIV205", 205, 11, 1, std::string(kZiv205).substr(0, 3 * 113 - 1), ""},
        {"cut ZIVCFG", 142, 0, 0, std::string(kZivCfgHead), ""},
        {"cut BLOCK10", 139, 0, 10, std::string(kBlock10).substr(0, 3 * 34 - 1), ""},
        {"cut EVENT", 1, 0, 3, "05 07 E8 03 14", ""},
        {"cut VTCD", 254, 223, 0, kSequence, ""},
        {"cut SECUENCIA", 254, 210, 0, std::string(kSequence).substr(0, 3 * 23 - 1), ""},
        {"cut IDMAE", 211, 3, 0, std::string(kIdmae).substr(0, 3 * 22 - 1), ""},
        {"cut password", 183, 0, 0, "E9 C3 17", ""},
        {"month 13", 142, 0, 0, cfg13, "[HVALUE] hvXToTime(25/13/2026 12:30:00.000) failed"},
        {"BLOCK minute 60", 139, 0, 11, "FF FF FF FF 80 02 00 00 00 00 03 00 00 00 02 3C 0A 0A 03 1A",
         "[HVALUE] hvXToTime(10/03/2026 10:60:00.000) failed"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CZivBench bench;
        const auto asdu = Asdu(bench.Info(c.type), 5, c.record, c.ioa, c.elements);
        CBuffer in;
        Fill(in, asdu);
        CIECBufferReader reader(in);
        SIECDataUnitId id;
        CDataQueue queue;
        EXPECT_FALSE(bench.Codec().DecodeAsdu(reader, id, queue));
        // A record that fails must not be delivered in part, even when its first fields were read
        // well.
        EXPECT_EQ(queue.GetCount(), 0u);
        // The reader stands at the end after a failure too, so nothing of the broken ASDU is read
        // as a further one.
        EXPECT_TRUE(reader.AtEnd());
        // An empty text means that no log line is required for the row, not that none may appear.
        if (*c.line) {
            EXPECT_TRUE(bench.Logged(c.line));
        }
    }
}

TEST(CIEC102ZivElementCodecTest, TheFrameTraceNeverShowsThePassword)
{
    // A password write (183) with its whole element, and one cut short: the trace shows the word
    // PASSWORD, or stars for the octets it could not decode.
    struct SCase {
        const char* frame;
        const char* text;
    };
    // The length octet counts from the control octet: 0Ch is control and link address plus ten
    // octets of ASDU. Each hidden octet is shown as one pair of stars, so the four password octets
    // give four pairs, and the cut identifier B7 01 06 gives three. That row shows that the type
    // octet alone is enough to hide the rest. In the last frame the type is DFh (223), whose
    // number is printed.
    const SCase cases[] = {
        {"68 0C 0C 68 53 01 B7 01 06 07 01 00 E9 C3 17 5A 40 16",
         "  << 012:  [1:PRM,SEND/CONFIRM  ,   ,FCV] [ZIVPASSWORD=183,cnt=1,cot=6(act),addr=263,rec=0]  PASSWORD\r\n"},
        // Cut short: the element shows nothing.
        {"68 0B 0B 68 53 01 B7 01 06 07 01 00 E9 C3 17 E6 16",
         "  << 011:  [1:PRM,SEND/CONFIRM  ,   ,FCV] [ZIVPASSWORD=183,cnt=1,cot=6(act),addr=263,rec=0]\r\n"},
        // No object announced: the password is the undecoded rest.
        {"68 0C 0C 68 53 01 B7 00 06 07 01 00 E9 C3 17 5A 40 16",
         "  << 012:  [1:PRM,SEND/CONFIRM  ,   ,FCV] [ZIVPASSWORD=183,cnt=0,cot=6(act),addr=263,rec=0] ** ** ** **\r\n"},
        // An identifier cut short: every octet of it is the rest.
        {"68 05 05 68 53 01 B7 01 06 00 16",
         "  << 005:  [1:PRM,SEND/CONFIRM  ,   ,FCV] ** ** **\r\n"},
        {"68 0C 0C 68 08 01 DF 01 07 07 01 02 02 00 00 00 FB 16",
         "  << 012:  [1:   ,RESPOND       ,   ,   ] [ZIVCONTRACT=223,cnt=1,cot=7(actcon),addr=263,rec=2]  PASSWORD(2)\r\n"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.frame);
        CZivBench bench;
        // The whole line is compared, including its end, so an extra octet anywhere in the trace
        // fails the test.
        EXPECT_EQ(bench.Trace(c.frame), c.text);
    }
}

}  // namespace
