#pragma once
// One ASDU type id of a point store, and the family whose entries it shares with the other type ids
// of its information-type family. The store owns its types; every operation runs under the store's
// lock.

#include "kit/CSafeHVALUE.h"

#include <cstdint>

class CDataCache;
class CDataEntry;
struct SCacheFamily;

class CCacheType : public CSafeHVALUE {
public:
    // Holds one reference on family.
    CCacheType(CDataCache& store, std::uint16_t typeId, SCacheFamily& family, bool owner, std::int32_t familyCode);
    CCacheType(const CCacheType&) = delete;
    CCacheType& operator=(const CCacheType&) = delete;
    // Drops the reference on the family; the last one deletes its entries and the family.
    ~CCacheType() override;

    // The entry of ioa in the family, made when absent (with its host tag in callback mode); null
    // when memory runs out.
    CDataEntry* GetOrCreateEntry(std::uint32_t ioa);
    CDataEntry* FindEntry(std::uint32_t ioa) const;

    std::uint16_t GetTypeId() const { return m_typeId; }
    SCacheFamily& GetFamily() const { return m_family; }
    // The one type of a family that enumerates it in a general interrogation.
    bool IsOwner() const { return m_owner; }
    // EIECObjectType 14 to 20 for the families SP to MEf, else -1.
    std::int32_t GetFamilyCode() const { return m_familyCode; }

private:
    CDataCache& m_store;
    const std::uint16_t m_typeId;
    SCacheFamily& m_family;
    const bool m_owner;
    const std::int32_t m_familyCode;
};
