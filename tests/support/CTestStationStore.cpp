/*
 * Builds a point cache on a protocol host under the record's display name, registers the type
 * families on it, and writes test values with cause 3 and quality 0xC0.
 */
#include "tests/support/CTestStationStore.h"

#include "iec/SIECTypeFamilyTable.h"
#include "iec/app/CData.h"

CTestStationStore::CTestStationStore(CIEC& host, std::uint16_t n) : m_host(&host), m_record(n)
{
    m_store = std::make_unique<CDataCache>(host, n, m_record.DisplayName());
    SIECTypeFamilyTable families;
    families.Register(*m_store);
}

CTestStationStore::~CTestStationStore() { m_store.reset(); }

HRESULT CTestStationStore::WriteReceived(std::uint16_t type, std::uint32_t ioa, double number)
{
    CData item(*m_store, m_record, type, ioa, HVALUE{0});
    item.DataUnitId().cot = 3;
    if (CData::IsMeasuredTypeId(type)) {
        hvSetR32(item.GetValue(), static_cast<float>(number));
    } else {
        // The cast drops any fraction, so 2.7 is stored as 2.
        hvSetI32(item.GetValue(), static_cast<std::int32_t>(number));
    }
    hvSetQuality(item.GetValue(), 0xC0);
    return m_store->App_WriteToCache(item, 0);
}
