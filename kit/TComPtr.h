#pragma once
// An owning holder of one interface reference: AddRef on copy, Release on reset and destruction.

#include "kit/IOCom.h"

#include <utility>

template <class T>
class TComPtr {
public:
    TComPtr() = default;
    TComPtr(std::nullptr_t) {}
    // Takes a new reference on p.
    explicit TComPtr(T* p) : m_p(p) { if (m_p) m_p->AddRef(); }
    TComPtr(const TComPtr& other) : m_p(other.m_p) { if (m_p) m_p->AddRef(); }
    TComPtr(TComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~TComPtr() { Reset(); }

    TComPtr& operator=(const TComPtr& other)
    {
        if (this != &other) {
            T* old = std::exchange(m_p, other.m_p);
            if (m_p) m_p->AddRef();
            if (old) old->Release();
        }
        return *this;
    }
    TComPtr& operator=(TComPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(m_p, std::exchange(other.m_p, nullptr));
            if (old) old->Release();
        }
        return *this;
    }

    // Adopts a reference the caller already owns (no AddRef).
    static TComPtr Attach(T* p)
    {
        TComPtr r;
        r.m_p = p;
        return r;
    }
    // Gives up ownership without Release.
    T* Detach() { return std::exchange(m_p, nullptr); }

    void Reset()
    {
        if (T* old = std::exchange(m_p, nullptr)) old->Release();
    }
    // Releases the current reference and returns the slot for an out parameter.
    T** Put()
    {
        Reset();
        return &m_p;
    }
    // Copies a new reference into an out parameter; null out gives E_POINTER.
    HRESULT CopyTo(T** out) const
    {
        if (!out) return E_POINTER;
        *out = m_p;
        if (m_p) m_p->AddRef();
        return S_OK;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    friend bool operator==(const TComPtr& a, const TComPtr& b) { return a.m_p == b.m_p; }

private:
    T* m_p = nullptr;
};
