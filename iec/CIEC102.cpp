#include "iec/CIEC102.h"

CIEC102::CIEC102(CIOFactory& owner) : CIEC(owner, 102)
{
    // The 102 type dictionary fills m_types here.
}

CStation* CIEC102::NewStationObject(const SStationDataFields& record)
{
    return MakeStationOrLog(record);
}
