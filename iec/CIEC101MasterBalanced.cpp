/*
 * Makes the station object for a record: a set station maker comes first, otherwise a CSlave101 is
 * allocated, null when memory runs out.
 */
#include "iec/CIEC101MasterBalanced.h"

#include "iec/CSlave101.h"

#include <new>

CStation* CIEC101MasterBalanced::NewStationObject(const SStationDataFields& record)
{
    if (GetStationMaker()) return MakeStationOrLog(record);
    return new (std::nothrow) CSlave101(*this, record);
}
