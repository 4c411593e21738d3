#include "kit/SIORequest.h"

#include "kit/EIOOperation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

// One field to write into a raw record: offset, width in octets (1, 2 or 4), value (little-endian).
struct SPoke {
    std::size_t offset;
    std::size_t width;
    std::uint32_t value;
};

struct SLegacyCase {
    const char* name;
    std::size_t recordSize; // the exact size of the record the host passes
    std::vector<SPoke> pokes;
    HRESULT result;
    // The expected copy (checked only when result is S_OK).
    std::uint16_t operation;
    std::uint32_t andMask;
    std::uint32_t orMask;
    std::uint8_t extra0;
    std::uint8_t extra1;
    HVALUE value;
    HVALUE errorText;
};

// The common head of every older record: version, operation, size, element index, block size, N1..N4.
std::vector<SPoke> Head(std::uint16_t version, std::uint16_t operation, std::uint16_t blockSize,
                        std::initializer_list<SPoke> more)
{
    std::vector<SPoke> pokes = {{0, 2, version}, {2, 2, operation}, {4, 2, 1},       {6, 2, 0},     {8, 2, blockSize},
                                {10, 2, 0xFFFF}, {12, 2, 2},        {14, 2, 0x8003}, {16, 2, 1000}};
    pokes.insert(pokes.end(), more);
    return pokes;
}

constexpr std::uint16_t kReadValue = static_cast<std::uint16_t>(EIOOperation::ReadValue);
constexpr std::uint16_t kReadBlock = static_cast<std::uint16_t>(EIOOperation::ReadBlock);
constexpr std::uint16_t kWriteValue = static_cast<std::uint16_t>(EIOOperation::WriteValue);
constexpr std::uint16_t kMaskWrite = static_cast<std::uint16_t>(EIOOperation::MaskWriteValue);
constexpr std::uint16_t kMaskWriteElement = static_cast<std::uint16_t>(EIOOperation::MaskWriteBlockElement);
constexpr std::uint16_t kWriteBlock = static_cast<std::uint16_t>(EIOOperation::WriteBlock);

const SLegacyCase kCases[] = {
    // Aligned, version 1: masks and the two octets at 20..29 are zero, the request value at 32.
    {"v1_aligned_read", 36, Head(1, kReadValue, 1, {{32, 4, 0x00C0FFEE}}), S_OK, kReadValue, 0, 0, 0, 0, 0x00C0FFEE, 0},
    // Version 0 is read like version 1.
    {"v0_aligned_write", 36, Head(0, kWriteValue, 1, {{32, 4, 0x00000102}}), S_OK, kWriteValue, 0, 0, 0, 0, 0x102, 0},
    // Packed ReadValue with zero masks: the request value at 28 has a non-zero low octet, so the
    // aligned reading (octets 28 and 29) fails and the packed one (18..27 zero) holds.
    {"v1_packed_read_value_at_28", 32, Head(1, kReadValue, 1, {{28, 4, 0x00000055}}), S_OK, kReadValue, 0, 0, 0, 0,
     0x55, 0},
    // A packed ReadValue of a block becomes ReadBlock.
    {"v1_packed_read_of_block", 32, Head(1, kReadValue, 4, {{28, 4, 0x00000055}}), S_OK, kReadBlock, 0, 0, 0, 0, 0x55,
     0},
    // An aligned ReadValue of a block stays ReadValue.
    {"v1_aligned_read_of_block", 36, Head(1, kReadValue, 4, {{32, 4, 0x77}}), S_OK, kReadValue, 0, 0, 0, 0, 0x77, 0},
    // Octets at 28 and at 18 are both set: neither layout fits.
    {"v1_undecidable", 36, Head(1, kReadValue, 1, {{28, 1, 0x01}, {18, 1, 0x01}}), E_FAIL, 0, 0, 0, 0, 0, 0, 0},
    // Masked operations are always packed: masks at 18 and 22, the two octets at 26 and 27.
    {"v1_masked_packed", 32, Head(1, kMaskWrite, 1, {{18, 4, 0xFFFF00F0}, {22, 4, 0x00000005}, {26, 1, 0xAB},
                                                     {27, 1, 0xCD}, {28, 4, 0x00000900}}),
     S_OK, kMaskWrite, 0xFFFF00F0, 0x5, 0xAB, 0xCD, 0x900, 0},
    // Version 2 packed carries the error text at 32.
    {"v2_packed_error_text", 36, Head(2, kMaskWrite, 1, {{18, 4, 0x0F}, {28, 4, 0x31}, {32, 4, 0x32}}), S_OK,
     kMaskWrite, 0x0F, 0, 0, 0, 0x31, 0x32},
    // Version 2 aligned carries the error text at 36.
    {"v2_aligned_error_text", 40, Head(2, kWriteValue, 1, {{32, 4, 0x41}, {36, 4, 0x42}}), S_OK, kWriteValue, 0, 0, 0,
     0, 0x41, 0x42},
    // A masked operation is packed even when the record looks aligned: the value comes from 28, so
    // the handle at 32 is not read as the request value.
    {"v1_masked_looking_aligned_is_packed", 36, Head(1, kMaskWriteElement, 4, {{32, 4, 0x00000123}}), S_OK,
     kMaskWriteElement, 0, 0, 0, 0, 0, 0},
    // Only a packed ReadValue becomes a block read: WriteValue and WriteBlock keep their codes.
    {"v1_packed_write_of_block", 32, Head(1, kWriteValue, 4, {{28, 4, 0x00000055}}), S_OK, kWriteValue, 0, 0, 0, 0,
     0x55, 0},
    {"v1_packed_write_block", 32, Head(1, kWriteBlock, 4, {{28, 4, 0x00000055}}), S_OK, kWriteBlock, 0, 0, 0, 0, 0x55,
     0},
    // A request value whose second octet alone is set still rules out the aligned reading.
    {"v1_packed_value_octet_29", 32, Head(1, kReadValue, 1, {{28, 4, 0x00000100}}), S_OK, kReadValue, 0, 0, 0, 0,
     0x100, 0},
    // Octets at 20 belong to the AND mask in both packings: neither layout fits.
    {"v1_mask_octet_20_undecidable", 36, Head(1, kWriteValue, 1, {{20, 1, 0x01}}), E_FAIL, 0, 0, 0, 0, 0, 0, 0},
    // Octet 24 lies in the OR mask of both packings: neither layout fits.
    {"v0_or_mask_octet_24_undecidable", 32, Head(0, kWriteValue, 1, {{24, 1, 0x01}}), E_FAIL, 0, 0, 0, 0, 0, 0, 0},
    // Version 2 with a null error text: the copy has none either (drvIO makes one for the call).
    {"v2_aligned_null_error_text", 40, Head(2, kReadValue, 1, {{32, 4, 0x41}}), S_OK, kReadValue, 0, 0, 0, 0, 0x41,
     0},
    // Version 1 has no error text: whatever follows the record is not read (the record ends at 36).
    {"v1_aligned_no_error_text", 36, Head(1, kWriteValue, 1, {{32, 4, 0x41}}), S_OK, kWriteValue, 0, 0, 0, 0, 0x41, 0},
};

class ConvertLegacyRequestTest : public testing::TestWithParam<SLegacyCase> {};

TEST_P(ConvertLegacyRequestTest, BuildsTheCurrentLayoutFromRawOctets)
{
    const SLegacyCase& c = GetParam();
    // Exactly the host's record size on the heap, so that reading past it is caught by the sanitizer.
    auto record = std::make_unique<std::uint8_t[]>(c.recordSize);
    std::memset(record.get(), 0, c.recordSize);
    for (const SPoke& poke : c.pokes) {
        ASSERT_LE(poke.offset + poke.width, c.recordSize);
        for (std::size_t i = 0; i < poke.width; ++i) {
            record[poke.offset + i] = static_cast<std::uint8_t>(poke.value >> (8 * i));
        }
    }
    std::vector<std::uint8_t> before(record.get(), record.get() + c.recordSize);

    SIORequest copy;
    std::memset(static_cast<void*>(&copy), 0x5A, sizeof copy);
    ASSERT_EQ(ConvertLegacyRequest(record.get(), &copy), c.result);
    EXPECT_EQ(std::vector<std::uint8_t>(record.get(), record.get() + c.recordSize), before) << "the host's record is unchanged";
    if (c.result != S_OK) return;

    EXPECT_EQ(copy.m_version, kIORequestConvertedVersion);
    EXPECT_EQ(copy.m_operation, c.operation);
    EXPECT_EQ(copy.m_size, 1);
    EXPECT_EQ(copy.m_elementIndex, 0);
    EXPECT_EQ(copy.m_n1, -1);
    EXPECT_EQ(copy.m_n2, 2);
    EXPECT_EQ(copy.m_n3, 0x8003);
    EXPECT_EQ(copy.m_n4, 1000);
    EXPECT_EQ(copy.m_andMask, c.andMask);
    EXPECT_EQ(copy.m_orMask, c.orMask);
    EXPECT_EQ(copy.m_extra[0], c.extra0);
    EXPECT_EQ(copy.m_extra[1], c.extra1);
    EXPECT_EQ(copy.m_value, c.value);
    EXPECT_EQ(copy.m_errorText, c.errorText);
    // Everything after the error text is zero-filled.
    EXPECT_EQ(copy.m_scanPeriod, 0u);
    EXPECT_EQ(copy.m_flags, 0u);
    EXPECT_EQ(copy.m_parseBlob, nullptr);
    EXPECT_EQ(copy.m_deviceText, nullptr);
    EXPECT_EQ(copy.m_itemText, nullptr);
    EXPECT_EQ(copy.m_reserved, 0u);
    EXPECT_EQ(copy.m_padding18, 0);
    EXPECT_EQ(copy.m_padding30, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConvertLegacyRequestTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SLegacyCase>& row) { return std::string(row.param.name); });

TEST(ConvertLegacyRequest, NullArgumentsGiveEPointer)
{
    SIORequest copy{};
    std::uint8_t record[40] = {};
    EXPECT_EQ(ConvertLegacyRequest(nullptr, &copy), E_POINTER);
    EXPECT_EQ(ConvertLegacyRequest(record, nullptr), E_POINTER);
}

TEST(SIORequestLayout, OlderVersionsAreZeroToTwo)
{
    EXPECT_TRUE(IsLegacyRequest(0));
    EXPECT_TRUE(IsLegacyRequest(2));
    EXPECT_FALSE(IsLegacyRequest(3));
    EXPECT_FALSE(IsLegacyRequest(6));
}

} // namespace
