#pragma once
// The points of one information-type family in a point store: the type ids of a family (single
// points without time, with CP24 and with CP56 time tag) share one record, so one address reached
// under any of them is one entry. Held by the family's types (CCacheType); the reference count
// changes only under the point store's lock, and the holder that drops the last reference deletes
// every entry and the record.

#include "iec/app/CDataEntry.h"

#include <cstdint>
#include <map>
#include <string>

struct SCacheFamily {
    std::string name;          // empty for a family made on demand
    std::uint32_t refCount = 0; // under the point store's lock
    std::map<std::uint32_t, CDataEntry> entries; // by IOA; the entries live in the map's nodes
};
