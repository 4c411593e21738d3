#include "iec/CIEC101Master.h"

CStation* CIEC101Master::NewStationObject(const SStationDataFields& record)
{
    return MakeStationOrLog(record);
}
