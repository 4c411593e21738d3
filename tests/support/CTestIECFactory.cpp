/*
 * Leaves the making of the host to the base factory and keeps a reference to the latest one for
 * the test.
 */
#include "tests/support/CTestIECFactory.h"

#include <utility>

CIOHost* CTestIECFactory::CreateHost(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    CIOHost* host = CIECFactory::CreateHost(a, b, c, d);
    // A failed creation leaves the previous host in m_last.
    if (host) {
        std::lock_guard hold(m_lock);
        m_last = TComPtr<CIEC>(static_cast<CIEC*>(host));
    }
    return host;
}

TComPtr<CIEC> CTestIECFactory::LastHost()
{
    std::lock_guard hold(m_lock);
    return m_last;
}

void CTestIECFactory::ForgetLastHost()
{
    // Outlives the lock, so the host is released with m_lock free.
    TComPtr<CIEC> last;
    {
        std::lock_guard hold(m_lock);
        last = std::move(m_last);
    }
}
