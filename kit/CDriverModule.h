#pragma once
// The state of the loaded library behind the flat driver services: the process-wide driver
// instance, made on first use under the instance lock, and the creation-attempted flag. A failed
// creation is not retried: every later flat service fails until the library is unloaded.
//
// Load and unload order. At load the library's one initialiser (in CDriverModule.cpp) runs the
// steps in this order, and unloading runs their clean-ups in the reverse order:
//   1. the protocol's table of settings descriptors (part of the protocol layer);
//   2. the module's application object (nothing of its own here);
//   3. this module state: the instance lock, the flag cleared, no instance; its clean-up
//      (ReleaseFactory) shuts the process-wide instance down (stopping a running protocol) and
//      releases it;
//   4. the kit's tag catalogue (its lookup maps are built on first use);
//   5. the list of live modem lines (part of the modem channel).
// No instance, globals or thread exists after loading.

#include "kit/IIODriverInstance.h"
#include "kit/IOCom.h"

#include <atomic>
#include <mutex>

class CIOFactory;

class CDriverModule {
public:
    using FactoryCreator = CIOFactory* (*)(IUnknown* hostObject);

    // The module state of this library (made by the load-time initialiser).
    static CDriverModule& Get();

    CDriverModule(const CDriverModule&) = delete;
    CDriverModule& operator=(const CDriverModule&) = delete;

    // The process-wide instance with a reference for the caller: made on the first call (with no
    // host object), stored, never retried after a failure. Null out E_POINTER; no instance
    // E_OUTOFMEMORY.
    HRESULT GetFactory(IIODriverInstance** out);
    // A new, independent instance bound to hostObject (one reference for the caller), or null.
    CIOFactory* CreateFactory(IUnknown* hostObject) const;
    // Takes the process-wide instance out, shuts it down and releases it. The flag stays set.
    void ReleaseFactory();

    // Test seams. Replaces the function that makes instances (null: CreateDriverFactory) and
    // returns the one before.
    FactoryCreator SetFactoryCreator(FactoryCreator creator);
    // ReleaseFactory, then clears the creation-attempted flag, as if the library were loaded anew.
    void ResetForTesting();

private:
    CDriverModule() = default;
    ~CDriverModule();
    friend class CModuleLifetime;

    std::mutex m_lock;                 // the instance lock: guards the two below
    bool m_creationAttempted = false;
    IIODriverInstance* m_instance = nullptr;
    std::atomic<FactoryCreator> m_creator{nullptr};
};
