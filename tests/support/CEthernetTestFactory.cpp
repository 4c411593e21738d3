/*
 * Creates Ethernet protocol hosts and remembers the newest one, so that a test can reach it. A
 * mutex guards the remembered pointer.
 */
#include "tests/support/CEthernetTestFactory.h"

#include <new>
#include <utility>

CEthernetTestFactory::CEthernetTestFactory(CIOGlobals* globals) : CTestFactory(globals) {}

CEthernetTestFactory::~CEthernetTestFactory() = default;

CIOHost* CEthernetTestFactory::CreateHost(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t)
{
    auto* host = new (std::nothrow) CEthernetTestProtocolHost(*this);
    if (!host) return nullptr;
    std::lock_guard hold(m_lastLock);
    m_lastHost = TComPtr<CEthernetTestProtocolHost>(host);
    return host;
}

TComPtr<CEthernetTestProtocolHost> CEthernetTestFactory::LastEthernetHost()
{
    std::lock_guard hold(m_lastLock);
    return m_lastHost;
}

void CEthernetTestFactory::ForgetLastEthernetHost()
{
    // Declared before the lock and so destroyed after it: the reference is released, and the host
    // perhaps destroyed, with the mutex already free.
    TComPtr<CEthernetTestProtocolHost> last;
    std::lock_guard hold(m_lastLock);
    last = std::move(m_lastHost);
}
