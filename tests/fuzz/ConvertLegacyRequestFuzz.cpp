// Fuzz target of the converter of the older drvIO request layouts, ConvertLegacyRequest.
//
// The input is the front of an older record (shorter inputs are filled with zeros up to the largest
// layout). The target decides the layout itself from the rules in kit/SIORequest.h and hands the
// converter a copy of exactly that layout's size (32, 36 or 40 octets; 32 when the record is
// undecidable), at an odd or even address, so a read past the layout is a sanitizer finding.
// Properties: the result is S_OK exactly for a decidable record, and the copy then holds the fields
// of the layout, version 6, the block read mended, and zero everywhere else.
#include "kit/EIOOperation.h"
#include "kit/SIORequest.h"
#include "tests/fuzz/detail/FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using fuzz::Check;

constexpr std::size_t kSmallestLayout = sizeof(SIORequestLegacyPacked) - sizeof(HVALUE);  // 32
constexpr std::uint16_t kVersionWithErrorText = 2;

template <class T>
T At(const std::uint8_t* octets, std::size_t offset)
{
    T value;
    std::memcpy(&value, octets + offset, sizeof value);
    return value;
}

bool Zero(const std::uint8_t* octets, std::size_t first, std::size_t count)
{
    return std::all_of(octets + first, octets + first + count, [](std::uint8_t o) { return o == 0; });
}

enum class ELayout { Aligned, Packed, Undecidable };

ELayout DecideLayout(const std::uint8_t* record)
{
    if (At<std::uint16_t>(record, 2) & kIOOpMasked) return ELayout::Packed;
    if (Zero(record, 20, 4) && Zero(record, 24, 4) && Zero(record, 28, 2)) return ELayout::Aligned;
    if (Zero(record, 18, 4) && Zero(record, 22, 4) && Zero(record, 26, 2)) return ELayout::Packed;
    return ELayout::Undecidable;
}

std::size_t LayoutSize(ELayout layout, std::uint16_t version)
{
    const bool withErrorText = version == kVersionWithErrorText;
    switch (layout) {
    case ELayout::Aligned: return withErrorText ? 40 : 36;
    case ELayout::Packed: return withErrorText ? 36 : 32;
    case ELayout::Undecidable: break;
    }
    return kSmallestLayout;
}

void CheckCopy(const SIORequest& copy, const std::uint8_t* record, ELayout layout)
{
    const auto version = At<std::uint16_t>(record, 0);
    const auto operation = At<std::uint16_t>(record, 2);
    const bool packed = layout == ELayout::Packed;
    const bool withErrorText = version == kVersionWithErrorText;

    Check(copy.m_version == kIORequestConvertedVersion, "the copy carries version 6");
    std::uint16_t expectedOperation = operation;
    if (packed && operation == static_cast<std::uint16_t>(EIOOperation::ReadValue) && At<std::uint16_t>(record, 8) > 1) {
        expectedOperation = static_cast<std::uint16_t>(EIOOperation::ReadBlock);
    }
    Check(copy.m_operation == expectedOperation, "the operation is carried (a packed block ReadValue is a ReadBlock)");
    Check(copy.m_size == At<std::uint16_t>(record, 4) && copy.m_elementIndex == At<std::uint16_t>(record, 6) &&
              copy.m_blockSize == At<std::uint16_t>(record, 8),
          "size, element index and block size are carried");
    Check(copy.m_n1 == At<std::int16_t>(record, 10) && copy.m_n2 == At<std::int16_t>(record, 12) &&
              copy.m_n3 == At<std::uint16_t>(record, 14) && copy.m_n4 == At<std::uint16_t>(record, 16),
          "N1 to N4 are carried");
    const std::size_t masks = packed ? 18 : 20;
    const std::size_t extra = packed ? 26 : 28;
    const std::size_t value = packed ? 28 : 32;
    Check(copy.m_andMask == At<std::uint32_t>(record, masks) && copy.m_orMask == At<std::uint32_t>(record, masks + 4),
          "the masks are carried from their layout's offsets");
    Check(copy.m_extra[0] == record[extra] && copy.m_extra[1] == record[extra + 1], "the two octets are carried");
    Check(copy.m_value == At<HVALUE>(record, value), "the request value is carried");
    Check(copy.m_errorText == (withErrorText ? At<HVALUE>(record, value + 4) : HVALUE{0}),
          "the error text is carried from version 2 only");
    Check(copy.m_padding18 == 0 && copy.m_padding30 == 0 && copy.m_scanPeriod == 0 && copy.m_flags == 0 &&
              copy.m_parseBlob == nullptr && copy.m_deviceText == nullptr && copy.m_itemText == nullptr &&
              copy.m_reserved == 0,
          "every field an older record does not have is zero");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::uint8_t record[kIORequestLegacyMaxSize] = {};
    std::memcpy(record, data, std::min(size, sizeof record));
    const ELayout layout = DecideLayout(record);
    const std::size_t layoutSize = LayoutSize(layout, At<std::uint16_t>(record, 0));

    // The record at the end of an allocation of its layout's size, odd or even as the input says.
    const std::size_t shift = size % 2;
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[layoutSize + shift]);
    std::uint8_t* placed = buffer.get() + shift;
    std::memcpy(placed, record, layoutSize);

    SIORequest copy;
    std::memset(static_cast<void*>(&copy), 0xA5, sizeof copy);
    const HRESULT result = ConvertLegacyRequest(placed, &copy);
    if (layout == ELayout::Undecidable) {
        Check(result == E_FAIL, "an undecidable record gives E_FAIL");
    } else {
        Check(result == S_OK, "a decidable record converts");
        CheckCopy(copy, record, layout);
    }
    Check(ConvertLegacyRequest(nullptr, &copy) == E_POINTER && ConvertLegacyRequest(placed, nullptr) == E_POINTER,
          "null arguments give E_POINTER");
    return 0;
}
