/*
 * Maps service ids to objects under one mutex, and keeps every reference to be dropped in a local
 * that outlives the lock guard, so an object's final Release may call back into the registry
 * without deadlocking on the non-recursive mutex.
 */
#include "kit/CIOServiceProvider.h"

#include <new>
#include <utility>

CIOServiceProvider::~CIOServiceProvider()
{
    std::map<GUID, TComPtr<IUnknown>> services;
    {
        std::lock_guard lock(m_lock);
        services.swap(m_services);
    }
    // The objects are released here, after the lock.
}

HRESULT CIOServiceProvider::QueryService(REFIID service, REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    TComPtr<IUnknown> object;
    {
        std::lock_guard lock(m_lock);
        const auto it = m_services.find(service);
        if (it == m_services.end()) return E_FAIL;
        // The local reference keeps the object alive for the unlocked QueryInterface, even if
        // another thread revokes the service meanwhile.
        object = it->second;
    }
    return object->QueryInterface(iid, out);
}

HRESULT CIOServiceProvider::RegisterService(REFIID service, IUnknown* object)
{
    if (!object) return E_POINTER;
    TComPtr<IUnknown> replaced;
    try {
        TComPtr<IUnknown> held(object);
        std::lock_guard lock(m_lock);
        // If the allocation throws, the map is unchanged and held gives its reference back. An id
        // already present has its object replaced.
        auto [it, inserted] = m_services.try_emplace(service);
        if (!inserted) replaced = std::move(it->second);
        it->second = std::move(held);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CIOServiceProvider::RevokeService(REFIID service)
{
    TComPtr<IUnknown> removed;
    {
        std::lock_guard lock(m_lock);
        const auto it = m_services.find(service);
        // An unknown id still gives a success code.
        if (it == m_services.end()) return S_FALSE;
        removed = std::move(it->second);
        m_services.erase(it);
    }
    return S_OK;
}
