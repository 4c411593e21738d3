#pragma once
// The protocol's entries: the driver instance for the driver services (CreateDriverFactory, kit/
// CreateDriverFactory.h), its globals and the protocol host of a start.

#include "kit/CreateDriverFactory.h"
#include "kit/IOCom.h"

class CIEC;
class CIECFactory;
class CIOGlobals;

// New globals (one reference) for a host object, or null when no logger could be made.
CIOGlobals* CreateGlobals(IUnknown* hostObject);

// The protocol host of the role that "IEC.Protocol" of the factory's settings names (one
// reference), or null: why receives E_INVALIDARG for a code outside the eight roles or field sizes
// that make every frame fail (both logged), E_OUTOFMEMORY for no memory.
CIEC* CreateProtocolHost(CIECFactory& factory, HRESULT* why = nullptr);
