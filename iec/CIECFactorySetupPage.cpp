// CIECFactory's protocol page: the setup user interface (ui/) sits above the engine, so it installs
// the page's maker here when the library loads instead of the engine naming the page's class.

#include "iec/CIECFactory.h"

#include <atomic>

namespace {

std::atomic<CIECFactory::FnMakeSetupPage> g_maker{nullptr};

} // namespace

void CIECFactory::SetSetupPageMaker(FnMakeSetupPage maker)
{
    g_maker.store(maker, std::memory_order_release);
}

CPropertyPage* CIECFactory::GetSetupPage(CConfigData& config, std::uint32_t index)
{
    const FnMakeSetupPage maker = g_maker.load(std::memory_order_acquire);
    if (index != 0 || !maker) return nullptr;
    return maker(*this, config);
}
