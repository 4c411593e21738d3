/*
 * Turns a request record of versions 0 to 2 into the current layout, working from raw octets. The
 * fields before the masks are read first, then the operation and the zero octets decide between
 * the aligned and the packed layout, and only then are the layout-dependent fields read. The
 * version is not checked here, so the caller has to pass older records only.
 */
#include "kit/SIORequest.h"

#include "kit/EIOOperation.h"

#include <cstring>

namespace {

template <class T>
T ReadAt(const unsigned char* octets, std::size_t offset)
{
    // Copying octets avoids a misaligned load: the packed AND mask, for one, is a 32-bit field at
    // offset 18.
    T value;
    std::memcpy(&value, octets + offset, sizeof value);
    return value;
}

bool AllZero(const unsigned char* octets, std::size_t first, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (octets[first + i] != 0) return false;
    }
    return true;
}

} // namespace

HRESULT ConvertLegacyRequest(const void* record, SIORequest* copy)
{
    if (!record || !copy) return E_POINTER;
    const auto* octets = static_cast<const unsigned char*>(record);

    // The fields before the masks lie at the same offsets in both packings; they are read first and
    // on their own, so the layout decision reads nothing beyond the smallest record (32 octets).
    const auto version = ReadAt<std::uint16_t>(octets, offsetof(SIORequestLegacyPacked, m_version));
    const auto operation = ReadAt<std::uint16_t>(octets, offsetof(SIORequestLegacyPacked, m_operation));

    bool packed = false;
    // A masked operation carries data in its masks, so the zero tests below could not tell the
    // layouts apart.
    if (operation & kIOOpMasked) {
        packed = true;
    } else if (AllZero(octets, offsetof(SIORequestLegacyAligned, m_andMask), 4)
               && AllZero(octets, offsetof(SIORequestLegacyAligned, m_orMask), 4)
               && AllZero(octets, offsetof(SIORequestLegacyAligned, m_extra), 2)) {
        // This test comes first, so a record that fits both layouts counts as aligned. A packed
        // record with value handle 5 has octet 28 set to 5, fails here on the aligned m_extra, and
        // goes on to the packed test.
        packed = false;
    } else if (AllZero(octets, offsetof(SIORequestLegacyPacked, m_andMask), 4)
               && AllZero(octets, offsetof(SIORequestLegacyPacked, m_orMask), 4)
               && AllZero(octets, offsetof(SIORequestLegacyPacked, m_extra), 2)) {
        packed = true;
    } else {
        return E_FAIL;
    }

    SIORequest out;
    // Fields the older layouts lack stay zero: no kIORequestParsed flag, no parse blob and null
    // texts.
    std::memset(static_cast<void*>(&out), 0, sizeof out);
    out.m_version = kIORequestConvertedVersion;
    out.m_operation = operation;
    out.m_size = ReadAt<std::uint16_t>(octets, offsetof(SIORequestLegacyPacked, m_size));
    out.m_elementIndex = ReadAt<std::uint16_t>(octets, offsetof(SIORequestLegacyPacked, m_elementIndex));
    out.m_blockSize = ReadAt<std::uint16_t>(octets, offsetof(SIORequestLegacyPacked, m_blockSize));
    out.m_n1 = ReadAt<std::int16_t>(octets, offsetof(SIORequestLegacyPacked, m_n1));
    out.m_n2 = ReadAt<std::int16_t>(octets, offsetof(SIORequestLegacyPacked, m_n2));
    out.m_n3 = ReadAt<std::uint16_t>(octets, offsetof(SIORequestLegacyPacked, m_n3));
    out.m_n4 = ReadAt<std::uint16_t>(octets, offsetof(SIORequestLegacyPacked, m_n4));

    HVALUE errorText = 0;
    if (packed) {
        out.m_andMask = ReadAt<std::uint32_t>(octets, offsetof(SIORequestLegacyPacked, m_andMask));
        out.m_orMask = ReadAt<std::uint32_t>(octets, offsetof(SIORequestLegacyPacked, m_orMask));
        out.m_extra[0] = octets[offsetof(SIORequestLegacyPacked, m_extra)];
        out.m_extra[1] = octets[offsetof(SIORequestLegacyPacked, m_extra) + 1];
        // The handle is copied as a number; no reference is taken on it.
        out.m_value = ReadAt<HVALUE>(octets, offsetof(SIORequestLegacyPacked, m_value));
        // Versions 0 and 1 end before this field, so reading it for them would run past the
        // record.
        if (version == 2) errorText = ReadAt<HVALUE>(octets, offsetof(SIORequestLegacyPacked, m_errorText));
        // Hosts of the packed layout asked for a whole block with ReadValue.
        if (operation == static_cast<std::uint16_t>(EIOOperation::ReadValue) && out.m_blockSize > 1) {
            out.m_operation = static_cast<std::uint16_t>(EIOOperation::ReadBlock);
        }
    } else {
        // Masks and the two octets are zero here: that is how the aligned layout was recognised.
        out.m_value = ReadAt<HVALUE>(octets, offsetof(SIORequestLegacyAligned, m_value));
        if (version == 2) errorText = ReadAt<HVALUE>(octets, offsetof(SIORequestLegacyAligned, m_errorText));
    }
    if (errorText != 0) out.m_errorText = errorText;

    *copy = out;
    return S_OK;
}
