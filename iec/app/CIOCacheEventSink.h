#pragma once
// The event sink of a point store's section in the host tag cache: decides which host callbacks
// the station serves and under which tag name, and logs when a tag enters and leaves advise.
//
// Called by the cache with its main lock held (on host threads and on the threads that create and
// delete point stores): it takes no lock, reads only what the store gave it at creation and the
// host's atomic default station address.

#include "kit/CInterfaceImpl.h"
#include "kit/CSafeHVALUE.h"
#include "kit/TComPtr.h"
#include "kit/cache/IIOCacheSectionEventSink.h"

#include <cstdint>
#include <string>

class CDataCache;
class CIEC;

class CIOCacheEventSink final : public CInterfaceImpl<IIOCacheSectionEventSink>, public CSafeHVALUE {
public:
    // A new sink for store (one reference), or null; logs "%s: callback event sink created".
    static TComPtr<CIOCacheEventSink> Create(CDataCache& store);

    // Negative unless the request names this station and an information object of a named family
    // (SP to MEf) whose address composes with the host's IOA octets; then the tag name "SP:100".
    //
    // Station 0 is the default station as drvIO sees it: with link-address octets and
    // "IEC.DefaultSlaveAddress" both nonzero it stands for that address, else for any station.
    HRESULT ResolveTag(const SCacheTagDefinition* request, std::string& tagName) override;
    void OnTagActive(IIOCacheTag* tag) override;
    void OnTagInactive(IIOCacheTag* tag) override;

private:
    explicit CIOCacheEventSink(CDataCache& store);
    // Logs "%s: callback event sink destroyed".
    ~CIOCacheEventSink() override;

    void LogTag(IIOCacheTag* tag, bool entered);

    CIEC& m_host;
    const std::uint16_t m_stationId;
    const std::string m_storeName;
    const std::uint32_t m_ioaOctets;
    const std::uint32_t m_linkOctets;
};
