/*
 * Makes the protocol host for the configured role, handing the failure code to the base class when
 * none results, and fills a configuration with serial defaults followed by the protocol table's
 * initial values.
 */
#include "iec/CIECFactory.h"

#include "iec/CreateDriverFactory.h"
#include "iec/SIECPropertyTable.h"
#include "kit/CConfigData.h"

CIECFactory::CIECFactory(CIOGlobals* globals) : CIOFactory(globals) {}

CIOHost* CIECFactory::CreateHost(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t)
{
    // Preset so that a null host is reported as out of memory unless CreateProtocolHost stores
    // another code.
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

