#include "iec/CIECFactory.h"

#include "iec/CreateDriverFactory.h"
#include "iec/EIECProtocol.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/IIECObjectIOBlob.h"
#include "kit/CConfigData.h"
#include "kit/IIOParseBlob.h"
#include "kit/TComPtr.h"

CIECFactory::CIECFactory(CIOGlobals* globals) : CIOFactory(globals) {}

bool CIECFactory::CanAdvise(const SIORequest* request)
{
    if (!request || !request->m_parseBlob) return false;
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    const auto protocol = static_cast<EIECProtocol>(table.Protocol.GetNumber(GetConfig()));
    if (protocol != EIECProtocol::Master101 && protocol != EIECProtocol::Master104 &&
        protocol != EIECProtocol::Master101Balanced) {
        return false;
    }
    if (!table.EnableCallbacks.IsSet(GetConfig())) return false;
    TComPtr<IIECObjectIOBlob> blob;
    return Succeeded(request->m_parseBlob->QueryInterface(IID_IIECObjectIOBlob, reinterpret_cast<void**>(blob.Put())));
}

CIOHost* CIECFactory::CreateHost(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t)
{
    HRESULT why = E_OUTOFMEMORY;
    CIEC* host = CreateProtocolHost(*this, &why);
    if (!host) SetCreateHostFailure(why);
    return host;
}

void CIECFactory::SetDefaults(CConfigData& config)
{
    config.SetString("IO.Type", "Serial");
    config.SetNumber("IO.Serial.Port", 1);
    config.SetNumber("IO.Serial.Baudrate", 9600);
    config.SetNumber("IO.Serial.DataBits", 8);
    config.SetNumber("IO.Serial.Parity", 0);
    config.SetNumber("IO.Serial.StopBits", 0);
    SIECPropertyTable::Get().WriteInitialValues(config);
}

CPropertyPage* CIECFactory::GetSetupPage(CConfigData& /*config*/, std::uint32_t /*index*/)
{
    return nullptr;
}
