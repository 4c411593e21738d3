/*
 * Registers a station function with its station and supplies the defaults that derived classes
 * override. Each default passes its offer on or does nothing, so a derived class implements only
 * what it handles.
 */
#include "iec/app/CTagPrimitive.h"

#include "iec/CIEC.h"
#include "iec/CIECFrameTrace.h"
#include "iec/CStation.h"

CTagPrimitive::CTagPrimitive(CStation& station) : CSafeHVALUE(station), m_station(station)
{
    m_station.AddPrimitive(this);
}

CTagPrimitive::~CTagPrimitive()
{
    // Uses the station reference, so the station must outlive its primitives.
    m_station.RemovePrimitive(this);
}

HRESULT CTagPrimitive::Read(HVALUE /*value*/, SIORequest* /*request*/)
{
    return kNotMine;
}

HRESULT CTagPrimitive::Write(HVALUE /*value*/, SIORequest* /*request*/)
{
    return kNotMine;
}

void CTagPrimitive::Start() {}

void CTagPrimitive::Stop() {}

void CTagPrimitive::OnStationActive() {}

HRESULT CTagPrimitive::OnIndication(const CIECFrame& /*frame*/, CData& /*item*/)
{
    return kNotMine;
}

void CTagPrimitive::Execute() {}

std::int32_t CTagPrimitive::OnReceive(CData& /*item*/)
{
    return 0;
}

std::string CTagPrimitive::CotText(std::uint8_t cause) const
{
    std::string text;
    FormatCauseOfTransmission(text, cause, m_station.GetHost().GetProtocol());
    return text;
}

TComPtr<IIECObjectIOBlob> CTagPrimitive::ObjectBlobOf(const SIORequest& request)
{
    TComPtr<IIECObjectIOBlob> blob;
    // A missing blob and one without the interface both give an empty pointer, so callers have a
    // single case to test. QueryInterface returns a counted reference, which the smart pointer
    // takes over.
    if (!request.m_parseBlob ||
        Failed(request.m_parseBlob->QueryInterface(IID_IIECObjectIOBlob, reinterpret_cast<void**>(blob.Put())))) {
        return {};
    }
    return blob;
}
