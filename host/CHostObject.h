#pragma once
// The host's own object, handed to drvCreateDriverInstance. It offers a service registry
// (IIOServiceProvider) unless made without one: the driver instances created with one host object
// then share the services registered in it, above all one thread pool, which the first instance
// creates and registers and the others attach to. Without a registry every instance makes its own.
//
// Objects registered here come from the driver: RevokeAll (or the driver's own revoke) must release
// them before the driver library is closed.

#include "kit/CInterfaceImpl.h"
#include "kit/IIOServiceProvider.h"
#include "kit/IOCom.h"
#include "kit/TComPtr.h"

#include <cstdint>
#include <map>
#include <mutex>

class CHostObject final : public CInterfaceImpl<IIOServiceProvider> {
public:
    // A new host object (one reference); null when out of memory.
    static TComPtr<CHostObject> Create(bool offerRegistry);

    // IUnknown: answers IIOServiceProvider only when the registry is offered.
    HRESULT QueryInterface(REFIID iid, void** out) override;

    HRESULT QueryService(REFIID service, REFIID iid, void** out) override;
    HRESULT RegisterService(REFIID service, IUnknown* object) override;
    HRESULT RevokeService(REFIID service) override;

    bool OffersRegistry() const { return m_offerRegistry; }
    bool HasService(REFIID service) const;
    std::size_t ServiceCount() const;
    std::uint32_t RegisterCount() const;
    std::uint32_t RevokeCount() const;
    // Releases every registered object (outside the lock).
    void RevokeAll();

    // This object as the IUnknown the driver takes.
    IUnknown* AsUnknown() { return static_cast<IIOServiceProvider*>(this); }

private:
    explicit CHostObject(bool offerRegistry) : m_offerRegistry(offerRegistry) {}
    ~CHostObject() override;

    const bool m_offerRegistry;
    mutable std::mutex m_lock;
    std::map<GUID, TComPtr<IUnknown>> m_services;
    std::uint32_t m_registered = 0;
    std::uint32_t m_revoked = 0;
};
