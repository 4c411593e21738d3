/*
 * Copies a live value with all it holds into a tree free of handles, and turns such a tree back
 * into new table values. Take walks down from the root, while Build creates the innermost values
 * first, so that each container receives finished handles.
 */
#include "morvel/detail/CValueTree.h"

#include "morvel/detail/ValueOps.h"

#include <utility>

namespace morvel {

bool CValueTree::Take(HVALUE handle, SNode& node)
{
    uint32_t budget = kMaxNodes;
    return Take(handle, node, 1, budget);
}

bool CValueTree::Take(HVALUE handle, SNode& node, uint32_t depth, uint32_t& budget)
{
    // The root has depth 1, and one budget is shared by the whole walk. The depth limit also ends
    // a walk through values that hold each other in a circle.
    if (depth > kMaxDepth || budget == 0) {
        return false;
    }
    --budget;
    std::vector<HVALUE> held;
    const bool live = Table().With(handle, [&](SValueData& data) {
        node.type = data.type;
        node.quality = data.quality;
        node.timestamp = data.timestamp;
        node.scalar = data.scalar;
        node.cells = data.cells;
        CollectChildren(data, held);
        for (HVALUE child : held) {
            // References taken under the lock keep the children alive until the recursion reads
            // them after the lock is dropped.
            Table().AddRefHeld(child);
        }
        return true;
    });
    if (!live) {
        return false;
    }
    // The node owns no references, so the copied handles are cleared.
    node.scalar.child = 0;
    for (SCell& cell : node.cells) {
        cell.child = 0;
    }
    bool ok = true;
    node.children.resize(held.size());
    for (size_t i = 0; i < held.size() && ok; ++i) {
        ok = Take(held[i], node.children[i], depth + 1, budget);
    }
    Table().ReleaseAll(held);
    return ok;
}

// Consumes the node even on failure.
bool CValueTree::Build(SNode&& node, SValueData& data)
{
    data.type = node.type;
    data.quality = node.quality;
    data.timestamp = node.timestamp;
    data.scalar = std::move(node.scalar);
    data.cells = std::move(node.cells);
    std::vector<HVALUE> made;
    bool ok = true;
    for (SNode& childNode : node.children) {
        SValueData childData;
        HVALUE child = 0;
        if (!Build(std::move(childNode), childData) || (child = Table().Create(std::move(childData))) == 0) {
            std::vector<HVALUE> orphans;
            // A failed inner Build has already cleared its handles, so this can find some only
            // when Create returned 0.
            CollectChildren(childData, orphans);
            Table().ReleaseAll(orphans);
            ok = false;
            break;
        }
        made.push_back(child);
    }
    if (ok && data.type == MORVEL_TYPE_HVAL) {
        ok = made.size() == 1;
        if (ok) {
            data.scalar.child = made[0];
        }
    } else if (ok && HoldsValues(data.type)) {
        ok = made.size() == data.cells.size();
        for (size_t i = 0; ok && i < made.size(); ++i) {
            data.cells[i].child = made[i];
        }
    } else if (ok) {
        ok = made.empty();
    }
    if (!ok) {
        Table().ReleaseAll(made);
        // Cleared so that the caller cannot release the same handles again.
        data.scalar.child = 0;
        for (SCell& cell : data.cells) {
            cell.child = 0;
        }
    }
    return ok;
}

} // namespace morvel
