#pragma once
// A driver instance for tests that run a real channel: the test factory (CTestFactory) whose protocol
// objects are CEthernetTestProtocolHost, so that what one instance sends reaches the other's protocol
// object through the kit's own channel.
//
//     auto* instance = new CEthernetTestFactory(globals);   // one reference
//     instance->SetSettingsHandle(settings);                 // "IO.Type" = "Ethernet", ...
//     instance->StartComm(0, 0, 0, 0);
//     TComPtr<CEthernetTestProtocolHost> host = instance->LastEthernetHost();

#include "kit/TComPtr.h"
#include "tests/support/CTestFactory.h"
#include "tests/support/CEthernetTestProtocolHost.h"

#include <cstdint>
#include <mutex>

class CEthernetTestFactory : public CTestFactory {
public:
    explicit CEthernetTestFactory(CIOGlobals* globals);

    // A new CEthernetTestProtocolHost (one reference), kept as the last one.
    CIOHost* CreateHost(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override;
    // The last protocol object made (a new reference), or null.
    TComPtr<CEthernetTestProtocolHost> LastEthernetHost();
    void ForgetLastEthernetHost();

protected:
    ~CEthernetTestFactory() override;

private:
    std::mutex m_lastLock;
    TComPtr<CEthernetTestProtocolHost> m_lastHost;
};
