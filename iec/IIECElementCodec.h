#pragma once
// What differs between the ASDUs of the protocol variants: the record address that follows the
// common address (102 only), and the decoders, encoders and trace texts of the information
// elements. The ASDU operations and the frame trace reach the variant only through this.
//
// The element index is the element's position in its type's list (0 to 3), or -1 for a trailing
// element; the element parameter is the type's parameter for that position.

#include <cstdint>
#include <string>

class CBuffer;
class CData;
class CIECBufferReader;
struct SIECDataUnitId;

class IIECElementCodec {
public:
    // Reads what follows the common address of a received identifier; false when the data end first.
    virtual bool ReadRecordAddress(CIECBufferReader& reader, SIECDataUnitId& id) = 0;
    // Appends what follows the common address; false when the buffer cannot grow.
    virtual bool WriteRecordAddress(CBuffer& buffer, const SIECDataUnitId& id) = 0;
    // Reads one element into the item; false for an unknown code, short octets or a refused element.
    virtual bool DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, int index,
                               std::uint8_t parameter) = 0;
    // Appends one element of the item; false for an unknown code, a value it cannot carry, or a
    // buffer that cannot grow (octets it appended before failing stay: the caller cuts back).
    virtual bool EncodeElement(std::uint8_t code, CBuffer& buffer, CData& item, int index, std::uint8_t parameter) = 0;
    // Reads one element and appends its trace text; an unknown code appends nothing and fails, a
    // short element appends nothing (the reader is then at the end).
    virtual bool FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t ioa, std::string& text) = 0;

protected:
    ~IIECElementCodec() = default;
};
