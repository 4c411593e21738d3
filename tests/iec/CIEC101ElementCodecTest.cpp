// The 101/104 element codecs: encoding edges (rounding, saturation, NaN, boolean states, time
// tags), the completion of CP24Time2a, and the trace text of every element code.

#include "tests/iec/IECCodecTestSupport.h"

#include "iec/EIECElement.h"
#include "iec/IECNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace iec_test;

namespace {

using E = EIECElement;

// Drives the 101/104 element codec one element at a time, with no ASDU around it, and compares
// octets, item fields and trace text with tables. A value goes into a fresh item and through
// EncodeElement into a buffer shown as hex; the other way, hex goes through a reader and
// DecodeElement into an item shown by Describe. An element's content is spread over the item's
// value, quality and flags. The bench and its settings last for one whole test, so rows that
// change a setting must reset it. The CP24 and CP56 tests freeze the clock before they decode.
class CIEC101ElementCodecTest : public ::testing::Test {
protected:
    // false gives the bench the 101/104 codecs, which the cast in Codec() relies on.
    CCodecBench m_bench{false};

    // A cast to a reference throws std::bad_cast if the bench holds another codec, so a wrong
    // setup stops the test instead of going on with a null pointer.
    CIEC101ElementCodec& Codec() { return dynamic_cast<CIEC101ElementCodec&>(m_bench.Elements()); }

    // Encodes one element of an item holding value (a double, or with asTime a timestamp).
    bool Encode(E code, double value, std::string& hex, int index = 0, std::uint32_t quality = 0, std::uint32_t flags = 0)
    {
        std::unique_ptr<CData> item(m_bench.NewItem(1, 1));
        hvSetR64(item->GetValue(), value);
        item->SetQuality(quality);
        item->SetFlags(flags);
        CBuffer out;
        const bool ok = Codec().EncodeElement(ElementCode(code), out, *item, index, 0);
        // The hex is handed back after a failure too, so callers look at the result first and
        // compare the text only when it is true.
        hex = ToHex(out);
        return ok;
    }
    // A failed decode gives the text "failed" in place of the item's fields, so one string
    // comparison in a table covers both outcomes.
    std::string Decode(E code, const char* octets, int index = 0, bool* ok = nullptr)
    {
        std::unique_ptr<CData> item(m_bench.NewItem(1, 1));
        CBuffer in;
        Fill(in, Hex(octets));
        CIECBufferReader reader(in);
        const bool result = Codec().DecodeElement(ElementCode(code), reader, *item, index, 0);
        if (ok) *ok = result;
        return result ? Describe(*item) : "failed";
    }
};

TEST_F(CIEC101ElementCodecTest, NumbersEncodeRoundedAndSaturated)
{
    struct SCase {
        E code;
        double value;
        bool ok;
        const char* hex;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NVA is scaled by 32768 and SVA by 10 before rounding: 0.5 gives 16384 (4000h), and 123.45
    // gives 1234.5, which rounds down to 1234 (04D2h). Results beyond 16 bits stop at the limits,
    // as 1.0 does at 32767. CP16Time2a takes seconds and sends milliseconds, but wraps instead of
    // saturating: 70000 - 65536 = 4464 (1170h). NaN has no octets in these three, so it fails, as
    // do states that do not fit their bits (-1 for SIQ, 4 for DIQ). Octets go out low first.
    const SCase cases[] = {
        {E::NVA, 1.0, true, "FF 7F"},
        {E::NVA, -1.0, true, "00 80"},
        {E::NVA, 0.5, true, "00 40"},
        {E::NVA, -0.00001, true, "00 00"},
        {E::NVA, 7.0, true, "FF 7F"},
        {E::NVA, nan, false, ""},
        {E::SVA, 123.45, true, "D2 04"},
        {E::SVA, 123.46, true, "D3 04"},
        {E::SVA, -0.05, true, "00 00"},
        {E::SVA, 4000.0, true, "FF 7F"},
        {E::SVA, -4000.0, true, "00 80"},
        {E::SVA, -3276.8, true, "00 80"},
        {E::SVA, nan, false, ""},
        {E::CP16Time2a, 1.5, true, "DC 05"},
        {E::CP16Time2a, 70.0, true, "70 11"}, // 70000 ms: the low 16 bits
        {E::CP16Time2a, nan, false, ""},
        {E::R32, 1.5, true, "00 00 C0 3F"},
        {E::BSI, 305419896.0, true, "78 56 34 12"},
        {E::SIQ, -1.0, false, ""},
        {E::DIQ, 4.0, false, ""},
        {E::DCO, 3.0, true, "03"},
        {E::QOI, 20.0, true, "14"},
    };
    for (const SCase& c : cases) {
        // The element code and value name the row in a failure message, since the loop uses one
        // EXPECT for all rows.
        SCOPED_TRACE(std::to_string(ElementCode(c.code)) + " " + std::to_string(c.value));
        std::string hex;
        EXPECT_EQ(Encode(c.code, c.value, hex), c.ok);
        // Rows that must fail carry an empty hex text that is not compared; only the result counts
        // for them.
        if (c.ok) {
            EXPECT_EQ(hex, c.hex);
        }
    }
}

TEST_F(CIEC101ElementCodecTest, RelayTimeOfAProtectionEventGoesOutAsZero)
{
    std::string hex;
    // Code and value are the same in both calls and only the element index differs. At index 1 the
    // time is replaced by zero; at index 0 the 2.0 seconds go out as 2000 ms (07D0h).
    ASSERT_TRUE(Encode(E::CP16Time2a, 2.0, hex, 1));
    EXPECT_EQ(hex, "00 00");
    ASSERT_TRUE(Encode(E::CP16Time2a, 2.0, hex, 0));
    EXPECT_EQ(hex, "D0 07");
}

TEST(RoundToNearestTest, HalvesRoundTowardZero)
{
    // The halves tell this function from std::round, which would give 13 and -13 for the first
    // two. The SVA row 123.45 in the encoding table relies on the same rule.
    const std::pair<double, double> cases[] = {{12.5, 12}, {-12.5, -12}, {12.6, 13}, {-12.6, -13}, {0, 0}, {0.4, 0}};
    for (const auto& [x, expected] : cases) EXPECT_EQ(RoundToNearest(x), expected) << x;
}

TEST_F(CIEC101ElementCodecTest, DoubleStatesFollowTheBooleanSettings)
{
    struct SCase {
        E code;
        const char* setting;
        const char* octets;
        const char* fields;
    };
    // With its setting on, a double state becomes a boolean: 2 reads as 1 and 1 reads as 0. States
    // 0 and 3 have no boolean, so the commands DCO and RCO fail, while SEP delivers a null value
    // and marks it in the flags (40000h). With the setting off the raw state stays. The other bits
    // go to the quality either way: 83h is state 3 with the select bit (80h), and 05h is state 1
    // with qualifier 1 (40000h).
    const SCase cases[] = {
        {E::DCO, nullptr, "83", "v=u32:3 q=80 f=0 hq=00"},
        {E::DCO, "IEC.UseBoolean.DCO", "83", "failed"},
        {E::DCO, "IEC.UseBoolean.DCO", "82", "v=u32:1 q=80 f=0 hq=00"},
        {E::RCO, "IEC.UseBoolean.RCO", "00", "failed"},
        {E::RCO, nullptr, "05", "v=u32:1 q=40000 f=0 hq=00"},
        {E::DIQ, "IEC.UseBoolean.DIQ", "01", "v=u32:0 q=0 f=0 hq=00"},
        {E::SEP, "IEC.UseBoolean.SEP", "03", "v=null q=0 f=40000 hq=00"},
        {E::SEP, nullptr, "0B", "v=u32:3 q=400 f=0 hq=00"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.octets) + (c.setting ? c.setting : ""));
        // All four settings are written for each row, so a setting switched on by an earlier row
        // cannot change this one.
        for (const char* key : {"IEC.UseBoolean.DCO", "IEC.UseBoolean.RCO", "IEC.UseBoolean.DIQ", "IEC.UseBoolean.SEP"}) {
            // The null test comes first because a std::string must not be compared with a null
            // pointer.
            m_bench.Settings().SetNumber(key, c.setting && std::string(key) == c.setting ? 1 : 0);
        }
        // Items here have no kind from a type table (hq is not set by the element alone).
        std::string fields = Decode(c.code, c.octets);
        // Six characters are " hq=" and its two digits. The text "failed" has no such part, and
        // replace would throw on the position find returns for it.
        if (fields != "failed") fields.replace(fields.find(" hq="), 6, " hq=00");
        EXPECT_EQ(fields, c.fields);
    }
    // The last row left every setting off, so DCO is switched on again for the way out. There 1
    // becomes state 2, and with the select bit 80h the octet is 82h; 0 becomes state 1.
    m_bench.Settings().SetNumber("IEC.UseBoolean.DCO", 1);
    std::string hex;
    ASSERT_TRUE(Encode(E::DCO, 1.0, hex, 0, IECQuality::kSE));
    EXPECT_EQ(hex, "82");
    ASSERT_TRUE(Encode(E::DCO, 0.0, hex));
    EXPECT_EQ(hex, "01");
}

TEST_F(CIEC101ElementCodecTest, QualityAndCounterElementsRoundTrip)
{
    // The patterns set nearly every bit their element holds, so a bit that is lost or moved on the
    // way shows up as another octet. BCR's A3h, for instance, is sequence number 3 with the carry
    // and invalid bits.
    const std::pair<E, const char*> cases[] = {
        {E::SIQ, "F1"}, {E::QDS, "F1"}, {E::QDP, "F8"}, {E::BCR, "05 00 00 00 A3"}, {E::VTI, "C1"},
        {E::SCO, "FD"}, {E::QOC, "FC"}, {E::QOS, "FF"}, {E::QPM, "FF"}, {E::COI, "FF"}, {E::SPE, "3F"},
        {E::OCI, "0F"}, {E::FBP, "AA 55"}, {E::SCD, "01 02 03 04"},
    };
    for (const auto& [code, octets] : cases) {
        SCOPED_TRACE(octets);
        // A fresh item for each code keeps quality and flags of the row before out of the octets
        // written here.
        std::unique_ptr<CData> item(m_bench.NewItem(1, 1));
        CBuffer in;
        Fill(in, Hex(octets));
        CIECBufferReader reader(in);
        ASSERT_TRUE(Codec().DecodeElement(ElementCode(code), reader, *item, 0, 0));
        CBuffer out;
        // The item is the only link between the two calls: whatever decoding does not store in
        // value, quality or flags is missing from the output.
        ASSERT_TRUE(Codec().EncodeElement(ElementCode(code), out, *item, 0, 0));
        EXPECT_EQ(ToHex(out), ToHex(in));
    }
}

TEST_F(CIEC101ElementCodecTest, CP24TimeTakesTheNearestHour)
{
    struct SCase {
        const char* now;      // local time of the clock, "hh:mm:ss"
        const char* octets;   // the received CP24Time2a
        const char* expected; // the completed time
    };
    // The tag holds only minute, second and millisecond, so the hour comes from the clock and may
    // move by one to keep the result within 30 minutes. At 10:50 minute 5 would be 45 minutes back
    // in the same hour, so it becomes 11:05. In "10 27 00" the first two octets are 2710h = 10000
    // ms, thus 10 seconds past the hour.
    const SCase cases[] = {
        {"10:05:00", "00 00 32", "2026-03-10 09:50:00.000"}, // 45 minutes ahead: the hour before
        {"10:05:00", "00 00 14", "2026-03-10 10:20:00.000"}, // within 30 minutes ahead
        {"10:59:50", "10 27 00", "2026-03-10 11:00:10.000"}, // just past the hour, received before it
        {"10:50:00", "00 00 05", "2026-03-10 11:05:00.000"},
        {"10:05:00", "00 00 01", "2026-03-10 10:01:00.000"},
        {"23:59:00", "00 00 02", "2026-03-11 00:02:00.000"}, // into the next day
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.now) + " " + c.octets);
        unsigned h = 0, m = 0, s = 0;
        std::sscanf(c.now, "%u:%u:%u", &h, &m, &s);
        // The clock is frozen inside the loop, so each row decodes at its own time of day and the
        // object is gone before the next row sets another.
        const CFrozenClock clock(LocalSeconds(2026, 3, 10, h, m, s));
        std::unique_ptr<CData> item(m_bench.NewItem(2, 1));
        CBuffer in;
        Fill(in, Hex(c.octets));
        CIECBufferReader reader(in);
        // Index 1 makes the element the item's time tag: the result is read from the timestamp and
        // not from the value.
        ASSERT_TRUE(Codec().DecodeElement(ElementCode(E::CP24Time2a), reader, *item, 1, 0));
        // The exact comparison also shows that no invalid-time flag is set beside this one.
        EXPECT_EQ(item->GetFlags(), IECFlags::kTimeFromFrame);
        EXPECT_EQ(TimeText(TimeOf(hvGetTimeStamp(item->GetValue()))), c.expected);
    }
}

TEST_F(CIEC101ElementCodecTest, CP56TimeYearsDayOfWeekAndInvalidTags)
{
    struct SCase {
        const char* octets;
        const char* expected; // "invalid" when the tag is marked invalid
    };
    // The year octet has two digits and the century changes at 70: 45h is 69 and gives 2069, 46h
    // is 70 and gives 1970. The last row has bit 7 of the minute octet set, which marks the tag
    // invalid.
    const SCase cases[] = {
        {"00 00 00 00 21 01 45", "2069-01-01 00:00:00.000"},
        {"00 00 00 00 21 01 46", "1970-01-01 00:00:00.000"}, // 00:00 CET is 1969 in UTC: no time
        {"00 00 00 0C 21 01 46", "1970-01-01 12:00:00.000"},
        {"00 00 80 0C 21 01 46", "invalid"},
    };
    const CFrozenClock clock(LocalSeconds(2026, 3, 10, 10, 5, 0));
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.octets);
        std::unique_ptr<CData> item(m_bench.NewItem(30, 1));
        CBuffer in;
        Fill(in, Hex(c.octets));
        CIECBufferReader reader(in);
        ASSERT_TRUE(Codec().DecodeElement(ElementCode(E::CP56Time2a), reader, *item, 1, 0));
        // The flag decides which check applies. A tag without it must be one that is expected to
        // be no time: either the row marked invalid or the 1970 midnight row, whose text is
        // matched by its start.
        if (item->GetFlags() & IECFlags::kTimeFromFrame) {
            EXPECT_EQ(TimeText(TimeOf(hvGetTimeStamp(item->GetValue()))), c.expected);
        } else {
            EXPECT_TRUE(std::string(c.expected) == "invalid" || std::string(c.expected).rfind("1970-01-01 00", 0) == 0);
            // A time before 1970 in UTC ends up with the same flag as a tag that the sender marked
            // invalid.
            EXPECT_EQ(item->GetFlags(), IECFlags::kTimeInvalid);
        }
    }
    // Encoding writes the day of week of the date: 2026-03-15 is a Sunday (7), 2026-03-16 a Monday (1).
    for (const auto& [day, octet] : {std::pair<unsigned, const char*>{15, "EF"}, {16, "30"}}) {
        std::unique_ptr<CData> item(m_bench.NewItem(30, 1));
        hvSetTimeStampR64(item->GetValue(), LocalSeconds(2026, 3, day, 12, 30, 15, 250));
        CBuffer out;
        ASSERT_TRUE(Codec().EncodeElement(ElementCode(E::CP56Time2a), out, *item, 1, 0));
        EXPECT_EQ(ToHex(out), std::string("92 3B 1E 0C ") + octet + " 03 1A");
    }
}

TEST_F(CIEC101ElementCodecTest, UnknownCodesFail)
{
    for (std::uint8_t code : {0, 28, 33, 38, 41, 255}) {
        std::unique_ptr<CData> item(m_bench.NewItem(1, 1));
        CBuffer in;
        // Seven zero octets are enough for a CP56Time2a, so a failure comes from the code and not
        // from input that is too short.
        Fill(in, Hex("00 00 00 00 00 00 00"));
        CIECBufferReader reader(in);
        // int{code} makes the message show a number; a uint8_t would be streamed as a character.
        EXPECT_FALSE(Codec().DecodeElement(code, reader, *item, 0, 0)) << int{code};
        CBuffer out;
        EXPECT_FALSE(Codec().EncodeElement(code, out, *item, 0, 0)) << int{code};
        std::string text;
        // An unknown code must leave the text untouched, or the trace would show half an element.
        EXPECT_FALSE(Codec().FormatElement(code, reader, 1, text)) << int{code};
        EXPECT_TRUE(text.empty());
    }
}

TEST_F(CIEC101ElementCodecTest, EveryElementHasItsTraceText)
{
    struct SCase {
        E code;
        const char* octets;
        const char* text;
    };
    // The trace shows the raw number on the line and not the scaled value: FB2Eh is -1234 for SVA,
    // although decoding would divide by 10. Time tags are also split into fields without being
    // turned into a time, so the 1970 midnight that decoding rejects is printed here with iv=0. In
    // 8Ah of the first CP56Time2a the top bit is su and the rest is hour 10; 4Ah is day of week 2
    // and day 10.
    const SCase rows[] = {
        {E::SIQ, "F1", " SIQ(spi=ON,bl=1,sb=1,nt=1,iv=1)"},
        {E::DIQ, "22", " DIQ(dpi=2,bl=0,sb=1,nt=0,iv=0)"},
        {E::QDS, "81", " QDS(ov=1,bl=0,sb=0,nt=0,iv=1)"},
        {E::QDP, "48", " QDP(ei=1,bl=0,sb=0,nt=1,iv=0)"},
        {E::VTI, "C1", " VTI(val=65, t=1)"},
        {E::NVA, "00 80", " NVA(-32768)"},
        {E::SVA, "2E FB", " SVA(-1234)"},
        {E::R32, "00 00 C0 3F", " IEEE(1.500000)"},
        {E::BCR, "FF FF FF FF A3", " BCR(cr=-1,sq=3,cy=1,ca=0,iv=1)"},
        {E::SEP, "FA", " SEP(es=2,ei=1,bl=1,sb=1,nt=1,iv=1)"},
        {E::SPE, "21", " SPE(gs=1,sl1=0,sl2=0,sl3=0,sie=0,srd=1)"},
        {E::OCI, "09", " OCI(gc=1,cl1=0,cl2=0,cl3=1)"},
        {E::BSI, "01 00 00 00", " BSI(0001h)"},
        {E::FBP, "AA 55", " FBP(55AA)"},
        {E::SCO, "81", " SCO(scs=1=ON,qu=0,se=1)"},
        {E::DCO, "0E", " DCO(dcs=2,qu=3,se=0)"},
        {E::RCO, "81", " RCO(rcs=1,qu=0,se=1)"},
        {E::CP56Time2a, "E8 03 94 8A 4A 03 1A", " CP56Time2a(2 10/03/2026 10:20:01.000, iv=1, su=1)"},
        {E::CP56Time2a, "00 00 00 00 21 01 46", " CP56Time2a(1 01/01/1970 00:00:00.000, iv=0, su=0)"},
        {E::CP24Time2a, "E8 03 94", " CP24Time2a(20:01.000, iv=1)"},
        {E::CP16Time2a, "E8 03", " CP16Time2a(1000)"},
        {E::COI, "81", " COI(coi=1,ini=1)"},
        {E::QOI, "14", " QOI(20)"},
        {E::QCC, "45", " QCC(rqt=5,frz=1)"},
        {E::QPM, "C1", " QPM(kpa=1,lpc=1,pop=1)"},
        {E::QPA, "03", " QPA(3)"},
        {E::QOC, "84", " QOC(qu=1, se=1)"},
        {E::QRP, "01", " QRP(1)"},
        {E::QOS, "85", " QOS(ql=5,se=1)"},
        {E::SCD, "0F 00 F0 00", " SCD(st=15,cd=240)"},
    };
    for (const SCase& c : rows) ExpectTraceText(Codec(), ElementCode(c.code), c.octets, c.text);
}

}  // namespace
