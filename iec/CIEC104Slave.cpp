/*
 * Leaves station creation to MakeStationOrLog, with no default class of its own.
 */
#include "iec/CIEC104Slave.h"

CStation* CIEC104Slave::NewStationObject(const SStationDataFields& record)
{
    return MakeStationOrLog(record);
}
