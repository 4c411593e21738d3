#include "iec/CIEC102.h"

#include "iec/IECTypeTables.h"

CIEC102::CIEC102(CIOFactory& owner) : CIEC(owner, 102)
{
    FillIEC102TypeTable(m_types);
}

CStation* CIEC102::NewStationObject(const SStationDataFields& record)
{
    return MakeStationOrLog(record);
}
