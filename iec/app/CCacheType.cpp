/*
 * Finds or makes the point entries of one type id in a map held by its family, so an entry made
 * through one type is found through the others. A new entry may also be bound to a host tag, and a
 * failure there does not cost the caller the entry.
 */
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
    // The family must have been allocated with new, since the last type to go deletes it here.
    if (--m_family.refCount == 0) delete &m_family;
}

CDataEntry* CCacheType::FindEntry(std::uint32_t ioa) const
{
    const auto found = m_family.entries.find(ioa);
    return found == m_family.entries.end() ? nullptr : &found->second;
}

CDataEntry* CCacheType::GetOrCreateEntry(std::uint32_t ioa)
{
    // An entry that exists is returned as it is, so a tag that could not be bound when it was made
    // is not tried again here.
    if (CDataEntry* entry = FindEntry(ioa)) return entry;
    const bool named = IsIECObjectTypeCode(m_familyCode);
    CDataEntry* entry = nullptr;
    try {
        // The entry carries the type id of whichever type asked first; a later request through
        // another type of the family does not change it.
        entry = &m_family.entries.try_emplace(ioa, m_store, m_typeId, ioa, named ? m_family.name.c_str() : nullptr)
                     .first->second;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    IIOCacheSection* section = m_store.GetSection();
    if (!section || !named) return entry;
    const CDataEntry::STagName tagName = entry->TagName();
    TComPtr<IIOCacheTag> tag;
    HRESULT hr = section->FindTag(tagName.c_str(), tag.Put());
    if (Failed(hr)) {
        TComPtr<SIECObjectIOBlob> blob = SIECObjectIOBlob::Create(m_store.GetStationId(), m_familyCode, ioa);
        // Set beforehand so that a null blob is reported as out of memory instead of the failed
        // lookup's code.
        hr = E_OUTOFMEMORY;
        if (blob) {
            try {
                SCacheTagDefinition definition;
                definition.m_n1 = static_cast<std::int16_t>(m_store.GetStationId());
                definition.m_parseBlob = TComPtr<IIOParseBlob>(static_cast<IIOParseBlob*>(blob.Get()));
                hr = section->GetTag(tagName.c_str(), &definition, tag.Put());
            } catch (const std::bad_alloc&) {
                hr = E_OUTOFMEMORY;
            }
        }
    }
    if (Failed(hr)) {
        Log(ELogCategory::Driver, kLogTagFailed, m_store.GetName().c_str(), tagName.c_str(), static_cast<unsigned>(hr));
    } else {
        entry->SetHostTag(std::move(tag));
    }
    return entry;
}
