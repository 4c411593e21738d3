/*
 * Makes a test host for each CreateHost call, counts it and keeps a reference to the newest, with
 * one mutex over the configure function, that reference and the count.
 */
#include "tests/support/CTestFactory.h"

#include <new>
#include <utility>

CTestFactory::CTestFactory(CIOGlobals* globals) : CIOFactory(globals) {}

CTestFactory::~CTestFactory() = default;

CIOHost* CTestFactory::CreateHost(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t)
{
    auto* host = new (std::nothrow) CTestProtocolHost(*this);
    if (!host) return nullptr;
    Configure configure;
    {
        std::lock_guard hold(m_lock);
        configure = m_configure;
        m_last = TComPtr<CTestProtocolHost>(host);
        ++m_created;
    }
    // Runs on a copy with the lock released, so a configure function may call LastHost or
    // SetConfigure without locking m_lock twice.
    if (configure) configure(*host);
    return host;
}

void CTestFactory::SetConfigure(Configure configure)
{
    std::lock_guard hold(m_lock);
    m_configure = std::move(configure);
}

TComPtr<CTestProtocolHost> CTestFactory::LastHost()
{
    std::lock_guard hold(m_lock);
    return m_last;
}

void CTestFactory::ForgetLastHost()
{
    // Declared outside the locked block, so the reference is released, and a host possibly
    // destroyed, with m_lock free.
    TComPtr<CTestProtocolHost> last;
    {
        std::lock_guard hold(m_lock);
        last = std::move(m_last);
    }
}

std::uint32_t CTestFactory::CreatedHosts()
{
    std::lock_guard hold(m_lock);
    return m_created;
}
