#pragma once
// The entries of the driver services into the protocol: a new driver instance for a host object
// (null for the process-wide instance), with its own globals. The protocol layer provides the
// definition (kit/CreateDriverFactory.cpp is the kit's own, which makes a CIOFactory without a
// protocol).

#include "kit/IOCom.h"

class CIOFactory;

// A new instance with one reference for the caller, or null when its globals could not be made (no
// memory, no logger) or the instance could not be allocated. Throws nothing.
CIOFactory* CreateDriverFactory(IUnknown* hostObject);

// Builds the protocol's table of setting descriptors: the first step of the module's load-time
// initialiser, so the table outlives every driver object at unload. Throws nothing.
void InitializeProtocolSettings();
