#include "kit/channels/CTcpSimulation.h"

#include "kit/CBuffer.h"
#include "platform/CRegistryStore.h"

#include <cstring>

namespace {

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
    std::memcpy(out, kFrameTag, kTagLength);
    PutLittleEndian32(out + kTagLength, length);
}

HRESULT CTcpSimulation::BuildConfigurationMessage(HVALUE configuration, CBuffer& out)
{
    out.Clear();
    if (!configuration) return S_FALSE;
    const std::uint32_t size = hvGetSerializedSize(configuration);
    if (size == 0) return S_FALSE;
    if (size > 0xFFFFFFFFu - kHeaderLength) return E_OUTOFMEMORY;

    std::uint8_t* header = nullptr;
    HRESULT hr = out.AppendSpace(static_cast<std::uint32_t>(kHeaderLength) + size, &header);
    if (Failed(hr) || !header) return E_OUTOFMEMORY;
    std::memcpy(header, kConfigurationTag, kTagLength);
    PutLittleEndian32(header + kTagLength, size);
    const std::uint32_t written = hvSerialize(configuration, header + kHeaderLength, size);
    if (written != size) {
        out.Clear();
        return E_FAIL;
    }
    return S_OK;
}
