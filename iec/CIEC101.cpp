/*
 * Supplies the 101/104 specifics to the base host: it fills the type table at construction, treats
 * the record address as zero octets, and registers each new station's type families.
 */
#include "iec/CIEC101.h"

#include "iec/IECTypeTables.h"
#include "iec/CStation.h"

CIEC101::CIEC101(CIOFactory& owner, std::int32_t protocol) : CIEC(owner, protocol)
{
    FillIEC101TypeTable(m_types);
}

bool CIEC101::ReadRecordAddress(CIECBufferReader& /*reader*/, SIECDataUnitId& /*id*/) const
{
    return true;
}

bool CIEC101::WriteRecordAddress(CBuffer& /*out*/, const SIECDataUnitId& /*id*/) const
{
    return true;
}

void CIEC101::OnStationCreated(CStation& station)
{
    CIEC::OnStationCreated(station);
    station.GetTypeFamilies().Register(station.GetPointStore());
}
