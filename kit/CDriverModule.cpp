#include "kit/CDriverModule.h"

#include "kit/CIOFactory.h"
#include "kit/CreateDriverFactory.h"
#include "kit/TComPtr.h"
#include "kit/cache/BuiltInTagCatalogue.h"

#include <utility>

// The one load-time initialiser of the library. Each step is a function-local static (or constant
// data) constructed here in order; the runtime destroys them in the reverse order at unload.
class CModuleLifetime {
public:
    CModuleLifetime()
    {
        // 1. The protocol's table of setting descriptors.
        InitializeProtocolSettings();
        // 2. The module's application object has nothing of its own.
        // 3. The module state: instance lock, creation flag cleared, no instance.
        CDriverModule::Get();
        // 4. The kit's tag catalogue: constant rows; the lookup maps follow on first use.
        (void)KitTagRows();
        // 5. The modem line list belongs to the modem channel.
    }
};

namespace {
CModuleLifetime g_moduleLifetime;
} // namespace

CDriverModule& CDriverModule::Get()
{
    static CDriverModule module;
    return module;
}

CDriverModule::~CDriverModule()
{
    ReleaseFactory();
}

HRESULT CDriverModule::GetFactory(IIODriverInstance** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard lock(m_lock);
    if (!m_creationAttempted) {
        m_creationAttempted = true;
        CIOFactory* created = CreateFactory(nullptr);
        m_instance = created;
    }
    if (!m_instance) return E_OUTOFMEMORY;
    m_instance->AddRef();
    *out = m_instance;
    return S_OK;
}

CIOFactory* CDriverModule::CreateFactory(IUnknown* hostObject) const
{
    try {
        const FactoryCreator creator = m_creator.load(std::memory_order_acquire);
        return creator ? creator(hostObject) : CreateDriverFactory(hostObject);
    } catch (...) {
        return nullptr;
    }
}

void CDriverModule::ReleaseFactory()
{
    IIODriverInstance* instance = nullptr;
    {
        std::lock_guard lock(m_lock);
        instance = std::exchange(m_instance, nullptr);
    }
    if (!instance) return;
    try {
        instance->Shutdown();
    } catch (...) {
    }
    instance->Release();
}

CDriverModule::FactoryCreator CDriverModule::SetFactoryCreator(FactoryCreator creator)
{
    return m_creator.exchange(creator, std::memory_order_acq_rel);
}

void CDriverModule::ResetForTesting()
{
    ReleaseFactory();
    std::lock_guard lock(m_lock);
    m_creationAttempted = false;
}
