// The 102 element codecs: counters, time tags, trace texts, and the elements a request never sends.

#include "tests/iec/IECCodecTestSupport.h"

#include "iec/EIECElement.h"

#include <gtest/gtest.h>

using namespace iec_test;

namespace {

using E = EIEC102Element;

// Checks the 102 element codec on single elements: octets are decoded into an item, compared field
// by field, and in the counter test encoded back from that same item. A counter's qualifier octet
// is split between quality and flags, so both must survive for the octets to return. The tests
// also cover times that do not exist, elements that refuse to be encoded, and the trace texts.
class CIEC102ElementCodecTest : public ::testing::Test {
protected:
    // true gives the bench the 102 codecs that the cast below expects.
    CCodecBench m_bench{true};
    CIEC102ElementCodec& Codec() { return dynamic_cast<CIEC102ElementCodec&>(m_bench.Elements()); }
};

TEST_F(CIEC102ElementCodecTest, CountersCarryTheirQualifier)
{
    struct SCase {
        E code;
        const char* octets;
        std::int32_t counter;
        std::uint32_t quality;
        std::uint32_t flags;
    };
    // The last octet holds the sequence number in bits 0-4 and cy, ca and iv in bits 5-7; the
    // number moves to bit 6 of the flags. 45h is thus ca with sequence 5. The three-octet counter
    // FF FF FF must be sign-extended to -1.
    const SCase cases[] = {
        {E::CR3, "FF FF FF 00", -1, 0, 0},
        {E::CR2, "00 80 FF", -32768, IECQuality::kIV | IECQuality::kCY | IECQuality::kCA, 0x1Fu << 6},
        {E::CR4, "78 56 34 12 45", 0x12345678, IECQuality::kCA, 5u << 6},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.octets);
        std::unique_ptr<CData> item(m_bench.NewItem(2, 1));
        hvSetArray(item->GetValue(), MORVEL_TYPE_I32, 0);
        CBuffer in;
        Fill(in, Hex(c.octets));
        CIECBufferReader reader(in);
        ASSERT_TRUE(Codec().DecodeElement(ElementCode(c.code), reader, *item, 0, 0));
        std::int32_t counter = 0;
        ASSERT_TRUE(hvGetI32(item->GetValue(), &counter));
        EXPECT_EQ(counter, c.counter);
        EXPECT_EQ(item->GetQuality(), c.quality);
        EXPECT_EQ(item->GetFlags(), c.flags);
        CBuffer out;
        ASSERT_TRUE(Codec().EncodeElement(ElementCode(c.code), out, *item, 0, 0));
        EXPECT_EQ(ToHex(out), ToHex(in));
    }
}

TEST_F(CIEC102ElementCodecTest, TimeTagsThatAreNoTimeFailTheElement)
{
    std::unique_ptr<CData> item(m_bench.NewItem(72, 0));
    CBuffer in;
    Fill(in, Hex("00 00 3C 0A 4A 03 1A")); // minute 60
    CIECBufferReader reader(in);
    EXPECT_FALSE(Codec().DecodeElement(ElementCode(E::CP56), reader, *item, 0, 0));
    bool logged = false;
    // The logged text keeps the impossible minute 60, so the line shows what was received.
    for (const auto& line : m_bench.DriverLines()) logged = logged || line.rfind("[HVALUE] hvXToTime(10/03/2026 10:60:00.000) failed", 0) == 0;
    EXPECT_TRUE(logged);
    // The 102 CP56 on its own.
    const std::uint8_t octets[7] = {0xFA, 0x14, 0x14, 0x0A, 0x4A, 0x03, 0x1A};
    TIME t{};
    ASSERT_TRUE(Codec().DecodeCP56(octets, t));
    EXPECT_EQ(TimeText(t), "2026-03-10 10:20:05.250");
}

TEST_F(CIEC102ElementCodecTest, SignatureAndInitialisationAreNeverSent)
{
    std::unique_ptr<CData> item(m_bench.NewItem(70, 0));
    // A readable value is set so that a missing number cannot be the cause of the failures.
    hvSetU8(item->GetValue(), 1);
    CBuffer out;
    EXPECT_FALSE(Codec().EncodeElement(ElementCode(E::SIGNATURE), out, *item, 0, 0));
    EXPECT_FALSE(Codec().EncodeElement(ElementCode(E::COI), out, *item, 0, 0));
    EXPECT_FALSE(Codec().EncodeElement(7, out, *item, 0, 0));
    // The three calls share one buffer, so this shows that none wrote an octet before failing.
    EXPECT_EQ(out.GetLength(), 0u);
}

TEST_F(CIEC102ElementCodecTest, EveryElementHasItsTraceText)
{
    struct SCase {
        E code;
        const char* octets;
        const char* text;
    };
    // CP40 packs its extra fields beside the time: D4h is minute 20 with tis and iv, and D3h is
    // month 3, eti 1 and pti 3. In PRODINFO 93h is month 3 in the low half and year 9 in the high
    // half.
    const SCase rows[] = {
        {E::CR2, "FE FF E3", "  CR2(cr2=-2,ca=1,cy=1,iv=1,seq=3)"},
        {E::CR3, "FF FF FF 00", "  CR3(cr3=-1,ca=0,cy=0,iv=0,seq=0)"},
        {E::CR4, "05 00 00 00 21", "  CR4(cr4=5,ca=0,cy=1,iv=0,seq=1)"},
        {E::CP40, "D4 8A 4A D3 1A", "  CP40(2 10/03/2026 10:20, iv=1,su=1,tis=1,eti=1,pti=3)"},
        {E::CP56, "FA 14 14 0A 4A 03 1A", "  CP56(2 10/03/2026 10:20:05.250, iv=0,su=0,tis=0,eti=0,pti=0)"},
        {E::PRODINFO, "93 05 78 56 34 12", "  PRODINFO(month=3,year=9,mcode=5,prodcode=305419896)"},
        {E::SPI, "03", "  SPI(spi=1)"},
        {E::SIGNATURE, "7F", "  SIGNATURE(sign=127)"},
        {E::COI, "82", "  COI(coi=2,ini=1)"},
        {E::ADDR, "09", "  ADDR(addr=9)"},
    };
    for (const SCase& c : rows) ExpectTraceText(Codec(), ElementCode(c.code), c.octets, c.text);
}

}  // namespace
