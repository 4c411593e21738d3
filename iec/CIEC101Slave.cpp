/*
 * Leaves station creation wholly to MakeStationOrLog, with no station class to fall back on.
 */
#include "iec/CIEC101Slave.h"

CStation* CIEC101Slave::NewStationObject(const SStationDataFields& record)
{
    return MakeStationOrLog(record);
}
