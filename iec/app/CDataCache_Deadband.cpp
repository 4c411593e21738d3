// The point store's bridges to the protocol host: the round trip of the deadband filter and the
// pre-defined interrogation list.

#include "iec/CIEC.h"
#include "iec/CIECBufferReader.h"
#include "iec/app/CData.h"
#include "iec/app/CDataCache.h"
#include "iec/app/CDataCacheParser.h"
#include "kit/CBuffer.h"
#include "platform/CCriticalSectionLock.h"

#include <new>

bool CDataCache::RoundTrip(const CData& value, std::unique_ptr<CData>& decoded)
{
    decoded.reset();
    // The encoder takes its item by reference; it works on a copy so that the stored value never
    // changes.
    std::unique_ptr<CData> source(value.Clone());
    if (!source) return false;
    CBuffer scratch;
    if (!m_host.App_AppendINFOELEMENT(scratch, *source) || scratch.HasError()) return false;
    std::unique_ptr<CData> copy(new (std::nothrow) CData(value, value.DataUnitId(), value.GetObjectType(),
                                                          value.GetIOA()));
    if (!copy || !copy->GetValue()) return false;
    CIECBufferReader reader(scratch);
    if (!m_host.ReadInfoElements(reader, value.GetObjectType(), *copy)) return false;
    decoded = std::move(copy);
    return true;
}

bool CDataCache::SetPredefinedList(const char* text, std::string& error)
{
    platform::CCriticalSectionLock lock(m_lock);
    m_predefined.RemoveAll();
    error.clear();
    try {
        CDataCacheParser parser(*this);
        if (parser.Parse(m_predefined, text ? text : "", error)) return true;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    m_predefined.RemoveAll();
    return false;
}
