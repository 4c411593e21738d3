// Placeholders of the element codecs and the 102 record address until the ASDU codec provides
// them: every call fails.
#include "iec/CIEC101.h"
#include "iec/CIEC102.h"
#include "iec/CIEC102_ZIV.h"

// The reader isn't touched, so its position is the same after the failure.
HRESULT CIEC101::DecodeElement(EIECElement, CIECBufferReader&, HVALUE, std::int32_t, std::uint8_t)
{
    return E_NOTIMPL;
}

// No octets are appended, so the buffer stays as the caller passed it.
HRESULT CIEC101::EncodeElement(EIECElement, CBuffer&, HVALUE, std::int32_t, std::uint8_t)
{
    return E_NOTIMPL;
}

HRESULT CIEC101::FormatElement(EIECElement, CIECBufferReader&, std::uint32_t, HVALUE)
{
    return E_NOTIMPL;
}

// Reports by bool, not HRESULT, and leaves the unit id unchanged.
bool CIEC102::ReadRecordAddress(CIECBufferReader&, SIECDataUnitId&) const
{
    return false;
}

bool CIEC102::WriteRecordAddress(CBuffer&, const SIECDataUnitId&) const
{
    return false;
}

// The parameter is EIECElement although the 102 codes have their own enumeration, and the numbers
// overlap: 5 is VTI there but CP56 in EIEC102Element.
HRESULT CIEC102::DecodeElement(EIECElement, CIECBufferReader&, HVALUE, std::int32_t, std::uint8_t)
{
    return E_NOTIMPL;
}

HRESULT CIEC102::EncodeElement(EIECElement, CBuffer&, HVALUE, std::int32_t, std::uint8_t)
{
    return E_NOTIMPL;
}

HRESULT CIEC102::FormatElement(EIECElement, CIECBufferReader&, std::uint32_t, HVALUE)
{
    return E_NOTIMPL;
}

// The same overlap holds for the meter codes: 14 is FBP in EIECElement and PASSWORD in
// EIECZivElement.
HRESULT CIEC102_ZIV::DecodeElement(EIECElement, CIECBufferReader&, HVALUE, std::int32_t, std::uint8_t)
{
    return E_NOTIMPL;
}

HRESULT CIEC102_ZIV::EncodeElement(EIECElement, CBuffer&, HVALUE, std::int32_t, std::uint8_t)
{
    return E_NOTIMPL;
}

HRESULT CIEC102_ZIV::FormatElement(EIECElement, CIECBufferReader&, std::uint32_t, HVALUE)
{
    return E_NOTIMPL;
}
