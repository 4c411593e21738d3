#pragma once
// A driver instance for tests of the kit: a CIOFactory whose CreateHost gives a CTestProtocolHost,
// so the whole drvIO road (instance, protocol object, special tags) runs without a protocol.
//
//     CIOGlobals* globals = nullptr;
//     CIOGlobals::Create(nullptr, &globals, logger);           // logger null: the real log file
//     auto owner = CIOGlobalsPtr::Attach(globals);
//     IIODriverInstance* instance = new CTestFactory(globals);  // one reference
//     instance->SetSettingsHandle(settings);
//     instance->StartComm(0, 0, 0, 0);
//
// A configure function, when set, sees every new protocol object before it starts (to give it a
// test channel or actions). The factory keeps a reference to the last one for the test to look at.

#include "kit/CIOFactory.h"
#include "kit/TComPtr.h"
#include "tests/support/CTestProtocolHost.h"

#include <cstdint>
#include <functional>
#include <mutex>

class CTestFactory : public CIOFactory {
public:
    explicit CTestFactory(CIOGlobals* globals);

    // A new CTestProtocolHost on this instance (one reference), configured, kept as the last one.
    CIOHost* CreateHost(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override;

    using Configure = std::function<void(CTestProtocolHost& host)>;
    void SetConfigure(Configure configure);
    // The last protocol object made (a new reference), or null.
    TComPtr<CTestProtocolHost> LastHost();
    // Drops the factory's reference to the last protocol object.
    void ForgetLastHost();
    std::uint32_t CreatedHosts();

protected:
    ~CTestFactory() override;

private:
    std::mutex m_lock;
    Configure m_configure;
    TComPtr<CTestProtocolHost> m_last;
    std::uint32_t m_created = 0;
};
