#pragma once
// The fixture of the point store's tests: a protocol host of the configured role (made by the real
// factory, not started) and a point store on it, with helpers that build values as a station or
// the host would write them.

#include "iec/SIECTypeFamilyTable.h"
#include "iec/SStationDataFields.h"
#include "iec/app/CCacheType.h"
#include "iec/app/CData.h"
#include "iec/app/CDataCache.h"
#include "iec/app/CDataEntry.h"
#include "tests/iec/IECHostFixture.h"

#include <memory>
#include <string>
#include <vector>

class CDataCacheStoreFixture : public CIECHostFixture {
protected:
    static constexpr std::uint16_t kStation = 7;

    void TearDown() override
    {
        m_store.reset();
        CIECHostFixture::TearDown();
    }

    // A host of the settings and a store "Station 7" on it, with the eleven families registered.
    void MakeStore(const std::vector<STestSetting>& settings)
    {
        Configure(settings);
        ASSERT_NE(MakeHost(), nullptr);
        m_store = std::make_unique<CDataCache>(*m_host, kStation, "Station 7");
        SIECTypeFamilyTable families;
        families.Register(*m_store);
    }

    // A value of type at ioa with cause: an I32 number, or an R32 for the measured types.
    std::unique_ptr<CData> Value(std::uint16_t type, std::uint32_t ioa, double number, std::uint8_t cause = 3,
                                 std::uint8_t quality = 0xC0)
    {
        auto item = std::make_unique<CData>(*m_store, type, ioa);
        item->DataUnitId().cot = cause;
        if (CData::IsMeasuredTypeId(type)) {
            hvSetR32(item->GetValue(), static_cast<float>(number));
        } else {
            hvSetI32(item->GetValue(), static_cast<std::int32_t>(number));
        }
        hvSetQuality(item->GetValue(), quality);
        return item;
    }
    HRESULT Write(std::uint16_t type, std::uint32_t ioa, double number, std::uint8_t cause = 3,
                  std::uint8_t quality = 0xC0, std::uint32_t mode = 0)
    {
        return m_store->App_WriteToCache(*Value(type, ioa, number, cause, quality), mode);
    }
    CDataEntry* Entry(std::uint16_t type, std::uint32_t ioa)
    {
        CCacheType* found = m_store->FindType(type);
        return found ? found->FindEntry(ioa) : nullptr;
    }
    static double Number(HVALUE value)
    {
        double number = -12345;
        hvGetR64(value, &number);
        return number;
    }

    SStationDataFields m_record{kStation};
    std::unique_ptr<CDataCache> m_store;
};
