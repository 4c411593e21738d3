/*
 * Builds a controlling host's station objects: CSlave104 unless a station maker is set.
 */
#include "iec/CIEC104Master.h"

#include "iec/CSlave104.h"
#include "kit/ELogCategory.h"

#include <new>

CStation* CIEC104Master::NewStationObject(const SStationDataFields& record)
{
    if (GetStationMaker()) return MakeStationOrLog(record);  // a test's own station class
    // Without nothrow, exhaustion would throw past the null check below.
    CStation* station = new (std::nothrow) CSlave104(*this, record);
    if (!station) Log(ELogCategory::Driver, "%s: failed to create (OUT OF MEMORY)\r\n", record.DisplayName().c_str());
    return station;
}
