/*
 * Checks the frame codec against octets written out by hand, in both directions. Table rows are
 * mounted and, where that succeeds, parsed back to the same fields; a second table holds damaged
 * octets that must be refused and leave the frame reset. The frames work from a field size
 * description passed by pointer, which must outlive them, and failures are read back from a
 * recording logger. The last test follows a queued 104 frame through its timers on a manual clock.
 */
#include "iec/CIECFrame.h"

#include "iec/CIEC104Frame.h"
#include "iec/IECFrameFormat.h"
#include "kit/CIOGlobals.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/HexOctets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sizes for FT1.2 frames, where only the length of the link address varies between rows. The other
// sizes keep their defaults.
SIECFieldSizes Ft12(std::uint8_t linkOctets)
{
    SIECFieldSizes sizes;
    sizes.linkAddressOctets = linkOctets;
    sizes.protocol = 101;
    return sizes;
}

// Sizes for 104: no link address, and an ASDU header with two octets of cause, two of common
// address and three of object address. kInterrogation below is laid out for these sizes.
SIECFieldSizes Apci()
{
    SIECFieldSizes sizes;
    sizes.linkAddressOctets = 0;
    sizes.cotOctets = 2;
    sizes.ioaOctets = 3;
    sizes.commonAddressOctets = 2;
    sizes.protocol = 104;
    return sizes;
}

// Builds the long user data of the limit rows. The octet text brings its own trailing space, so
// "00 " repeated 253 times is 759 characters, a length the mount test relies on to recognise that
// row.
std::string Repeat(const char* octet, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) text += octet;
    return text;
}

// The fields of a frame to mount, and what must come of it.
struct SMountRow {
    const char* what;
    SIECFieldSizes sizes;
    EIECFrameKind kind;
    std::uint8_t control;
    std::uint32_t address;
    std::string userData;
    EIECApciFormat format;
    std::uint16_t ns;
    std::uint16_t nr;
    const char* octets;   // null: the mount fails
    const char* logLine;  // the one DRIVER line a failure logs, or null for none
};

// Gives each test an owner whose globals log into a recording logger, so a test can read what the
// codec reported.
class CIECFrameTest : public testing::Test {
protected:
    CIECFrameTest()
        : m_logger(TComPtr<CRecordingLogger>::Attach(new CRecordingLogger)),
          m_globals(CIOGlobalsPtr::Attach(new CIOGlobals(nullptr, m_logger.Get()))), m_owner(m_globals.Get())
    {
    }

    // Keeps only the lines of the Driver category, in the order they were logged, so lines of
    // other categories cannot disturb the exact comparison.
    std::vector<std::string> DriverLines()
    {
        std::vector<std::string> lines;
        for (const auto& line : m_logger->Lines()) {
            if (line.category == ELogCategory::Driver) lines.push_back(line.text);
        }
        return lines;
    }

    // The order of these three members matters: they are initialised from top to bottom, and the
    // globals are built from the logger and the owner from the globals.
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    CSafeHVALUE m_owner;
};

// Ten octets: type, count, two of cause, two of common address, three of object address and the
// qualifier. It must stay above kMountRows, which copies it during static initialisation in order
// of definition.
const std::string kInterrogation = "64 01 06 00 01 00 00 00 00 14";

// The checksum is the sum of control, address and data modulo 256: 49 + 03 = 4C, and 73 + FF + FF
// + 01 = 272, which leaves 72. L counts the same octets, so 8 octets of data with one address
// octet give 1 + 1 + 8 = 0A, and 254 give 256, which no longer fits one octet. Sequence numbers
// are stored doubled, low octet first: 300 becomes 600, or 58 02. In 104, L is 4 plus the ASDU, so
// 250 octets give 254, one over the limit.
const std::vector<SMountRow> kMountRows = {
    {"fixed, n = 1", Ft12(1), EIECFrameKind::Fixed, 0x49, 3, "", EIECApciFormat::I, 0, 0, "10 49 03 4C 16", nullptr},
    {"fixed, n = 2", Ft12(2), EIECFrameKind::Fixed, 0x0B, 0x0102, "", EIECApciFormat::I, 0, 0, "10 0B 02 01 0E 16",
     nullptr},
    {"fixed, n = 0: no address written", Ft12(0), EIECFrameKind::Fixed, 0x5B, 7, "", EIECApciFormat::I, 0, 0,
     "10 5B 5B 16", nullptr},
    {"variable, n = 1", Ft12(1), EIECFrameKind::Variable, 0x08, 1, "64 01 06 01 00 00 00 14", EIECApciFormat::I, 0, 0,
     "68 0A 0A 68 08 01 64 01 06 01 00 00 00 14 89 16", nullptr},
    {"variable, n = 2, largest address", Ft12(2), EIECFrameKind::Variable, 0x73, 0xFFFF, "01", EIECApciFormat::I, 0,
     0, "68 04 04 68 73 FF FF 01 72 16", nullptr},
    {"variable, n = 0", Ft12(0), EIECFrameKind::Variable, 0x53, 0, "64 01 06 01 00 00 14", EIECApciFormat::I, 0, 0,
     "68 08 08 68 53 64 01 06 01 00 00 14 D3 16", nullptr},
    {"single E5", Ft12(1), EIECFrameKind::SingleE5, 0, 0, "", EIECApciFormat::I, 0, 0, "E5", nullptr},
    {"single A2", Ft12(2), EIECFrameKind::SingleA2, 0, 0, "", EIECApciFormat::I, 0, 0, "A2", nullptr},
    {"user data of 253 octets: the longest frame", Ft12(1), EIECFrameKind::Variable, 0x08, 1, Repeat("00 ", 253),
     EIECApciFormat::I, 0, 0, nullptr, nullptr},
    {"user data of 254 octets give L = 256", Ft12(1), EIECFrameKind::Variable, 0x08, 1, Repeat("00 ", 254),
     EIECApciFormat::I, 0, 0, nullptr, nullptr},
    {"address 300 does not fit one octet", Ft12(1), EIECFrameKind::Fixed, 0x49, 300, "", EIECApciFormat::I, 0, 0,
     nullptr, "Failed to mount IEC frame, link address 300 does not fit in 1 octet(s)\r\n"},
    {"address 65536 does not fit two octets", Ft12(2), EIECFrameKind::Variable, 0x08, 65536, "01", EIECApciFormat::I,
     0, 0, nullptr, "Failed to mount IEC frame, link address 65536 does not fit in 2 octet(s)\r\n"},
    {"I-frame N(S) 300, N(R) 5", Apci(), EIECFrameKind::Apci, 0, 0, kInterrogation, EIECApciFormat::I, 300, 5,
     "68 0E 58 02 0A 00 64 01 06 00 01 00 00 00 00 14", nullptr},
    {"I-frame without ASDU, largest numbers", Apci(), EIECFrameKind::Apci, 0, 0, "", EIECApciFormat::I, 0x7FFF,
     0x7FFF, "68 04 FE FF FE FF", nullptr},
    {"104 ignores the link address", Apci(), EIECFrameKind::Apci, 0x49, 300, "", EIECApciFormat::S, 0, 5,
     "68 04 01 00 0A 00", nullptr},
    {"STARTDT act", Apci(), EIECFrameKind::Apci, 0, 0, "", EIECApciFormat::StartDtAct, 0, 0, "68 04 07 00 00 00",
     nullptr},
    {"TESTFR con", Apci(), EIECFrameKind::Apci, 0, 0, "", EIECApciFormat::TestFrCon, 0, 0, "68 04 83 00 00 00",
     nullptr},
    {"ASDU of 250 octets", Apci(), EIECFrameKind::Apci, 0, 0, Repeat("00 ", 250), EIECApciFormat::I, 0, 0, nullptr,
     "Failed to mount IEC104 frame, data size (254) exceedes 253\r\n"},
    {"S-frame with data", Apci(), EIECFrameKind::Apci, 0, 0, "01 02 03", EIECApciFormat::S, 0, 0, nullptr,
     "Failed to mount IEC104 frame, SFrame cannot contain data (3 bytes)\r\n"},
    {"STARTDT act with data", Apci(), EIECFrameKind::Apci, 0, 0, "01 02 03", EIECApciFormat::StartDtAct, 0, 0,
     nullptr, "Failed to mount IEC104 frame, control frame cannot contain data (3 bytes)\r\n"},
    {"no such format", Apci(), EIECFrameKind::Apci, 0, 0, "", static_cast<EIECApciFormat>(0x05), 0, 0, nullptr,
     nullptr},
};

} // namespace

// Sets all fields of a row, mounts it and compares octets, result and log. Rows that mount are
// then parsed into a second frame, which must give the same fields back.
TEST_F(CIECFrameTest, MountsEachRowOrRefusesIt)
{
    for (const SMountRow& row : kMountRows) {
        SCOPED_TRACE(row.what);
        // The log is compared as a whole below, so lines of earlier rows have to go.
        m_logger->Clear();
        CIECFrame frame(m_owner, &row.sizes);
        frame.SetKind(row.kind);
        frame.SetControl(row.control);
        frame.SetLinkAddress(row.address);
        const CBuffer data = BufferOf(row.userData);
        frame.GetUserData().AppendBytes(data.GetData(), data.GetLength());
        frame.SetApciFormat(row.format);
        frame.SetSendSequence(row.ns);
        frame.SetReceiveSequence(row.nr);

        CBuffer out = BufferOf("AA BB");  // Mount starts from an empty buffer
        const HRESULT hr = frame.Mount(out);
        // The longest frame has no octet text although it mounts, so it is told apart from the
        // failing rows by its data: 253 octets at three characters each.
        const bool longest = row.userData.size() == 3 * 253;
        if (row.octets) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(HexOf(out), row.octets);
        } else if (longest) {
            EXPECT_EQ(hr, S_OK);
            // L is 1 + 1 + 253 = 255, the most one octet can hold. Start octets, both L octets,
            // checksum and stop octet add six, 261 in all.
            EXPECT_EQ(out.GetLength(), kMaxFrameOctets);
            EXPECT_EQ(*out.At(1), 255);
        } else {
            EXPECT_EQ(hr, E_FAIL);
            // A failed mount must not leave the earlier AA BB or a half-written frame in the
            // buffer, where a caller could send it.
            EXPECT_EQ(out.GetLength(), 0u);
        }
        const std::vector<std::string> lines = DriverLines();
        if (row.logLine) {
            EXPECT_EQ(lines, std::vector<std::string>{row.logLine});
        } else {
            // This covers the successful rows and also two silent failures: L = 256 and the
            // unknown format return E_FAIL without a log line.
            EXPECT_TRUE(lines.empty());
        }
        // A row that failed to mount has no octets to parse back.
        if (!row.octets && !longest) continue;

        // What mounts parses back to the same fields.
        CIECFrame parsed(m_owner, &row.sizes);
        ASSERT_EQ(parsed.Parse(out), S_OK);
        EXPECT_EQ(parsed.GetKind(), row.kind);
        EXPECT_EQ(HexOf(parsed.GetUserData()), HexOf(data));
        if (row.kind == EIECFrameKind::Apci) {
            EXPECT_EQ(parsed.GetApciFormat(), row.format);
            // Only I- and S-frames carry N(R), and only I-frames carry N(S). For the others the
            // parsed frame must report 0.
            EXPECT_EQ(parsed.GetReceiveSequence(), row.format == EIECApciFormat::I || row.format == EIECApciFormat::S
                                                       ? row.nr : 0);
            EXPECT_EQ(parsed.GetSendSequence(), row.format == EIECApciFormat::I ? row.ns : 0);
            EXPECT_FALSE(parsed.HasLinkAddress());
        } else if (row.kind == EIECFrameKind::Fixed || row.kind == EIECFrameKind::Variable) {
            EXPECT_EQ(parsed.GetControl(), row.control);
            EXPECT_EQ(parsed.HasLinkAddress(), row.sizes.linkAddressOctets != 0);
            // The row without link address sets 7 before mounting, but that octet is never
            // written, so parsing gives 0 and HasLinkAddress tells this apart from a real address
            // 0.
            EXPECT_EQ(parsed.GetLinkAddress(), row.sizes.linkAddressOctets != 0 ? row.address : 0u);
        }
    }
}

// L is 0D = 13: one control octet, two address octets and ten of data. The address is sent low
// octet first, so 01 02 reads as 0x0201. Control 08 has function 8 in its low four bits and the
// primary bit 0x40 clear.
TEST_F(CIECFrameTest, ParsesVariableFrameUserDataExactly)
{
    const SIECFieldSizes sizes = Ft12(2);
    CIECFrame frame(m_owner, &sizes);
    // C = 0x08, A = 0x0201, ten octets of ASDU
    const CBuffer octets = BufferOf("68 0D 0D 68 08 01 02 00 01 02 03 04 05 06 07 08 09 38 16");
    ASSERT_EQ(frame.Parse(octets), S_OK);
    EXPECT_EQ(frame.GetKind(), EIECFrameKind::Variable);
    EXPECT_EQ(frame.GetLinkAddress(), 0x0201u);
    EXPECT_TRUE(frame.HasLinkAddress());
    EXPECT_EQ(HexOf(frame.GetUserData()), "00 01 02 03 04 05 06 07 08 09");
    EXPECT_EQ(frame.GetFunction(), 8);
    EXPECT_FALSE(frame.IsPrimary());
}

// Parses damaged frames into a frame that already holds values. A refusal must clear them all, or
// a caller could take old fields for those of the refused frame.
TEST_F(CIECFrameTest, RefusedFrameLeavesTheFrameReset)
{
    struct SRow {
        const char* what;
        SIECFieldSizes sizes;
        const char* octets;
    };
    // Most rows are otherwise consistent, so that the named rule alone refuses them. With two
    // address octets L must be at least 3; the row with L = 2 has a matching checksum (08 + 01 =
    // 09) and the right total of 8 octets, so only the minimum stops it. In the same way, 68 02 07
    // 00 has L equal to its length minus 2 and is refused only for being too short.
    const std::vector<SRow> rows = {
        {"E5 followed by another octet", Ft12(1), "E5 00"},
        {"fixed frame one octet short", Ft12(1), "10 49 03 4C"},
        {"fixed frame, bad checksum", Ft12(1), "10 49 03 4D 16"},
        {"fixed frame, bad stop octet", Ft12(1), "10 49 03 4C 17"},
        {"variable frame, the L octets differ", Ft12(1), "68 0A 0B 68 08 01 64 01 06 01 00 00 00 14 89 16"},
        {"variable frame, octet 3 is not 68", Ft12(1), "68 0A 0A 69 08 01 64 01 06 01 00 00 00 14 89 16"},
        {"variable frame, L below 1 + n", Ft12(2), "68 02 02 68 08 01 09 16"},
        {"variable frame, length is not L + 6", Ft12(1), "68 0A 0A 68 08 01 64 01 06 01 00 00 00 14 16"},
        {"empty", Ft12(1), ""},
        {"unknown start octet", Ft12(1), "11"},
        {"104 S-frame with bit 0 of c3 set", Apci(), "68 04 01 00 0B 00"},
        {"104 U-frame with c4 = 1", Apci(), "68 04 07 00 00 01"},
        {"104 L is not the length minus 2", Apci(), "68 05 07 00 00 00"},
        {"104 S-frame with data", Apci(), "68 05 01 00 0A 00 00"},
        {"104 I-frame with bit 0 of c3 set", Apci(), "68 04 00 00 01 00"},
        {"104 control octet 03", Apci(), "68 04 03 00 00 00"},
        {"104 fixed frame", Apci(), "10 49 03 4C 16"},
        {"104 E5", Apci(), "E5"},
        {"104 too short", Apci(), "68 02 07 00"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        const CBuffer octets = BufferOf(row.octets);
        // The free function must refuse the same octets without a frame object, so both ways into
        // the check agree.
        EXPECT_EQ(ValidateFrame(octets, row.sizes), E_FAIL);
        CIECFrame frame(m_owner, &row.sizes);
        // Fills the frame with values that differ from the reset state. On a fresh frame the
        // checks below would pass even if Parse cleared nothing.
        frame.SetControl(0x53);
        frame.SetKind(EIECFrameKind::Variable);
        frame.SetLinkAddress(9);
        frame.GetUserData().AppendByte(1);
        EXPECT_EQ(frame.Parse(octets), E_FAIL);
        EXPECT_EQ(frame.GetControl(), 0);
        EXPECT_EQ(frame.GetKind(), EIECFrameKind::None);
        EXPECT_EQ(frame.GetLinkAddress(), 0u);
        EXPECT_FALSE(frame.HasLinkAddress());
        EXPECT_EQ(frame.GetUserData().GetLength(), 0u);
    }
}

// Checks the copy constructor and the assignment on the same source, then resets the source to
// show that the copy does not depend on it.
TEST_F(CIECFrameTest, CopiesAndResets)
{
    const SIECFieldSizes sizes = Ft12(1);
    CIECFrame frame(m_owner, &sizes);
    ASSERT_EQ(frame.Parse(BufferOf("68 0A 0A 68 08 01 64 01 06 01 00 00 00 14 89 16")), S_OK);

    const CIECFrame copy(frame);
    CIECFrame assigned(m_owner, &sizes);
    assigned = frame;
    for (const CIECFrame* other : std::vector<const CIECFrame*>{&copy, &assigned}) {
        EXPECT_EQ(other->GetControl(), 0x08);
        EXPECT_EQ(other->GetLinkAddress(), 1u);
        EXPECT_TRUE(other->HasLinkAddress());
        EXPECT_EQ(other->GetKind(), EIECFrameKind::Variable);
        EXPECT_EQ(HexOf(other->GetUserData()), "64 01 06 01 00 00 00 14");
        // Each copy must own its user data. With a shared buffer, resetting or refilling one frame
        // would change the other.
        EXPECT_NE(other->GetUserData().GetData(), frame.GetUserData().GetData());
    }

    frame.Reset();
    EXPECT_EQ(frame.GetKind(), EIECFrameKind::None);
    EXPECT_EQ(frame.GetUserData().GetLength(), 0u);
    // Reset also takes the user data back to the buffer's inline storage, but keeps the field
    // sizes, so the frame can be used again without setting them.
    EXPECT_TRUE(frame.GetUserData().IsInline());
    EXPECT_EQ(frame.GetFieldSizes(), &sizes);
    EXPECT_EQ(copy.GetUserData().GetLength(), 8u);
}

// Without sizes even E5 is refused, although that single octet has no field whose length depends
// on them. E_POINTER sets this case apart from the E_FAIL of a malformed frame.
TEST_F(CIECFrameTest, FrameWithoutFieldSizesRefusesToWork)
{
    CIECFrame frame(m_owner, nullptr);
    CBuffer out;
    EXPECT_EQ(frame.Mount(out), E_POINTER);
    EXPECT_EQ(frame.Parse(BufferOf("E5")), E_POINTER);
}

// A 104 frame is timed twice: the queue timer runs from construction until the frame is
// transmitted, then T1 takes over. Marking the frame as transmitted must stop the one and start
// the other.
TEST(CIEC104FrameTest, QueueTimerRunsUntilTransmitted)
{
    platform::CManualClock clock;
    // Has to be in place before the frame is constructed, because the queue timer starts there and
    // must read the manual clock. Being declared earlier, it also outlives the frame.
    platform::CScopedClock useClock(clock);
    const SIECFieldSizes sizes = Apci();
    CSafeHVALUE owner(static_cast<CIOGlobals*>(nullptr));
    CIEC104Frame frame(owner, &sizes, 15000);
    EXPECT_FALSE(frame.IsSent());
    // Stands for not yet sent. Real sequence numbers end at 0x7FFF, so it cannot be confused with
    // one.
    EXPECT_EQ(frame.GetSentSequence(), 0xFFFF);
    EXPECT_TRUE(frame.GetQueueTimer().IsRunning());
    EXPECT_FALSE(frame.GetT1Timer().IsRunning());
    clock.AdvanceMs(15000);
    // The clock has moved by exactly the 15000 ms limit, so reaching the limit already counts as
    // expired.
    EXPECT_TRUE(frame.GetQueueTimer().IsExpired());

    // The 10 is the octet count of kInterrogation and must follow it if that text changes. The
    // temporary buffer lives until the end of this statement, long enough for the copy.
    frame.GetUserData().AppendBytes(BufferOf(kInterrogation).GetData(), 10);
    frame.MarkTransmitted(300, 5, 15000);
    EXPECT_TRUE(frame.IsSent());
    EXPECT_EQ(frame.GetSentSequence(), 300);
    EXPECT_FALSE(frame.GetQueueTimer().IsRunning());
    EXPECT_TRUE(frame.GetT1Timer().IsRunning());
    CBuffer out;
    ASSERT_EQ(frame.Mount(out), S_OK);
    // The sequence numbers 300 and 5 were given only to MarkTransmitted, so it must also have put
    // them into the frame's fields. The kind and format were never set here: the frame mounts as
    // an I-frame by itself.
    EXPECT_EQ(HexOf(out), "68 0E 58 02 0A 00 64 01 06 00 01 00 00 00 00 14");
}
