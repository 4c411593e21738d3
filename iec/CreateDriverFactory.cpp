/*
 * Creates the driver's objects: the globals for a host object, the factory that holds them and,
 * for a start, the protocol host. CreateProtocolHost reads the role and the field sizes from the
 * factory's settings and refuses impossible ones before it constructs anything, so a refusal has
 * no host to release. Both entry points that construct objects turn exceptions into null.
 */
#include "iec/CreateDriverFactory.h"

#include "iec/CIEC101Master.h"
#include "iec/CIEC101MasterBalanced.h"
#include "iec/CIEC101Slave.h"
#include "iec/CIEC101SlaveBalanced.h"
#include "iec/CIEC102.h"
#include "iec/CIEC102_ZIV.h"
#include "iec/CIEC104Master.h"
#include "iec/CIEC104Slave.h"
#include "iec/CIECFactory.h"
#include "iec/EIECProtocol.h"
#include "iec/SIECPropertyTable.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/ELogCategory.h"

#include <new>

CIOGlobals* CreateGlobals(IUnknown* hostObject)
{
    CIOGlobals* created = nullptr;
    if (Failed(CIOGlobals::Create(hostObject, &created)) || !created) return nullptr;
    if (!created->IsValid()) {
        // Create handed over a reference, so an unusable object must be released before null is
        // returned.
        created->Release();
        return nullptr;
    }
    return created;
}

void InitializeProtocolSettings()
{
    (void)SIECPropertyTable::Get();
}

CIOFactory* CreateDriverFactory(IUnknown* hostObject)
{
    try {
        // The factory takes its own reference; this one goes at the end of the scope, and with it
        // the globals when no factory could be made.
        auto globals = CIOGlobalsPtr::Attach(CreateGlobals(hostObject));
        if (!globals) return nullptr;
        // nothrow covers only the allocation; an exception from the constructor ends in the catch
        // below.
        return new (std::nothrow) CIECFactory(globals.Get());
    } catch (...) {
        return nullptr;
    }
}

namespace {

CIEC* NewHost(CIECFactory& factory, std::int32_t protocol)
{
    // There is no default case: a code outside the enumeration falls through to the null at the
    // end.
    switch (static_cast<EIECProtocol>(protocol)) {
    case EIECProtocol::Master101: return new (std::nothrow) CIEC101Master(factory);
    case EIECProtocol::Slave101: return new (std::nothrow) CIEC101Slave(factory);
    case EIECProtocol::Master101Balanced: return new (std::nothrow) CIEC101MasterBalanced(factory);
    case EIECProtocol::Slave101Balanced: return new (std::nothrow) CIEC101SlaveBalanced(factory);
    case EIECProtocol::Master104: return new (std::nothrow) CIEC104Master(factory);
    case EIECProtocol::Slave104: return new (std::nothrow) CIEC104Slave(factory);
    case EIECProtocol::Master102: return new (std::nothrow) CIEC102(factory);
    case EIECProtocol::Master102Ziv: return new (std::nothrow) CIEC102_ZIV(factory);
    }
    return nullptr;
}

} // namespace

CIEC* CreateProtocolHost(CIECFactory& factory, HRESULT* why)
{
    HRESULT ignored = S_OK;
    HRESULT& result = why ? *why : ignored;
    // Set in advance for the two exits that don't set it, a null host and a caught exception.
    // Refusals and success overwrite it.
    result = E_OUTOFMEMORY;
    try {
        CConfigData settings(factory, factory.GetSettingsHandle());
        const SIECPropertyTable& table = SIECPropertyTable::Get();
        // Kept as the signed stored code, because 1001 and 102 are told apart again when the host
        // is made.
        const auto protocol = static_cast<std::int32_t>(table.Protocol.GetNumber(settings));
        // A refusal is logged where the settings send the log, as a running host would.
        const auto openLog = [&] { CIOHost::ApplyLogSettingsOf(factory.GetGlobals(), settings); };
        // Checked before the cast to EIECProtocol in NewHost, so a null from there can be reported
        // as lack of memory.
        if (!CIEC::IsProtocolCode(protocol)) {
            openLog();
            // Printed unsigned, so a stored -1 shows as 4294967295.
            factory.Log(ELogCategory::Driver, "Protocol host not created: IEC.Protocol %u is not a protocol code\r\n",
                        static_cast<unsigned>(protocol));
            result = E_INVALIDARG;
            return nullptr;
        }
        // The 102 role with the meter extensions runs as 102.
        const SIECFieldSizes sizes = CIEC::ReadFieldSizes(settings, protocol == 1001 ? 102 : protocol);
        // For 1001 these sizes were read as for 102; every other role uses its own code.
        if (!CIEC::AreFieldSizesPossible(sizes)) {
            openLog();
            factory.Log(ELogCategory::Driver,
                        "Protocol host not created: impossible field sizes (IEC.Octets.SlaveAddress %u, "
                        "IEC.Octets.CommonAddress %d, IEC.Octets.INFOOBJ %u)\r\n",
                        static_cast<unsigned>(sizes.linkAddressOctets),
                        table.OctetsCommonAddress.GetNumber(settings),
                        static_cast<unsigned>(sizes.ioaOctets));
            result = E_INVALIDARG;
            return nullptr;
        }
        // Gets the unmapped code: 1001 takes its field sizes from 102 but still becomes a
        // CIEC102_ZIV.
        CIEC* host = NewHost(factory, protocol);
        if (!host) return nullptr;
        // Handed over before the caller sees the host, so it is in place before the host is used.
        host->SetStationMaker(factory.GetStationMaker());
        result = S_OK;
        return host;
    } catch (...) {
        return nullptr;
    }
}
