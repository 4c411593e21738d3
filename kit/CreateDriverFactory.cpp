// The kit's own driver factory: a CIOFactory without a protocol, so CreateHost gives null and
// drvStartComm fails with its log line. A protocol layer replaces this file with its own factory.
#include "kit/CreateDriverFactory.h"

#include "kit/CIOFactory.h"
#include "kit/CIOGlobals.h"

#include <new>

CIOFactory* CreateDriverFactory(IUnknown* hostObject)
{
    try {
        CIOGlobals* created = nullptr;
        if (Failed(CIOGlobals::Create(hostObject, &created)) || !created) return nullptr;
        // The factory takes its own reference; this one goes at the end of the scope, and with it
        // the globals when no factory could be made.
        auto globals = CIOGlobalsPtr::Attach(created);
        return new (std::nothrow) CIOFactory(globals.Get());
    } catch (...) {
        return nullptr;
    }
}
