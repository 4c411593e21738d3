#pragma once
// The registry of the settings descriptors: every descriptor registers itself at construction and
// leaves at destruction. It finds a descriptor by key, ignoring ASCII case. The descriptors of the
// station list (empty key) are listed but never found by name.
//
// Filled while the library loads, before any other thread runs driver code, and read-only after
// that: it has no lock.

#include "platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CProp;

class CPropRegistry {
public:
    CPropRegistry() = default;
    CPropRegistry(const CPropRegistry&) = delete;
    CPropRegistry& operator=(const CPropRegistry&) = delete;
    ~CPropRegistry() = default;

    // Adds prop; a non-empty key takes the key map's entry (an entry whose key equals it ignoring
    // case is replaced).
    void Register(const CProp& prop);
    // Removes prop, and its key map entry when that still names prop.
    void Unregister(const CProp& prop);

    // The descriptor whose key equals name ignoring ASCII case, or null (also for a null name and
    // for every station-list key). index is set to -1 in every case.
    const CProp* FindProperty(const char* name, std::int32_t& index) const;
    const CProp* FindProperty(const char* name) const;
    // True when name is longer than 4 characters and begins with "IEC." in any case.
    static bool IsIECPropertyName(const char* name);

    // Every registered descriptor, in registration order (the table's declaration order).
    const std::vector<const CProp*>& GetProperties() const { return m_properties; }
    std::size_t GetCount() const { return m_properties.size(); }

private:
    std::vector<const CProp*> m_properties;
    std::map<std::string, const CProp*, platform::SLessNoCase> m_keys;
};
