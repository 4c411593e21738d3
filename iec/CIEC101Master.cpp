/*
 * Makes the station object for a record: through MakeStationOrLog when a station maker is set,
 * otherwise as a CSlave101, with null when memory runs out.
 */
#include "iec/CIEC101Master.h"

#include "iec/CSlave101.h"

#include <new>

CStation* CIEC101Master::NewStationObject(const SStationDataFields& record)
{
    if (GetStationMaker()) return MakeStationOrLog(record);
    return new (std::nothrow) CSlave101(*this, record);
}
