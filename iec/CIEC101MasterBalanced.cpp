#include "iec/CIEC101MasterBalanced.h"

CStation* CIEC101MasterBalanced::NewStationObject(const SStationDataFields& record)
{
    return MakeStationOrLog(record);
}
