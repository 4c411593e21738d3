#pragma once
// The point store of a station, held as a station holds it: made on a protocol host with the
// station's number and display name, the eleven information-type families registered (as the 101
// and 104 hosts do for every new station). Deleting it is what a stop does to a station's store.

#include "iec/CIEC.h"
#include "iec/SStationDataFields.h"
#include "iec/app/CDataCache.h"
#include "kit/TComPtr.h"

#include <cstdint>
#include <memory>

class CTestStationStore {
public:
    // The store of station n ("Station n") on host, which the holder keeps referenced.
    CTestStationStore(CIEC& host, std::uint16_t n);
    ~CTestStationStore();
    CTestStationStore(const CTestStationStore&) = delete;
    CTestStationStore& operator=(const CTestStationStore&) = delete;

    CDataCache& Store() { return *m_store; }
    const SStationDataFields& Record() const { return m_record; }

    // A received value of type at ioa (cause 3, good quality, an I32 or an R32 for measured types)
    // written as a station writes what no command took (deadband off).
    HRESULT WriteReceived(std::uint16_t type, std::uint32_t ioa, double number);

private:
    TComPtr<CIEC> m_host;
    SStationDataFields m_record;
    std::unique_ptr<CDataCache> m_store;
};
