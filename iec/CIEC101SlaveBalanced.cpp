#include "iec/CIEC101SlaveBalanced.h"

#include "iec/CMaster101.h"

#include <new>

CStation* CIEC101SlaveBalanced::NewStationObject(const SStationDataFields& record)
{
    // A test's own station class comes first.
    if (GetStationMaker()) return MakeStationOrLog(record);
    return new (std::nothrow) CMaster101(*this, record);
}
