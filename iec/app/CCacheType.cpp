#include "iec/app/CCacheType.h"

#include "iec/app/CDataCache.h"
#include "iec/app/CDataEntry.h"
#include "iec/app/IECTypeCode.h"
#include "iec/app/SCacheFamily.h"
#include "iec/app/SIECObjectIOBlob.h"
#include "kit/cache/SCacheTagDefinition.h"
#include "platform/Format.h"

#include <new>
#include <utility>

namespace {

constexpr char kLogTagFailed[] = "%s: failed to create CacheTag for tag %s (%08X)\r\n";

}  // namespace

CCacheType::CCacheType(CDataCache& store, std::uint16_t typeId, SCacheFamily& family, bool owner,
                       std::int32_t familyCode)
    : CSafeHVALUE(store), m_store(store), m_typeId(typeId), m_family(family), m_owner(owner), m_familyCode(familyCode)
{
    ++m_family.refCount;
}

CCacheType::~CCacheType()
{
    if (--m_family.refCount == 0) delete &m_family;
}

CDataEntry* CCacheType::FindEntry(std::uint32_t ioa) const
{
    const auto found = m_family.entries.find(ioa);
    return found == m_family.entries.end() ? nullptr : found->second.get();
}

CDataEntry* CCacheType::GetOrCreateEntry(std::uint32_t ioa)
{
    if (CDataEntry* entry = FindEntry(ioa)) return entry;
    const bool named = IsIECObjectTypeCode(m_familyCode);
    try {
        std::string tagName = named ? platform::Format("%s:%u", m_family.name.c_str(), static_cast<unsigned>(ioa))
                                    : platform::Format("%u:%u", static_cast<unsigned>(m_typeId),
                                                       static_cast<unsigned>(ioa));
        auto entry = std::unique_ptr<CDataEntry>(new (std::nothrow) CDataEntry(m_store, m_typeId, ioa, tagName));
        if (!entry) return nullptr;
        IIOCacheSection* section = m_store.GetSection();
        if (section && named) {
            TComPtr<IIOCacheTag> tag;
            HRESULT hr = section->FindTag(tagName.c_str(), tag.Put());
            if (Failed(hr)) {
                SCacheTagDefinition definition;
                definition.m_n1 = static_cast<std::int16_t>(m_store.GetStationId());
                TComPtr<SIECObjectIOBlob> blob = SIECObjectIOBlob::Create(m_store.GetStationId(), m_familyCode, ioa);
                if (blob) {
                    definition.m_parseBlob = TComPtr<IIOParseBlob>(static_cast<IIOParseBlob*>(blob.Get()));
                    hr = section->GetTag(tagName.c_str(), &definition, tag.Put());
                } else {
                    hr = E_OUTOFMEMORY;
                }
            }
            if (Failed(hr)) {
                Log(ELogCategory::Driver, kLogTagFailed, m_store.GetName().c_str(), tagName.c_str(),
                    static_cast<unsigned>(hr));
            } else {
                entry->SetHostTag(std::move(tag));
            }
        }
        CDataEntry* made = entry.get();
        m_family.entries.emplace(ioa, std::move(entry));
        return made;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
