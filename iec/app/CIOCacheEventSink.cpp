/*
 * Answers the host tag cache for one point store: a request is checked for station, blob and
 * address and becomes a tag name, and the same name is used to log tags entering and leaving
 * advise. The station, store name and octet counts are copied at construction; the default station
 * address is read afresh for each request that names station 0 while there are link-address
 * octets.
 */
#include "iec/app/CIOCacheEventSink.h"

#include "iec/CIEC.h"
#include "iec/app/CDataCache.h"
#include "iec/app/IECTypeCode.h"
#include "iec/app/IIECObjectIOBlob.h"
#include "kit/cache/IIOCacheTag.h"
#include "platform/Format.h"

#include <new>

namespace {

constexpr char kLogCreated[] = "%s: callback event sink created\r\n";
constexpr char kLogDestroyed[] = "%s: callback event sink destroyed\r\n";
constexpr char kLogEntered[] = "%s: tag %s entered advise\r\n";
constexpr char kLogLeft[] = "%s: tag %s left advise\r\n";

}  // namespace

TComPtr<CIOCacheEventSink> CIOCacheEventSink::Create(CDataCache& store)
{
    return TComPtr<CIOCacheEventSink>::Attach(new (std::nothrow) CIOCacheEventSink(store));
}

CIOCacheEventSink::CIOCacheEventSink(CDataCache& store)
    : CSafeHVALUE(store),
      m_host(store.GetHost()),
      m_stationId(store.GetStationId()),
      m_storeName(store.GetName()),
      m_ioaOctets(store.GetHost().GetFieldSizes().ioaOctets),
      m_linkOctets(store.GetHost().GetFieldSizes().linkAddressOctets)
{
    Log(ELogCategory::Driver, kLogCreated, m_storeName.c_str());
}

CIOCacheEventSink::~CIOCacheEventSink() { Log(ELogCategory::Driver, kLogDestroyed, m_storeName.c_str()); }

HRESULT CIOCacheEventSink::ResolveTag(const SCacheTagDefinition* request, std::string& tagName)
{
    if (!request) return E_POINTER;
    std::uint16_t station = static_cast<std::uint16_t>(request->m_n1);
    // With a default address of 5, a request for station 0 is served by store 5 and refused by
    // store 7. If the default is 0 too, the station stays 0 and the next test lets it through.
    if (station == 0 && m_linkOctets != 0) station = static_cast<std::uint16_t>(m_host.GetDefaultSlaveAddress());
    if (station != 0 && station != m_stationId) return E_FAIL;
    if (!request->m_parseBlob) return E_FAIL;
    TComPtr<IIECObjectIOBlob> blob;
    if (Failed(request->m_parseBlob->QueryInterface(IID_IIECObjectIOBlob, reinterpret_cast<void**>(blob.Put())))) {
        return E_FAIL;
    }
    const SIECObjectIOData* data = blob->GetData();
    if (!data || !IsIECObjectTypeCode(data->typeCode)) return E_FAIL;
    std::uint32_t ioa = 0;
    // The name carries the composed number, so an address written in parts and the same address
    // written as one number give the same tag name.
    if (!AddressRecordToIoa(m_ioaOctets, data->address, ioa)) return E_FAIL;
    try {
        tagName = platform::Format("%s:%u", IECTypeCodeName(data->typeCode), static_cast<unsigned>(ioa));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The name is worked out again from the tag's own definition. A null tag, one that does not
// resolve or a lack of memory just means no log line, since the callbacks have no result to report
// it in.
void CIOCacheEventSink::LogTag(IIOCacheTag* tag, bool entered)
{
    if (!tag) return;
    std::string name;
    try {
        if (Failed(ResolveTag(tag->GetInfo(), name))) return;
    } catch (const std::bad_alloc&) {
        return;
    }
    if (entered) {
        Log(ELogCategory::Driver, kLogEntered, m_storeName.c_str(), name.c_str());
    } else {
        Log(ELogCategory::Driver, kLogLeft, m_storeName.c_str(), name.c_str());
    }
}

void CIOCacheEventSink::OnTagActive(IIOCacheTag* tag) { LogTag(tag, true); }

void CIOCacheEventSink::OnTagInactive(IIOCacheTag* tag) { LogTag(tag, false); }
