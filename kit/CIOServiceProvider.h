#pragma once
// The kit's own service registry, used when the host offers none: a locked map from service id to
// an object holding one reference. Objects are released outside the lock.

#include "kit/CInterfaceImpl.h"
#include "kit/IIOServiceProvider.h"
#include "kit/TComPtr.h"

#include <map>
#include <mutex>

class CIOServiceProvider : public CInterfaceImpl<IIOServiceProvider> {
public:
    CIOServiceProvider() = default;

    HRESULT QueryService(REFIID service, REFIID iid, void** out) override;
    HRESULT RegisterService(REFIID service, IUnknown* object) override;
    HRESULT RevokeService(REFIID service) override;

protected:
    ~CIOServiceProvider() override;

private:
    std::mutex m_lock;
    std::map<GUID, TComPtr<IUnknown>> m_services;
};
