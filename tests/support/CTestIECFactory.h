#pragma once
// The driver's own factory (CIECFactory) for tests that need its protocol host: every host it
// creates at StartComm is kept (one reference), as CTestFactory keeps its test hosts, so a test can
// hang point stores on it as stations do.

#include "iec/CIEC.h"
#include "iec/CIECFactory.h"
#include "kit/TComPtr.h"

#include <mutex>

class CTestIECFactory : public CIECFactory {
public:
    explicit CTestIECFactory(CIOGlobals* globals) : CIECFactory(globals) {}

    CIOHost* CreateHost(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override;

    // The last protocol host made (a new reference), or null.
    TComPtr<CIEC> LastHost();
    // Drops the factory's reference to the last host. The host holds its factory, so a test calls it
    // before it lets the factory go.
    void ForgetLastHost();

protected:
    ~CTestIECFactory() override = default;

private:
    std::mutex m_lock;
    TComPtr<CIEC> m_last;
};
