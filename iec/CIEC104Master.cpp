#include "iec/CIEC104Master.h"

CStation* CIEC104Master::NewStationObject(const SStationDataFields& record)
{
    return MakeStationOrLog(record);
}
