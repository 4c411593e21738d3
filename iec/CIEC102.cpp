/*
 * Adds the 102 rows to the type dictionary at construction and makes CSlave102 stations unless a
 * station maker is set.
 */
#include "iec/CIEC102.h"

#include "iec/CSlave102.h"
#include "iec/IECTypeTables.h"

#include <new>

CIEC102::CIEC102(CIOFactory& owner) : CIEC(owner, 102)
{
    FillIEC102TypeTable(m_types);
}

CStation* CIEC102::NewStationObject(const SStationDataFields& record)
{
    if (GetStationMaker()) return MakeStationOrLog(record);
    return new (std::nothrow) CSlave102(*this, record);
}
