// The element codecs and the record address of the protocol variants.

#include "iec/CIEC101.h"
#include "iec/CIEC101ElementCodec.h"
#include "iec/CIEC102.h"
#include "iec/CIEC102ElementCodec.h"
#include "iec/CIEC102ZivElementCodec.h"
#include "iec/CIEC102_ZIV.h"

bool CIEC101::DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, std::int32_t elementIndex,
                            std::uint8_t parameter)
{
    // The codec is made for this one element and dropped afterwards, so whatever must last goes
    // into the item. Unlike the 102 codecs, it is also given the configuration.
    return CIEC101ElementCodec(*this, &GetConfig()).DecodeElement(code, reader, item, elementIndex, parameter);
}

bool CIEC101::EncodeElement(std::uint8_t code, CBuffer& out, CData& item, std::int32_t elementIndex,
                            std::uint8_t parameter)
{
    return CIEC101ElementCodec(*this, &GetConfig()).EncodeElement(code, out, item, elementIndex, parameter);
}

bool CIEC101::FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t address, std::string& text)
{
    return CIEC101ElementCodec(*this, &GetConfig()).FormatElement(code, reader, address, text);
}

// The shared codec reaches this through the host's virtual operation while it handles a data unit
// identifier.
bool CIEC102::ReadRecordAddress(CIECBufferReader& reader, SIECDataUnitId& id) const
{
    return CIEC102ElementCodec(*this).ReadRecordAddress(reader, id);
}

// Goes through the same codec class as ReadRecordAddress; reading and writing must agree on the
// layout, so change them together.
bool CIEC102::WriteRecordAddress(CBuffer& out, const SIECDataUnitId& id) const
{
    return CIEC102ElementCodec(*this).WriteRecordAddress(out, id);
}

bool CIEC102::DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, std::int32_t elementIndex,
                            std::uint8_t parameter)
{
    // This codec gets no configuration, only the host. CIEC102_ZIV also comes here for the codes
    // it does not handle itself.
    return CIEC102ElementCodec(*this).DecodeElement(code, reader, item, elementIndex, parameter);
}

bool CIEC102::EncodeElement(std::uint8_t code, CBuffer& out, CData& item, std::int32_t elementIndex,
                            std::uint8_t parameter)
{
    return CIEC102ElementCodec(*this).EncodeElement(code, out, item, elementIndex, parameter);
}

bool CIEC102::FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t address, std::string& text)
{
    return CIEC102ElementCodec(*this).FormatElement(code, reader, address, text);
}

// The meter's records (codes 13 to 22) and every 102 element.
bool CIEC102_ZIV::DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, std::int32_t elementIndex,
                                std::uint8_t parameter)
{
    // The call must name CIEC102: unqualified, it would dispatch back to this override and recurse
    // without end. By the range above, code 12 goes to the base class and code 13 to the meter's
    // codec.
    if (!CIEC102ZivElementCodec::IsZivCode(code)) return CIEC102::DecodeElement(code, reader, item, elementIndex, parameter);
    return CIEC102ZivElementCodec(*this).DecodeElement(code, reader, item, elementIndex, parameter);
}

bool CIEC102_ZIV::EncodeElement(std::uint8_t code, CBuffer& out, CData& item, std::int32_t elementIndex,
                                std::uint8_t parameter)
{
    // Uses the same test as DecodeElement. If the two differed, an element read by one codec would
    // be written by the other.
    if (!CIEC102ZivElementCodec::IsZivCode(code)) return CIEC102::EncodeElement(code, out, item, elementIndex, parameter);
    return CIEC102ZivElementCodec(*this).EncodeElement(code, out, item, elementIndex, parameter);
}

bool CIEC102_ZIV::FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t address, std::string& text)
{
    // The split has to match DecodeElement here as well, since both take the element's octets from
    // a reader and the log text should describe the element as it is decoded.
    if (!CIEC102ZivElementCodec::IsZivCode(code)) return CIEC102::FormatElement(code, reader, address, text);
    return CIEC102ZivElementCodec(*this).FormatElement(code, reader, address, text);
}
