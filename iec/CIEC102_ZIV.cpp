#include "iec/CIEC102_ZIV.h"

#include "iec/IECTypeTables.h"

CIEC102_ZIV::CIEC102_ZIV(CIOFactory& owner) : CIEC102(owner)
{
    FillIEC102ZivTypeTable(m_types);
}

CStation* CIEC102_ZIV::NewStationObject(const SStationDataFields& record)
{
    return MakeStationOrLog(record);
}
