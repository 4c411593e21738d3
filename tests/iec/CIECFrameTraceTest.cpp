// The frame log: what one frame looks like in the log, for the FT1.2 roles, the 104 roles and the
// 102 host, through the recording logger.

#include "tests/iec/IECCodecTestSupport.h"

#include "iec/CIECFrameTrace.h"
#include "tests/iec/IECVectorRows.h"

#include <gtest/gtest.h>

using namespace iec_test;

namespace {

// Feeds hand-written frames through CIECFrameTrace and compares the logged text character by
// character. Trace builds a bench for one protocol number, fills a buffer from hex text, traces it
// and returns what the bench's logger collected, so a table row needs only a protocol, the octets
// and the expected text. A second table calls FormatCauseOfTransmission directly. The expected
// strings pin the log format itself, so a change of spacing, padding or line ends shows up here.
const std::string kSeparator = "\r\n-----------------------------------------------------------------------\r\n";

std::string Trace(std::int32_t protocol, const char* octets, const char* prefix = "  >> ", std::uint8_t linkOctets = 1)
{
    SIECFieldSizes sizes;
    sizes.linkAddressOctets = linkOctets;
    // 104 and 1005 get the wide layout of 2 cause, 2 common address and 3 object address octets;
    // other protocols get 1, 1 and 2. In the wide layout 0A 0B 0C reads low octet first as
    // 0x0C0B0A, address 789258.
    sizes.cotOctets = protocol == 104 || protocol == 1005 ? 2 : 1;
    sizes.commonAddressOctets = protocol == 104 || protocol == 1005 ? 2 : 1;
    sizes.ioaOctets = protocol == 104 || protocol == 1005 ? 3 : 2;
    sizes.protocol = protocol;
    CCodecBench bench(protocol == 102 || protocol == 1001, sizes);
    CBuffer frame;
    Fill(frame, Hex(octets));
    // The last argument is one more than the link address width: 2 by default, 1 when the frame
    // has no link address.
    CIECFrameTrace(bench.Owner(), bench.Sizes(), bench.Table(), bench.Elements())
        .TraceFrame(frame, prefix, linkOctets + 1u);
    for (const auto& line : bench.Logger().Lines()) EXPECT_EQ(line.category, ELogCategory::Frames) << line.text;
    return bench.FrameText();
}

TEST(CIECFrameTraceTest, FramesAsTheLogShowsThem)
{
    struct SCase {
        std::int32_t protocol;
        const char* octets;
        std::string text;
    };
    // Control octet 7B is PRM (40), FCB (20), FCV (10) and function 0B, hence REQUEST_CLASS2. 1003
    // has an extra DIR column, blank while bit 80 is clear. In the I-frame, 58 02 is 0x0258 = 600,
    // and dropping the lowest bit gives N(S) 300.
    const SCase cases[] = {
        {101, "10 7B 03 7E 16", "  >> FIX:  [3:PRM,REQUEST_CLASS2,FCB,FCV]\r\n"},
        {1003, "10 7B 03 7E 16", "  >> FIX:  [3:   ,PRM,REQUEST_CLASS2,FCB,FCV]\r\n"},
        {1003, "10 80 03 83 16", "  >> FIX:  [3:DIR,   ,CONFIRM_ACK   ,   ,   ]" + kSeparator},
        {101, "10 0B 03 0E 16", "  >> FIX:  [3:   ,RESPOND_STATUS,   ,   ]\r\n"},
        {101, "10 4F 03 52 16", "  >> FIX:  [3:PRM,?function?,   ,   ]\r\n"},
        {101, "E5", "  >> CC1\r\n"},
        {1003, "E5", "  >> CC1" + kSeparator},
        {101, "A2", "  >> CC2\r\n"},
        {101, "99 01", "  >> ??? unknown packet format"},
        // Two single points with SQ clear, then the checksum and end octet, which are not dumped.
        {101, "68 0C 0C 68 08 07 01 02 03 07 64 00 01 65 00 00 DE 16",
         "  >> 012:  [7:   ,RESPOND       ,   ,   ] [M_SP_NA_1=1,cnt=2,cot=3(spont),addr=7] ADDR=100"
         " SIQ(spi=ON,bl=0,sb=0,nt=0,iv=0) ADDR=101 SIQ(spi=OFF,bl=0,sb=0,nt=0,iv=0)\r\n"},
        {101, "68 09 09 68 53 01 64 01 06 01 00 00 14 89 16",
         "  >> 009:  [1:PRM,SEND/CONFIRM  ,   ,FCV] [C_IC_NA_1=100,cnt=1,cot=6(act),addr=1] ADDR=0 QOI(20)\r\n"},
        // An octet after the last object is dumped, the checksum is not.
        {101, "68 0C 0C 68 08 07 0B 01 03 07 05 00 2E FB 00 AB CC 16",
         "  >> 012:  [7:   ,RESPOND       ,   ,   ] [M_ME_NB_1=11,cnt=1,cot=3(spont),addr=7] ADDR=5 SVA(-1234)"
         " QDS(ov=0,bl=0,sb=0,nt=0,iv=0) AB\r\n"},
        {104, "68 04 07 00 00 00", "  >> STARTDT ACT"},
        {104, "68 04 43 00 00 00", "  >> TESTDT ACT"},
        {104, "68 04 01 00 0A 00", "  >> SFRAME (RSeq=5)"},
        // I-frame N(S) 300 N(R) 5; the octets after the object are dumped to the last one.
        {104, "68 14 58 02 0A 00 0D 81 14 00 07 00 0A 0B 0C 00 00 C0 3F 00 EE FF",
         "  >> IFRAME[20] (SSeq=300,RSeq=5) [M_ME_NC_1=13,SEQ,cnt=1,cot=20(inrogen),addr=7] ADDR=789258"
         " IEEE(1.500000) QDS(ov=0,bl=0,sb=0,nt=0,iv=0) EE FF"},
        // Too short for an identifier: the octets alone.
        {104, "68 06 00 00 00 00 0D 81", "  >> IFRAME[6] (SSeq=0,RSeq=0) 0D 81"},
        // An undefined type: an empty name and every octet after the identifier.
        {104, "68 0C 00 00 00 00 16 01 03 00 07 00 01 02", "  >> IFRAME[12] (SSeq=0,RSeq=0) [=22,cnt=1,cot=3(spont),addr=7] 01 02"},
        {102, "68 14 14 68 08 01 02 01 05 01 0B 01 00 05 00 00 00 21 " IEC_CP40 " 00 CC 16",
         "  >> 020:  [1:   ,RESPOND       ,   ,   ] [M_IT_TA_2=2,cnt=1,cot=5(requested),addr=1,rec=11] ADDR=1"
         "  CR4(cr4=5,ca=0,cy=1,iv=0,seq=1)  CP40(2 10/03/2026 10:20, iv=0,su=0,tis=0,eti=0,pti=0) 00\r\n"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.octets);
        EXPECT_EQ(Trace(c.protocol, c.octets), c.text);
    }
}

TEST(CIECFrameTraceTest, CausesOfTransmission)
{
    struct SCase {
        std::uint8_t cot;
        std::int32_t protocol;
        const char* text;
    };
    // The printed number is the whole octet, flags included: 0x47 is 0x40 (negative) plus 7 and
    // shows as 71. Cause 5 reads differently for 1001 and 104, so the wording depends on the
    // protocol.
    const SCase cases[] = {
        {0x47, 101, "71(negative actcon)"}, {0x86, 101, "134(test act)"}, {42, 101, "42(unknown)"},
        {53, 102, "53(no_activados)"},      {5, 1001, "5(requested)"},    {5, 104, "5(req)"},
        {21, 104, "21(inro1)"},             {36, 104, "36(inro16)"},      {41, 104, "41(reqco4)"},
        {0xC0 | 47, 1005, "239(test negative unkobjaddr)"},
    };
    for (const SCase& c : cases) {
        // Starts non-empty to prove that the old text is replaced, not appended to.
        std::string text = "stale";
        FormatCauseOfTransmission(text, c.cot, c.protocol);
        EXPECT_EQ(text, c.text);
    }
}

TEST(CIECFrameTraceTest, WithoutLinkAddressTheAddressIsZero)
{
    // With no address octet the checksum 49 equals the control octet, and the log still fills the
    // address place with 0.
    EXPECT_EQ(Trace(101, "10 49 49 16", "  << ", 0), "  << FIX:  [0:PRM,REQUEST_STATUS,   ,   ]\r\n");
}

}  // namespace
