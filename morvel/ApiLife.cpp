// Exported: life, copy, type, quality, statistics.
#include "morvel/morvel.h"

#include "morvel/detail/ApiGuard.h"
#include "morvel/detail/CValueTree.h"
#include "morvel/detail/ValueOps.h"

using namespace morvel;

extern "C" {

HVALUE hvCreate(void)
{
    return Guarded<HVALUE>(0, [] { return CreateEmpty(); });
}

// A null or stale handle fails, and so does a count already at UINT32_MAX; the statistic moves
// only for references really added.
bool hvAddRef(HVALUE value)
{
    if (!Table().AddRef(value)) {
        return false;
    }
    Table().Count(MORVEL_STAT_ADDREF);
    return true;
}

bool hvRelease(HVALUE value)
{
    // Guarded because freeing the last reference gathers the children in a vector, which can run
    // out of memory.
    return Guarded(false, [&] {
        if (!Table().Release(value)) {
            return false;
        }
        // Counts one per successful call; the children freed along with the value are not added
        // here.
        Table().Count(MORVEL_STAT_RELEASE);
        return true;
    });
}

uint32_t hvGetRefCount(HVALUE value) { return Table().RefCount(value); }

bool hvClear(HVALUE value)
{
    return Guarded(false, [&] { return ReplaceContents(value, SValueData{}, false); });
}

bool hvCopyFrom(HVALUE target, HVALUE source)
{
    return Guarded(false, [&] { return CopyInto(target, source); });
}

HVALUE hvCloneOf(HVALUE source)
{
    return Guarded<HVALUE>(0, [&]() -> HVALUE {
        SNode node;
        SValueData data;
        if (!CValueTree::Take(source, node) || !CValueTree::Build(std::move(node), data)) {
            return 0;
        }
        const HVALUE clone = Table().Create(std::move(data));
        // Create fails before it moves from data, so data still holds its child references. They
        // are released here, or the children would stay alive with no owner.
        if (clone == 0) {
            std::vector<HVALUE> orphans;
            CollectChildren(data, orphans);
            Table().ReleaseAll(orphans);
            return 0;
        }
        Table().Count(MORVEL_STAT_COPIES);
        return clone;
    });
}

// A dead handle leaves type at MORVEL_TYPE_NULL, so the result alone does not tell it from a live
// empty value.
uint32_t hvGetType(HVALUE value)
{
    uint32_t type = MORVEL_TYPE_NULL;
    Table().With(value, [&](SValueData& data) {
        type = data.type;
        return true;
    });
    return type;
}

bool hvIsArray(HVALUE value) { return IsArrayType(static_cast<uint8_t>(hvGetType(value))); }

uint32_t hvGetCount(HVALUE value)
{
    // A list or array counts its cells, an empty value gives 0 and a single value 1.
    // hvGetListCount differs: it gives 1 for a live empty value.
    uint32_t count = 0;
    Table().With(value, [&](SValueData& data) {
        if (IsArrayType(data.type) || data.type == MORVEL_TYPE_LIST) {
            count = static_cast<uint32_t>(data.cells.size());
        } else {
            count = data.type == MORVEL_TYPE_NULL ? 0 : 1;
        }
        return true;
    });
    return count;
}

uint8_t hvGetQuality(HVALUE value)
{
    uint8_t quality = 0;
    Table().With(value, [&](SValueData& data) {
        quality = data.quality;
        return true;
    });
    return quality;
}

bool hvSetQuality(HVALUE value, uint8_t quality)
{
    return Table().With(value, [&](SValueData& data) {
        data.quality = quality;
        return true;
    });
}

uint32_t hvGetStatistics(uint32_t* counters, uint32_t count) { return Table().Statistics(counters, count); }

} // extern "C"
