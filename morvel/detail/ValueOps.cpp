#include "morvel/detail/ValueOps.h"

#include "morvel/detail/CValueTree.h"
#include "morvel/detail/Conversion.h"
#include "morvel/detail/TimeConversion.h"

#include <utility>

namespace morvel {

namespace {

template <class F>
bool VisitScalar(HVALUE handle, F&& visit, uint32_t depth);

// Under the lock of a value: visits its scalar, or takes a reference to the value a HVAL value holds
// (into child) for the caller to follow.
template <class F>
void VisitOwnScalar(SValueData& data, F& visit, HVALUE& child, bool& result)
{
    if (data.type == MORVEL_TYPE_HVAL) {
        child = data.scalar.child;
        Table().AddRefHeld(child);
    } else if (IsElementType(data.type)) {
        result = visit(data.type, data.scalar);
    }
}

// After the lock of the value at depth is dropped: follows a held child (and gives its reference
// back), or counts a failed visit.
template <class F>
bool FinishVisit(bool live, HVALUE child, bool result, F& visit, uint32_t depth)
{
    if (!live) {
        return false;
    }
    if (child != 0) {
        result = depth < kMaxDepth && VisitScalar(child, visit, depth + 1);
        Table().Release(child);
        return result;
    }
    if (!result) {
        Table().Count(MORVEL_STAT_CONVERT_FAILED);
    }
    return result;
}

// Calls visit(type, cell) under the lock of the value that finally holds the scalar: the value
// itself, or the value a HVAL value holds (followed after dropping the holder's lock).
template <class F>
bool VisitScalar(HVALUE handle, F&& visit, uint32_t depth)
{
    HVALUE child = 0;
    bool result = false;
    const bool live = Table().With(handle, [&](SValueData& data) {
        VisitOwnScalar(data, visit, child, result);
        return true;
    });
    return FinishVisit(live, child, result, visit, depth);
}

// Calls visit(type, cell) for element index of an array or list (index 0 of a scalar is the scalar).
template <class F>
bool VisitAt(HVALUE handle, uint32_t index, F&& visit)
{
    HVALUE child = 0;
    bool result = false;
    const bool live = Table().With(handle, [&](SValueData& data) {
        if (IsArrayType(data.type) && !HoldsValues(data.type)) {
            if (index < data.cells.size()) {
                result = visit(ElementType(data.type), data.cells[index]);
            }
        } else if (HoldsValues(data.type)) {
            if (index < data.cells.size()) {
                child = data.cells[index].child;
                Table().AddRefHeld(child);
            }
        } else if (index == 0) {
            VisitOwnScalar(data, visit, child, result);
        }
        return true;
    });
    return FinishVisit(live, child, result, visit, 1);
}

// The visitor that lends the text of a STR cell.
auto TextLender(const char*& text)
{
    return [&text](uint8_t from, const SCell& cell) {
        if (from != MORVEL_TYPE_STR) {
            return false;
        }
        text = cell.text.c_str();
        return true;
    };
}

// Stores a converted cell into an element of a typed (not text) array, numbers and time only.
void StoreConverted(SCell& element, const SCell& converted)
{
    element.integer = converted.integer;
    element.real = converted.real;
    element.time = converted.time;
}

} // namespace

SValueData NewPayload()
{
    SValueData data;
    data.timestamp = CurrentTimeStamp();
    if (!IsTimeStampInRange(data.timestamp)) {
        data.timestamp = 0.0;
    }
    return data;
}

HVALUE CreateEmpty() { return Table().Create(NewPayload()); }

bool ReplaceContents(HVALUE handle, SValueData&& fresh, bool withQualityAndStamp)
{
    std::vector<HVALUE> released;
    SValueData old;
    CollectChildren(fresh, released); // given back when the value cannot take them
    const bool live = Table().With(handle, [&](SValueData& data) {
        std::vector<HVALUE> previous;
        CollectChildren(data, previous);
        released.swap(previous);
        old.scalar = std::move(data.scalar);
        old.cells = std::move(data.cells);
        data.type = fresh.type;
        data.scalar = std::move(fresh.scalar);
        data.cells = std::move(fresh.cells);
        if (withQualityAndStamp) {
            data.quality = fresh.quality;
            data.timestamp = fresh.timestamp;
        }
        return true;
    });
    Table().ReleaseAll(released);
    return live;
}

bool SetScalar(HVALUE handle, uint8_t type, SCell&& cell)
{
    SValueData fresh;
    fresh.type = type;
    fresh.scalar = std::move(cell);
    return ReplaceContents(handle, std::move(fresh), false);
}

bool GetScalar(HVALUE handle, uint8_t type, SCell& out)
{
    return VisitScalar(
        handle, [&](uint8_t from, const SCell& cell) { return ConvertCell(from, cell, type, out); }, 1);
}

bool GetAt(HVALUE handle, uint32_t index, uint8_t type, SCell& out)
{
    return VisitAt(handle, index, [&](uint8_t from, const SCell& cell) { return ConvertCell(from, cell, type, out); });
}

bool LendText(HVALUE handle, const char*& text) { return VisitScalar(handle, TextLender(text), 1); }

bool LendTextAt(HVALUE handle, uint32_t index, const char*& text) { return VisitAt(handle, index, TextLender(text)); }

bool SetAt(HVALUE handle, uint32_t index, uint8_t type, SCell&& cell)
{
    HVALUE child = 0;
    bool result = false;
    SValueData old;
    const bool live = Table().With(handle, [&](SValueData& data) {
        if (IsArrayType(data.type) && !HoldsValues(data.type)) {
            if (index >= data.cells.size()) {
                return true;
            }
            const uint8_t elementType = ElementType(data.type);
            if (elementType == MORVEL_TYPE_STR) {
                if (type == MORVEL_TYPE_STR) {
                    data.cells[index].text.swap(cell.text);
                    result = true;
                }
                return true;
            }
            SCell converted;
            if (ConvertCell(type, cell, elementType, converted)) {
                StoreConverted(data.cells[index], converted);
                result = true;
            }
        } else if (HoldsValues(data.type)) {
            if (index < data.cells.size()) {
                child = data.cells[index].child;
                Table().AddRefHeld(child);
            }
        } else if (index == 0) {
            if (data.type == MORVEL_TYPE_HVAL) {
                child = data.scalar.child;
                Table().AddRefHeld(child);
            } else {
                // Null or a scalar without held values: replaced like the scalar setter.
                old.scalar = std::move(data.scalar);
                data.type = type;
                data.scalar = std::move(cell);
                result = true;
            }
        }
        return true;
    });
    if (!live) {
        return false;
    }
    if (child != 0) {
        result = SetScalar(child, type, std::move(cell));
        Table().Release(child);
        return result;
    }
    if (!result) {
        Table().Count(MORVEL_STAT_CONVERT_FAILED);
    }
    return result;
}

bool ChildAt(HVALUE handle, uint32_t index, HVALUE& child)
{
    child = 0;
    Table().With(handle, [&](SValueData& data) {
        if (HoldsValues(data.type) && index < data.cells.size()) {
            child = data.cells[index].child;
        } else if (data.type == MORVEL_TYPE_HVAL && index == 0) {
            child = data.scalar.child;
        }
        if (child != 0) {
            Table().AddRefHeld(child);
        }
        return true;
    });
    return child != 0;
}

bool CopyInto(HVALUE target, HVALUE source)
{
    if (target == source) {
        return Table().With(target, [](SValueData&) { return true; });
    }
    SNode node;
    if (!CValueTree::Take(source, node)) {
        return false;
    }
    SValueData fresh;
    if (!CValueTree::Build(std::move(node), fresh)) {
        return false;
    }
    Table().Count(MORVEL_STAT_COPIES);
    return ReplaceContents(target, std::move(fresh), true);
}

} // namespace morvel
