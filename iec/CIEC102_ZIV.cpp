#include "iec/CIEC102_ZIV.h"

CIEC102_ZIV::CIEC102_ZIV(CIOFactory& owner) : CIEC102(owner)
{
    // The meter extension's rows join the type dictionary here.
}

CStation* CIEC102_ZIV::NewStationObject(const SStationDataFields& record)
{
    return MakeStationOrLog(record);
}
