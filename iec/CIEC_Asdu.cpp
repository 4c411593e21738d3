// The protocol host's ASDU operations and frame log: the host's field sizes, type table and element
// codecs (its virtual operations, so a variant's own elements take part) on the shared codec.

#include "iec/CIEC.h"

#include "iec/CIECAsduCodec.h"
#include "iec/CIECBufferReader.h"
#include "iec/CIECFrameTrace.h"
#include "iec/CStation.h"
#include "iec/IIECElementCodec.h"
#include "iec/SIECDataUnitId.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/CBuffer.h"

namespace {

// The host's virtual element operations as the codec sees them.
class CHostElements final : public IIECElementCodec {
public:
    // Keeps only a reference, so the adapter must not outlive the host; here it is built for a
    // single call.
    explicit CHostElements(CIEC& host) : m_host(host) {}

    // Like the other overrides, passes its arguments and the result on unchanged, so a false from
    // the variant's codec reaches the shared codec as false.
    bool ReadRecordAddress(CIECBufferReader& reader, SIECDataUnitId& id) override
    {
        return m_host.ReadRecordAddress(reader, id);
    }
    bool WriteRecordAddress(CBuffer& buffer, const SIECDataUnitId& id) override
    {
        return m_host.WriteRecordAddress(buffer, id);
    }
    bool DecodeElement(std::uint8_t code, CIECBufferReader& reader, CData& item, int index,
                       std::uint8_t parameter) override
    {
        // Control comes full circle here: the host called the shared codec, which calls back
        // through this adapter into the host's virtual DecodeElement, where the variant picks its
        // own element codec.
        return m_host.DecodeElement(code, reader, item, index, parameter);
    }
    bool EncodeElement(std::uint8_t code, CBuffer& buffer, CData& item, int index, std::uint8_t parameter) override
    {
        return m_host.EncodeElement(code, buffer, item, index, parameter);
    }
    bool FormatElement(std::uint8_t code, CIECBufferReader& reader, std::uint32_t ioa, std::string& text) override
    {
        return m_host.FormatElement(code, reader, ioa, text);
    }

private:
    CIEC& m_host;
};

// One codec over the host for one call.
struct SHostCodec {
    // Field sizes and type table are fetched for each call, so the next call works with whatever
    // the host holds by then.
    explicit SHostCodec(CIEC& host) : elements(host), codec(host, host.GetFieldSizes(), host.GetTypeTable(), elements) {}
    // Must stay declared before codec: members are built in declaration order, and codec is handed
    // elements in its constructor.
    CHostElements elements;
    CIECAsduCodec codec;
};

}  // namespace

bool CIEC::ReadDataUnitId(CIECBufferReader& reader, SIECDataUnitId& id)
{
    // The temporary lives until the end of the full expression, so adapter and codec last through
    // the call. Nothing is carried over in them; progress between calls has to be in the reader,
    // the id or the queue.
    return SHostCodec(*this).codec.ReadDataUnitId(reader, id);
}

bool CIEC::ReadInfoElements(CIECBufferReader& reader, std::uint32_t typeId, CData& item)
{
    return SHostCodec(*this).codec.ReadInfoElements(reader, typeId, item);
}

bool CIEC::GatherData(CIECBufferReader& reader, std::uint32_t typeId, CDataQueue& queue)
{
    return SHostCodec(*this).codec.GatherData(reader, typeId, queue);
}

bool CIEC::DecodeAsdu(CIECBufferReader& reader, SIECDataUnitId& id, CDataQueue& queue)
{
    return SHostCodec(*this).codec.DecodeAsdu(reader, id, queue);
}

bool CIEC::App_AppendData(CBuffer& out, CDataQueue& queue) { return SHostCodec(*this).codec.App_AppendData(out, queue); }

bool CIEC::App_AppendASDU(CBuffer& out, const SIECDataUnitId& id)
{
    return SHostCodec(*this).codec.App_AppendASDU(out, id);
}

bool CIEC::App_AppendINFOOBJ(CBuffer& out, std::uint32_t ioa) { return SHostCodec(*this).codec.App_AppendINFOOBJ(out, ioa); }

bool CIEC::App_AppendINFOELEMENT(CBuffer& out, CData& item)
{
    return SHostCodec(*this).codec.App_AppendINFOELEMENT(out, item);
}

std::uint32_t CIEC::GetInfoObjectSize(CData& item) { return SHostCodec(*this).codec.GetInfoObjectSize(item); }

bool CIEC::MakeDataUnitId(SIECDataUnitId& id, const CStation& station, std::uint8_t cause, std::uint32_t typeId,
                          std::uint32_t count, std::uint8_t recordAddress)
{
    // The station contributes only its common address; the other fields come from the caller.
    return SHostCodec(*this).codec.MakeDataUnitId(id, station.GetCommonAddress(), cause, typeId, count, recordAddress);
}

void CIEC::TraceFrame(const CBuffer& frame, const char* prefix)
{
    // Tracing needs the element operations but not the codec, so the adapter is built alone. As a
    // named local it outlives the trace object that uses it.
    CHostElements elements(*this);
    // The last argument follows the configured link address size: 1 without a link address, 3 with
    // two octets.
    CIECFrameTrace(*this, GetFieldSizes(), GetTypeTable(), elements)
        .TraceFrame(frame, prefix, GetFieldSizes().linkAddressOctets + 1u);
}
