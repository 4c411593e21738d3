/*
 * Checks the byte-level helpers for link frames: checksum, little-endian fields, and the two steps
 * by which a receiver learns a frame's length. FrameHeaderOctets says from the first octet how
 * much header follows, and FrameBodyOctets then says from that header how much is still to be
 * read. ValidateFrame judges the complete frame. The protocol number in the sizes selects between
 * FT1.2 framing and the 104 APDU form, and the link address width changes the FT1.2 lengths.
 */
#include "iec/IECFrameFormat.h"

#include "kit/CBuffer.h"
#include "tests/support/HexOctets.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

SIECFieldSizes Sizes(std::int32_t protocol, std::uint8_t linkOctets)
{
    SIECFieldSizes sizes;
    sizes.linkAddressOctets = linkOctets;
    sizes.protocol = protocol;
    return sizes;
}

} // namespace

TEST(IECFrameFormatTest, ChecksumIsTheSumModulo256)
{
    const std::vector<std::uint8_t> octets = OctetsOf("08 01 64 01 06 01 00 00 00 14");
    // The ten octets add up to 89 hex without overflow; the next case, FF + FF + 03 = 201 hex,
    // keeps only 01.
    EXPECT_EQ(ComputeChecksum(octets.data(), 10), 0x89);
    EXPECT_EQ(ComputeChecksum(OctetsOf("FF FF 03").data(), 3), 0x01);
    // A null pointer gives 0 even with a length of 5, so the octets are not touched.
    EXPECT_EQ(ComputeChecksum(nullptr, 5), 0);
    EXPECT_EQ(ComputeChecksum(octets.data(), 0), 0);
}

TEST(IECFrameFormatTest, LittleEndianFields)
{
    CBuffer buffer;
    EXPECT_EQ(AppendUIntLE(buffer, 0x030201, 3), S_OK);
    EXPECT_EQ(AppendUIntLE(buffer, 0xAABBCCDD, 4), S_OK);
    // Widths of 0 and 5 are refused, and the buffer text below shows that neither call appended
    // anything.
    EXPECT_EQ(AppendUIntLE(buffer, 7, 0), E_FAIL);
    EXPECT_EQ(AppendUIntLE(buffer, 7, 5), E_FAIL);
    EXPECT_EQ(HexOf(buffer), "01 02 03 DD CC BB AA");

    std::uint32_t value = 99;
    EXPECT_EQ(PeekUIntLE(buffer, 0, value, 3), S_OK);
    EXPECT_EQ(value, 0x030201u);
    EXPECT_EQ(PeekUIntLE(buffer, 3, value, 4), S_OK);
    EXPECT_EQ(value, 0xAABBCCDDu);
    // Set to 99 again so that the 0 found afterwards proves a failed read clears the output.
    value = 99;
    EXPECT_EQ(PeekUIntLE(buffer, 4, value, 4), E_FAIL);  // one past the end
    EXPECT_EQ(value, 0u);
    value = 99;
    // In 32 bits this offset plus 2 wraps round to 1, which would look like a position inside the
    // buffer, so the bounds check must not rely on that sum.
    EXPECT_EQ(PeekUIntLE(buffer, 0xFFFFFFFF, value, 2), E_FAIL);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(PeekUIntLE(buffer, 0, value, 0), E_FAIL);

    EXPECT_TRUE(FitsOctets(255, 1));
    EXPECT_FALSE(FitsOctets(256, 1));
    EXPECT_TRUE(FitsOctets(0xFFFF, 2));
    EXPECT_FALSE(FitsOctets(0x10000, 2));
    // Four octets hold any 32-bit value. Zero octets, below, hold only the value 0.
    EXPECT_TRUE(FitsOctets(0xFFFFFFFF, 4));
    EXPECT_TRUE(FitsOctets(0, 0));
    EXPECT_FALSE(FitsOctets(1, 0));
}

TEST(IECFrameFormatTest, HeadersAreJudgedBeforeTheBody)
{
    struct SRow {
        const char* what;
        SIECFieldSizes sizes;
        const char* header;       // the first octet and its header octets
        // Counted after the first octet: 3 for an FT1.2 variable frame, 1 for 104, 0 where the
        // first octet is the whole header, and -1 if it starts no frame.
        std::int32_t headerOctets; // FrameHeaderOctets of the first octet
        HRESULT result;
        // Octets still to come after the header. A fixed frame has control, n address octets,
        // checksum and end, so n = 2 gives 5. A variable frame has L plus checksum and end, so L =
        // 0A gives 12. A 104 frame has exactly L.
        std::uint32_t remaining;
    };
    const std::vector<SRow> rows = {
        {"FT1.2 fixed, n = 1", Sizes(101, 1), "10", 0, S_OK, 4},
        {"FT1.2 fixed, n = 2", Sizes(1003, 2), "10", 0, S_OK, 5},
        {"FT1.2 fixed, n = 0", Sizes(102, 0), "10", 0, S_OK, 3},
        {"FT1.2 variable", Sizes(101, 1), "68 0A 0A 68", 3, S_OK, 12},
        {"FT1.2 variable, shortest with n = 2", Sizes(101, 2), "68 03 03 68", 3, S_OK, 5},
        {"FT1.2 variable, L octets differ", Sizes(101, 1), "68 0A 0B 68", 3, E_FAIL, 0},
        {"FT1.2 variable, octet 3 not 68", Sizes(101, 1), "68 0A 0A 10", 3, E_FAIL, 0},
        {"FT1.2 variable, L below 1 + n", Sizes(101, 2), "68 02 02 68", 3, E_FAIL, 0},
        {"FT1.2 variable, L of 0", Sizes(101, 0), "68 00 00 68", 3, E_FAIL, 0},
        {"FT1.2 single E5", Sizes(1002, 1), "E5", 0, S_OK, 0},
        {"FT1.2 single A2", Sizes(1002, 1), "A2", 0, S_OK, 0},
        {"FT1.2 noise", Sizes(101, 1), "00", -1, E_FAIL, 0},
        {"104 APDU", Sizes(104, 0), "68 04", 1, S_OK, 4},
        {"104 longest APDU", Sizes(1005, 0), "68 FD", 1, S_OK, 253},
        {"104 L below 4", Sizes(104, 0), "68 03", 1, E_FAIL, 0},
        {"104 L of 2", Sizes(1005, 0), "68 02", 1, E_FAIL, 0},
        {"104: 10 starts no frame", Sizes(104, 0), "10", -1, E_FAIL, 0},
        {"104: E5 starts no frame", Sizes(104, 0), "E5", -1, E_FAIL, 0},
        {"104: A2 starts no frame", Sizes(1005, 0), "A2", -1, E_FAIL, 0},
        {"header of the wrong length", Sizes(101, 1), "68 0A", 3, E_FAIL, 0},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        const CBuffer header = BufferOf(row.header);
        EXPECT_EQ(FrameHeaderOctets(*header.At(0), row.sizes), row.headerOctets);
        // A failed call must overwrite this with 0. The single-character frames also give 0 but
        // with S_OK, so only the result tells a complete frame from a bad header.
        std::uint32_t remaining = 77;
        EXPECT_EQ(FrameBodyOctets(header, row.sizes, remaining), row.result);
        EXPECT_EQ(remaining, row.remaining);
    }
}

TEST(IECFrameFormatTest, ValidatesWellFormedFrames)
{
    struct SRow {
        SIECFieldSizes sizes;
        const char* octets;
    };
    // The checksum covers control, address and user data: in the first row 49 + 03 = 4C, in the
    // second 0B + 02 + 01 = 0E. The 104 rows have neither checksum nor end octet, only a length
    // that matches what follows, such as 0E for the 14 octets of the last row.
    const std::vector<SRow> rows = {
        {Sizes(101, 1), "10 49 03 4C 16"},
        {Sizes(101, 2), "10 0B 02 01 0E 16"},
        {Sizes(101, 0), "10 5B 5B 16"},
        {Sizes(101, 1), "68 0A 0A 68 08 01 64 01 06 01 00 00 00 14 89 16"},
        {Sizes(101, 1), "68 02 02 68 08 01 09 16"},  // no user data: L = 1 + n
        {Sizes(101, 1), "E5"},
        {Sizes(101, 1), "A2"},
        {Sizes(104, 0), "68 04 07 00 00 00"},
        {Sizes(104, 0), "68 04 01 00 0A 00"},
        {Sizes(104, 0), "68 04 58 02 0A 00"},
        {Sizes(1005, 0), "68 0E 58 02 0A 00 64 01 06 00 01 00 00 00 00 14"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.octets);
        EXPECT_EQ(ValidateFrame(BufferOf(row.octets), row.sizes), S_OK);
    }
}
