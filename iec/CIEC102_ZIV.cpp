#include "iec/CIEC102_ZIV.h"

#include "iec/IECTypeTables.h"
#include "iec/app/CSlave102_ZIV.h"
#include "kit/CBuffer.h"

#include <new>

namespace {

constexpr std::uint8_t kStartVariable = 0x68;
constexpr std::uint8_t kTypePassword = 183;

}  // namespace

CIEC102_ZIV::CIEC102_ZIV(CIOFactory& owner) : CIEC102(owner)
{
    FillIEC102ZivTypeTable(m_types);
}

CStation* CIEC102_ZIV::NewStationObject(const SStationDataFields& record)
{
    if (GetStationMaker()) return MakeStationOrLog(record);
    return new (std::nothrow) CSlave102_ZIV(*this, record);
}

void CIEC102_ZIV::MarkSecretOctets(CBuffer& frame) const
{
    const SIECFieldSizes& sizes = GetFieldSizes();
    // 68 L L 68, the control octet and the link address, then the ASDU.
    const std::uint32_t asdu = 5u + sizes.linkAddressOctets;
    if (frame.GetLength() <= asdu || *frame.At(0) != kStartVariable || *frame.At(asdu) != kTypePassword) return;
    const std::uint32_t commonAddress =
        sizes.commonAddressOctets < 0 ? sizes.linkAddressOctets : static_cast<std::uint32_t>(sizes.commonAddressOctets);
    // Type, VSQ, cause (and originator), common address, record address; no object address.
    const std::uint32_t password = asdu + 2u + sizes.cotOctets + commonAddress + 1u;
    // The checksum would give away the sum of the password octets.
    const std::uint32_t checksum = 4u + *frame.At(1);
    if (checksum >= password) frame.MarkSecret(password, checksum + 1 - password);
}

HRESULT CIEC102_ZIV::OnBeforeSend(CBuffer& frame)
{
    MarkSecretOctets(frame);
    return CIEC102::OnBeforeSend(frame);
}
