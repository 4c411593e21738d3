/*
 * Extends the 102 element codec with the meter's own records. Each entry point switches on the
 * element code and passes a meter code to the ziv function of that record family, which does the
 * actual reading, writing or printing. Codes without a case of their own go on to the 102 codec,
 * whose result is returned unchanged. The class adds no state of its own.
 */
#include "iec/CIEC102ZivElementCodec.h"

#include "iec/EIECZivElement.h"
#include "iec/ZivBlockRecords.h"
#include "iec/ZivEventRecord.h"
#include "iec/ZivInfoRecords.h"
#include "iec/ZivSettingsRecords.h"
#include "iec/ZivVtcdRecords.h"

namespace {

using E = EIECZivElement;

}  // namespace

CIEC102ZivElementCodec::CIEC102ZivElementCodec(const TIOApi<CIOGlobals>& owner) : CIEC102ElementCodec(owner) {}

// A plain range test: it holds only while ZIV204 stays the lowest and PARAMETERS the highest of
// the meter's codes, with no foreign code between them.
bool CIEC102ZivElementCodec::IsZivCode(std::uint8_t code)
{
    return code >= ElementCode(E::ZIV204) && code <= ElementCode(E::PARAMETERS);
}

bool CIEC102ZivElementCodec::DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, int index,
                                           std::uint8_t parameter)
{
    switch (code) {
    // This element has no octets: decoding, encoding and formatting succeed without touching
    // reader, item, buffer or text.
    case ElementCode(E::ZIV204): return true;
    // Password and contract are decoded and encoded by the same number functions; only their trace
    // functions differ.
    case ElementCode(E::PASSWORD):
    case ElementCode(E::CONTRACT): return ziv::DecodeNumber32(reader, item);
    case ElementCode(E::ZIV205): return ziv::DecodeZiv205(*this, reader, item);
    case ElementCode(E::ZIVCFG): return ziv::DecodeZivCfg(*this, reader, item);
    case ElementCode(E::BLOCK): return ziv::DecodeBlock(*this, reader, item);
    case ElementCode(E::EVENT): return ziv::DecodeEvent(*this, reader, item);
    case ElementCode(E::VTCD): return ziv::DecodeVtcd(*this, reader, item);
    case ElementCode(E::AJUSTES): return ziv::DecodeAjustes(reader, item);
    case ElementCode(E::PARAMETERS): return ziv::DecodeParameters(reader, item);
    // The class name in front makes this a direct call to the base version; a plain virtual call
    // would come back here without end. Index and parameter matter only on this path, as the meter
    // records ignore them.
    default: return CIEC102ElementCodec::DecodeElement(code, reader, item, index, parameter);
    }
}

bool CIEC102ZivElementCodec::EncodeElement(std::uint8_t code, CBuffer& buffer, CData& item, int index,
                                           std::uint8_t parameter)
{
    switch (code) {
    case ElementCode(E::ZIV204): return true;
    case ElementCode(E::PASSWORD):
    case ElementCode(E::CONTRACT): return ziv::EncodeNumber32(*this, buffer, item);
    case ElementCode(E::AJUSTES): return ziv::EncodeAjustes(buffer, item);
    case ElementCode(E::PARAMETERS): return ziv::EncodeParameters(*this, buffer, item);
    default:
        // The records the meter sends (15 to 19) are refused there like any unknown code.
        return CIEC102ElementCodec::EncodeElement(code, buffer, item, index, parameter);
    }
}

bool CIEC102ZivElementCodec::FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t ioa,
                                           std::string& text)
{
    switch (code) {
    case ElementCode(E::ZIV204): return true;
    case ElementCode(E::PASSWORD): return ziv::FormatPassword(reader, text);
    case ElementCode(E::CONTRACT): return ziv::FormatContract(reader, text);
    case ElementCode(E::ZIV205): return ziv::FormatZiv205(reader, text);
    case ElementCode(E::ZIVCFG): return ziv::FormatZivCfg(reader, text);
    // The block is the one meter record whose trace also receives the object address.
    case ElementCode(E::BLOCK): return ziv::FormatBlock(reader, ioa, text);
    case ElementCode(E::EVENT): return ziv::FormatEvent(reader, text);
    case ElementCode(E::VTCD): return ziv::FormatVtcd(reader, text);
    case ElementCode(E::AJUSTES): return ziv::FormatAjustes(reader, text);
    case ElementCode(E::PARAMETERS): return ziv::FormatParameters(reader, text);
    default: return CIEC102ElementCodec::FormatElement(code, reader, ioa, text);
    }
}
