// Exported: lists and the list walk.
#include "morvel/morvel.h"

#include "morvel/detail/ApiGuard.h"
#include "morvel/detail/ValueOps.h"

#include <mutex>
#include <unordered_set>

using namespace morvel;

namespace {

constexpr HVPOSITION kWalkEnd = 0xFFFFFFFFu;

// Appends are the only way a value comes to hold an existing value, so serialising them makes the
// check "the list is not inside the item" and the insertion one step. Lock order: this, then a
// value's stripe (one at a time).
std::mutex g_appendLock;

// True when target is item or is held by item at any depth (iterative, each value visited once).
bool Reaches(HVALUE item, HVALUE target)
{
    std::vector<HVALUE> pending{item};
    std::unordered_set<HVALUE> seen;
    Table().AddRefHeld(item);
    bool found = false;
    while (!pending.empty()) {
        const HVALUE current = pending.back();
        pending.pop_back();
        if (!found && current == target) {
            found = true;
        }
        if (!found && seen.insert(current).second) {
            std::vector<HVALUE> children;
            Table().With(current, [&](SValueData& data) {
                CollectChildren(data, children);
                for (HVALUE child : children) {
                    Table().AddRefHeld(child);
                }
                return true;
            });
            pending.insert(pending.end(), children.begin(), children.end());
        }
        Table().Release(current);
    }
    return found;
}

bool Append(HVALUE list, HVALUE item)
{
    if (list == 0 || item == 0 || list == item) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_appendLock);
    if (!Table().AddRef(item)) {
        return false;
    }
    bool appended = false;
    if (!Reaches(item, list)) {
        Table().With(list, [&](SValueData& data) {
            if (data.type == MORVEL_TYPE_NULL) {
                data.type = MORVEL_TYPE_LIST;
                data.scalar = SCell{};
            }
            if (data.type != MORVEL_TYPE_LIST || data.cells.size() >= kMaxCount) {
                return true;
            }
            SCell cell;
            cell.child = item;
            data.cells.push_back(std::move(cell));
            appended = true;
            return true;
        });
    }
    if (!appended) {
        Table().Release(item);
    }
    return appended;
}

HVALUE WalkAt(HVALUE value, HVPOSITION* position, bool first)
{
    if (position == nullptr) {
        return 0;
    }
    if (!first && *position == kWalkEnd) {
        return 0;
    }
    const HVPOSITION index = first ? 0 : *position;
    HVALUE result = 0;
    bool isList = false;
    const bool live = Table().With(value, [&](SValueData& data) {
        isList = data.type == MORVEL_TYPE_LIST;
        if (isList && index < data.cells.size()) {
            result = data.cells[index].child;
            Table().AddRefHeld(result);
        }
        return true;
    });
    if (!live) {
        *position = kWalkEnd;
        return 0;
    }
    if (!isList) {
        // A single value is a list of one: itself, given once.
        *position = kWalkEnd;
        return first && Table().AddRef(value) ? value : 0;
    }
    *position = result != 0 ? index + 1 : kWalkEnd;
    return result;
}

} // namespace

extern "C" {

bool hvListAppend(HVALUE list, HVALUE item)
{
    return Guarded(false, [&] { return Append(list, item); });
}

uint32_t hvGetListCount(HVALUE value)
{
    uint32_t count = 0;
    Table().With(value, [&](SValueData& data) {
        count = data.type == MORVEL_TYPE_LIST ? static_cast<uint32_t>(data.cells.size()) : 1;
        return true;
    });
    return count;
}

HVALUE hvGetListFirst(HVALUE value, HVPOSITION* position)
{
    return Guarded<HVALUE>(0, [&] { return WalkAt(value, position, true); });
}

HVALUE hvGetListNext(HVALUE value, HVPOSITION* position)
{
    return Guarded<HVALUE>(0, [&] { return WalkAt(value, position, false); });
}

} // extern "C"
