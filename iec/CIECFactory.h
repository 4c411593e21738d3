#pragma once
// The driver instance of this driver: a CIOFactory that creates the protocol host of the role
// that "IEC.Protocol" names at every drvStartComm, fills an empty configuration with the defaults,
// and (with the tag layer and the setup) parses tag addresses, decides which tags may be served by
// host-cache callbacks and gives the setup its protocol page.
//
// A factory made by a test may carry a station maker, which every host it creates uses in place
// of the roles' station classes (empty in the driver).

#include "iec/CIEC.h"
#include "kit/CIOFactory.h"

class CIECFactory : public CIOFactory {
public:
    explicit CIECFactory(CIOGlobals* globals);

    // True only in the roles 101, 104 and 1003 with "IEC.EnableCallbacks" set, for a tag whose parse
    // blob names an information object (IIECObjectIOBlob): commands and settings are never served
    // by callbacks (iec/CIECFactory_Tags.cpp).
    bool CanAdvise(const SIORequest* request) override;
    // Role 1001: a write of the meter password (N2 = 1183).
    bool IsSecretRequest(const SIORequest& request) override;
    // The host of the configured role (CreateProtocolHost); the four numbers are not used. Null
    // tells the instance why (E_INVALIDARG for a setting that names no role or impossible field
    // sizes, E_OUTOFMEMORY).
    CIOHost* CreateHost(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override;
    // "IO.Type" = "Serial", the serial settings, then the initial values of the eleven protocol
    // settings.
    void SetDefaults(CConfigData& config) override;
    // Index 0: the protocol page (CIECPage) over config, made by the setup user interface, which
    // installs its maker when it is linked in; any other index, or no maker: null.
    CPropertyPage* GetSetupPage(CConfigData& config, std::uint32_t index) override;
    using FnMakeSetupPage = CPropertyPage* (*)(CIECFactory& factory, CConfigData& config);
    static void SetSetupPageMaker(FnMakeSetupPage maker);
    // Tag addresses from texts and from numbers (CIECTagParser; iec/CIECFactory_Tags.cpp).
    HRESULT ParseTagStrings(const char16_t* deviceText, const char16_t* itemText, SIOTagDescriptor* tag) override;
    HRESULT ParseTagNumbers(SIOTagDescriptor* tag) override;
    // The factory's settings choose a role that serves callbacks (101, 104, 1003) and enable them.
    bool ServesCallbacks();

    void SetStationMaker(CIEC::StationMaker maker) { m_stationMaker = std::move(maker); }
    const CIEC::StationMaker& GetStationMaker() const { return m_stationMaker; }

protected:
    ~CIECFactory() override = default;

private:
    CIEC::StationMaker m_stationMaker;
};
