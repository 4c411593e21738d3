/*
 * Keeps a table of COM objects by service GUID behind one mutex and answers queries for them.
 * Registering, revoking and clearing move references into locals declared outside the guard's
 * block, so the objects are released after the lock is gone: a last release runs foreign code, and
 * if that called back into this table it would deadlock on the non-recursive mutex.
 */
#include "host/CHostObject.h"

#include <new>
#include <utility>

TComPtr<CHostObject> CHostObject::Create(bool offerRegistry)
{
    return TComPtr<CHostObject>::Attach(new (std::nothrow) CHostObject(offerRegistry));
}

CHostObject::~CHostObject()
{
    RevokeAll();
}

HRESULT CHostObject::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || (m_offerRegistry && iid == IID_IIOServiceProvider)) {
        *out = static_cast<IIOServiceProvider*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT CHostObject::QueryService(REFIID service, REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    TComPtr<IUnknown> object;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_services.find(service);
        if (it == m_services.end()) return E_FAIL;
        // This copied reference keeps the object alive if another thread revokes the service
        // before the unlocked QueryInterface below.
        object = it->second;
    }
    return object->QueryInterface(iid, out);
}

HRESULT CHostObject::RegisterService(REFIID service, IUnknown* object)
{
    if (!object) return E_POINTER;
    TComPtr<IUnknown> held(object);
    TComPtr<IUnknown> replaced;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        TComPtr<IUnknown>& slot = m_services[service];
        // Null for a service registered for the first time. Registering the same service again
        // replaces the object and still counts in m_registered.
        replaced = std::move(slot);
        slot = std::move(held);
        ++m_registered;
    }
    return S_OK; // the replaced object is released here, outside the lock
}

HRESULT CHostObject::RevokeService(REFIID service)
{
    TComPtr<IUnknown> removed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_services.find(service);
        // Revoking an unknown service is no failure: S_FALSE, and the revoke count stays as it
        // was.
        if (it == m_services.end()) return S_FALSE;
        removed = std::move(it->second);
        m_services.erase(it);
        ++m_revoked;
    }
    return S_OK;
}

bool CHostObject::HasService(REFIID service) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_services.count(service) != 0;
}

std::size_t CHostObject::ServiceCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_services.size();
}

std::uint32_t CHostObject::RegisterCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_registered;
}

std::uint32_t CHostObject::RevokeCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_revoked;
}

void CHostObject::RevokeAll()
{
    std::map<GUID, TComPtr<IUnknown>> all;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The swap empties the table in one step, so other threads see either all services or
        // none.
        all.swap(m_services);
    }
}
