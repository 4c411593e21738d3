#pragma once
// The reference-counted base of the kit's interface objects.
//
// CInterfaceImplBase<I, T> derives from the interface I and adds an interlocked reference count
// (1 at construction), QueryInterface and a virtual destructor that comes after I's slots. The
// object deletes itself when Release brings the count to 0; nobody else deletes it.
//
// QueryInterface answers IID_IUnknown and the identifier of T: T must name its identifier as
//     static constexpr GUID kIID = {...};
// (interfaces declare it, and so does any class used as T). Anything else gives E_NOINTERFACE,
// a null out pointer E_POINTER.
//
// A new object is made with new (std::nothrow) and owned at once by one TComPtr:
//     auto job = TComPtr<IIOJob>::Attach(new (std::nothrow) CMyJob(...));

#include "kit/IOCom.h"

#include <atomic>
#include <type_traits>

template <class I, class T>
class CInterfaceImplBase : public I {
public:
    CInterfaceImplBase() = default;
    CInterfaceImplBase(const CInterfaceImplBase&) = delete;
    CInterfaceImplBase& operator=(const CInterfaceImplBase&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!(iid == IID_IUnknown || MatchesOwnId(iid))) return E_NOINTERFACE;
        *out = static_cast<I*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override
    {
        const ULONG count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) delete this;
        return count;
    }

    // The current count, for tests and diagnostics only.
    ULONG GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }

protected:
    virtual ~CInterfaceImplBase() = default;

private:
    static bool MatchesOwnId(REFIID iid)
    {
        if constexpr (std::is_same_v<T, IUnknown>) {
            return false;
        } else {
            return iid == T::kIID;
        }
    }

    std::atomic<ULONG> m_refCount{1};
};
