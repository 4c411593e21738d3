#include "iec/CIEC101SlaveBalanced.h"

CStation* CIEC101SlaveBalanced::NewStationObject(const SStationDataFields& record)
{
    return MakeStationOrLog(record);
}
