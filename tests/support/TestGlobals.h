#pragma once
// The instance globals for a test, logging into the logger the test keeps (null: the real log file).

#include "kit/CIOGlobals.h"
#include "kit/IIOLogger.h"
#include "kit/IOCom.h"

// Creates the globals into globals (left empty on failure) and gives CIOGlobals::Create's result.
inline HRESULT CreateTestGlobals(IIOLogger* logger, CIOGlobalsPtr& globals)
{
    CIOGlobals* created = nullptr;
    const HRESULT hr = CIOGlobals::Create(nullptr, &created, logger);
    globals = CIOGlobalsPtr::Attach(Failed(hr) ? nullptr : created);
    return hr;
}
