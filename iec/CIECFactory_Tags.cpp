// The driver factory's part in tag addresses: parsing them (CIECTagParser) and deciding which tags
// the host tag cache may serve by callbacks.
#include "iec/CIECFactory.h"

#include "iec/EIECProtocol.h"
#include "iec/SIECPropertyTable.h"
#include "iec/app/CIECTagParser.h"
#include "iec/app/IIECObjectIOBlob.h"
#include "kit/SIORequest.h"

// Reads the protocol and the switch from the settings on every call and caches nothing, so
// CanAdvise and ParseTagNumbers follow the settings as they are at that moment.
bool CIECFactory::ServesCallbacks()
{
    const SIECPropertyTable& table = SIECPropertyTable::Get();
    const CConfigData& settings = GetConfig();
    const auto protocol = static_cast<EIECProtocol>(table.Protocol.GetNumber(settings));
    const bool role = protocol == EIECProtocol::Master101 || protocol == EIECProtocol::Master104 ||
                      protocol == EIECProtocol::Master101Balanced;
    return role && table.EnableCallbacks.IsSet(settings);
}

bool CIECFactory::IsSecretRequest(const SIORequest& request)
{
    constexpr std::int16_t kTagMeterPassword = 1183;
    // The tag numbers are tested first, so the settings are looked up just for the password tag; a
    // negative N1 is not treated as secret.
    if (request.m_n1 < 0 || request.m_n2 != kTagMeterPassword) return false;
    const auto protocol = static_cast<EIECProtocol>(SIECPropertyTable::Get().Protocol.GetNumber(GetConfig()));
    return protocol == EIECProtocol::Master102Ziv;
}

bool CIECFactory::CanAdvise(const SIORequest* request)
{
    if (!request || !request->m_parseBlob || !ServesCallbacks()) return false;
    TComPtr<IIECObjectIOBlob> object;
    // Only the success of the query matters: the interface serves as a type mark and is not called
    // here.
    return Succeeded(request->m_parseBlob->QueryInterface(IID_IIECObjectIOBlob, reinterpret_cast<void**>(object.Put())));
}

HRESULT CIECFactory::ParseTagStrings(const char16_t* deviceText, const char16_t* itemText, SIOTagDescriptor* tag)
{
    return CIECTagParser::ParseStrings(deviceText, itemText, tag);
}

HRESULT CIECFactory::ParseTagNumbers(SIOTagDescriptor* tag)
{
    if (!tag) return E_POINTER;
    // A negative N1 is accepted as it is: the parser is not called and the descriptor stays
    // unchanged.
    if (tag->m_n1 < 0) return S_OK;
    return CIECTagParser::ParseNumbers(ServesCallbacks(), tag);
}
