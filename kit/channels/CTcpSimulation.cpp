/*
 * Reads the machine-wide simulator redirect and builds the octets that announce settings and
 * frames to the simulator. Nothing here connects or sends: the caller gets a filled record, header
 * or buffer and passes it on itself, and no state is kept between calls. BuildConfigurationMessage
 * serialises whatever value it is given, so BlankSecrets has to run before it, and on a copy,
 * because it changes the value in place.
 */
#include "kit/channels/CTcpSimulation.h"

#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "kit/ReleaseHeldHVALUE.h"
#include "platform/CRegistryStore.h"

#include <cstring>

namespace {

// Shifting gives the same octet order on any host: 300 (0x12C) becomes 2C 01 00 00.
void PutLittleEndian32(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value & 0xFFu);
    out[1] = static_cast<std::uint8_t>((value >> 8) & 0xFFu);
    out[2] = static_cast<std::uint8_t>((value >> 16) & 0xFFu);
    out[3] = static_cast<std::uint8_t>((value >> 24) & 0xFFu);
}

}  // namespace

CTcpSimulation::SRedirect CTcpSimulation::ReadRedirect(const platform::CRegistryStore& store)
{
    SRedirect redirect;
    std::uint32_t enable = 0;
    if (!store.QueryDword(kRegistryKey, kValueEnable, enable) || enable == 0) return redirect;
    redirect.enabled = true;

    std::uint32_t port = 0;
    if (store.QueryDword(kRegistryKey, kValuePort, port)) {
        // The raw number is kept even when it is out of range: 70000 sets portInvalid and leaves
        // port at 0 and portGiven false.
        redirect.rawPort = port;
        if (port <= 0xFFFFu) {
            redirect.portGiven = true;
            redirect.port = static_cast<std::uint16_t>(port);
        } else {
            redirect.portInvalid = true;
        }
    }
    std::string address;
    if (store.QueryString(kRegistryKey, kValueAddress, address, kMaxAddressOctets) && !address.empty()) {
        redirect.addressGiven = true;
        redirect.address = address;
    }
    return redirect;
}

void CTcpSimulation::BuildFrameHeader(std::uint32_t length, std::uint8_t (&out)[kHeaderLength])
{
    // kTagLength leaves out the terminating zero of the tag, so the length follows directly at
    // offset 6.
    std::memcpy(out, kFrameTag, kTagLength);
    PutLittleEndian32(out + kTagLength, length);
}

bool CTcpSimulation::BlankSecrets(HVALUE configuration)
{
    if (!configuration || hvGetType(configuration) != MORVEL_TYPE_ARRAY_HVAL) return true;
    bool blanked = true;
    // With count 5 the loop takes the pairs 1, 2 and 3, 4; with count 4 the name at 3 has no value
    // and is passed over.
    const std::uint32_t count = hvGetCount(configuration);
    // Element 0 is the header; then name and value in turn.
    for (std::uint32_t index = 1; index + 1 < count; index += 2) {
        const char* name = nullptr;
        if (!hvGetAtSTR(configuration, index, &name) || !IsSecretSetting(name)) continue;
        HVALUE element{};
        if (!hvGetAtHVALUE(configuration, index + 1, &element) || !element) {
            // One failure makes the final result false, but the loop goes on so that the remaining
            // secrets are still blanked.
            blanked = false;
            continue;
        }
        ReleaseHeldHVALUE held(element);
        bool done = false;
        switch (hvGetType(element)) {
        case MORVEL_TYPE_I8: done = hvSetI8(element, 0); break;
        case MORVEL_TYPE_U8: done = hvSetU8(element, 0); break;
        case MORVEL_TYPE_I16: done = hvSetI16(element, 0); break;
        case MORVEL_TYPE_U16: done = hvSetU16(element, 0); break;
        case MORVEL_TYPE_I32: done = hvSetI32(element, 0); break;
        case MORVEL_TYPE_U32: done = hvSetU32(element, 0); break;
        case MORVEL_TYPE_R32: done = hvSetR32(element, 0.0F); break;
        case MORVEL_TYPE_R64: done = hvSetR64(element, 0.0); break;
        default: done = hvSetSTR(element, ""); break;
        }
        blanked = blanked && done;
    }
    return blanked;
}

HRESULT CTcpSimulation::BuildConfigurationMessage(HVALUE configuration, CBuffer& out)
{
    out.Clear();
    if (!configuration) return S_FALSE;
    const std::uint32_t size = hvGetSerializedSize(configuration);
    if (size == 0) return S_FALSE;
    // Keeps header and data within 32 bits: a size of 0xFFFFFFF6 plus 10 would wrap to 0.
    if (size > 0xFFFFFFFFu - kHeaderLength) return E_OUTOFMEMORY;

    std::uint8_t* header = nullptr;
    HRESULT hr = out.AppendSpace(static_cast<std::uint32_t>(kHeaderLength) + size, &header);
    if (Failed(hr) || !header) return E_OUTOFMEMORY;
    std::memcpy(header, kConfigurationTag, kTagLength);
    PutLittleEndian32(header + kTagLength, size);
    const std::uint32_t written = hvSerialize(configuration, header + kHeaderLength, size);
    // A short write would contradict the length already in the header, so nothing of the message
    // is kept.
    if (written != size) {
        out.Clear();
        return E_FAIL;
    }
    return S_OK;
}
