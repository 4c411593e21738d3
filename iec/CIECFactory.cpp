#include "iec/CIECFactory.h"

#include "iec/CreateDriverFactory.h"
#include "iec/detail/HostSettings.h"
#include "kit/CConfigData.h"

using namespace iec_detail;

namespace {

// The initial values of an empty configuration, in the order they are written.
constexpr SNumberSetting kInitialValues[] = {
    {"IEC.Protocol", 101},
    {"IEC.Octets.SlaveAddress", 1},
    {"IEC.Octets.COT", 1},
    {"IEC.Octets.INFOOBJ", 2},
    {"IEC.SlavePollTime", 100},
    {"IEC.SlaveReactivate", 30},
    {"IEC.AppTimeout", 4},
    {"IEC.Interrogate.AutoRun", 1},
    {"IEC.Interrogate.Repeat", 1},
    {"IEC.Interrogate.PollTime", 60},
    {"IEC.ListenMode", 0},
};

} // namespace

CIECFactory::CIECFactory(CIOGlobals* globals) : CIOFactory(globals) {}

bool CIECFactory::CanAdvise(const SIORequest* /*request*/)
{
    return false;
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
    for (const SNumberSetting& setting : kInitialValues) config.SetNumber(setting.key, setting.defaultValue);
}

