// Exported: arrays, element set and get.
#include "morvel/morvel.h"

#include "morvel/detail/ApiGuard.h"
#include "morvel/detail/TimeConversion.h"
#include "morvel/detail/ValueOps.h"

using namespace morvel;

namespace {

// A list may have up to kMaxCount elements, a type up to MORVEL_TYPE_TIME must come with count 0,
// and the array types take the same limit as a list. MORVEL_TYPE_ARRAY itself, without an element
// type, is refused.
bool IsValidArrayRequest(uint32_t type, uint32_t count)
{
    if (count > kMaxCount) {
        return false;
    }
    if (type == MORVEL_TYPE_LIST) {
        return true;
    }
    if (type <= MORVEL_TYPE_TIME) {
        return count == 0;
    }
    return type > MORVEL_TYPE_ARRAY && type <= MORVEL_TYPE_ARRAY_TIME;
}

// Builds the new contents aside in fresh and hands them to ReplaceContents only when complete, so
// a refused request or a failed child leaves the value as it was. The check must come before the
// cast to uint8_t, which could otherwise cut a large number down to a different type.
bool SetArray(HVALUE value, uint32_t type, uint32_t count)
{
    if (!IsValidArrayRequest(type, count)) {
        return false;
    }
    SValueData fresh;
    fresh.type = static_cast<uint8_t>(type);
    std::vector<HVALUE> made;
    bool ok = true;
    if (type == MORVEL_TYPE_HVAL) {
        fresh.scalar.child = CreateEmpty();
        ok = fresh.scalar.child != 0;
    } else if (type == MORVEL_TYPE_LIST || IsArrayType(fresh.type)) {
        fresh.cells.resize(count);
        // Each cell gets its own empty child at once, so that hvSetAtHVALUE has an element to copy
        // into and hvGetAtHVALUE one to hand out.
        if (HoldsValues(fresh.type)) {
            for (SCell& cell : fresh.cells) {
                cell.child = CreateEmpty();
                if (cell.child == 0) {
                    ok = false;
                    break;
                }
            }
        }
    }
    if (!ok) {
        // Children are handles in the table and have to be given back explicitly. If the third of
        // three cannot be created, the two already made are released here.
        CollectChildren(fresh, made);
        Table().ReleaseAll(made);
        return false;
    }
    return ReplaceContents(value, std::move(fresh), false);
}

// Integers of every width travel in one signed 64-bit cell, which holds the whole uint32_t range:
// 4294967295 stays positive. The type argument tells SetAt which width the caller meant.
bool SetAtInteger(HVALUE value, uint32_t index, uint8_t type, int64_t number)
{
    return Guarded(false, [&] { return SetAt(value, index, type, IntegerCell(number)); });
}

// Clears the caller's number before the lookup, so a failed read leaves 0 and not an old value.
// The result is then narrowed from 64 bits to T, so T has to match the type passed along with it.
template <class T>
bool GetAtInteger(HVALUE value, uint32_t index, uint8_t type, T* number)
{
    if (number == nullptr) {
        return false;
    }
    *number = 0;
    SCell cell;
    if (!Guarded(false, [&] { return GetAt(value, index, type, cell); })) {
        return false;
    }
    *number = static_cast<T>(cell.integer);
    return true;
}

} // namespace

extern "C" {

bool hvSetArray(HVALUE value, uint32_t type, uint32_t count)
{
    return Guarded(false, [&] { return SetArray(value, type, count); });
}

bool hvSetAtI8(HVALUE value, uint32_t index, int8_t number) { return SetAtInteger(value, index, MORVEL_TYPE_I8, number); }
bool hvSetAtU8(HVALUE value, uint32_t index, uint8_t number) { return SetAtInteger(value, index, MORVEL_TYPE_U8, number); }
bool hvSetAtI16(HVALUE value, uint32_t index, int16_t number)
{
    return SetAtInteger(value, index, MORVEL_TYPE_I16, number);
}
bool hvSetAtU16(HVALUE value, uint32_t index, uint16_t number)
{
    return SetAtInteger(value, index, MORVEL_TYPE_U16, number);
}
bool hvSetAtI32(HVALUE value, uint32_t index, int32_t number)
{
    return SetAtInteger(value, index, MORVEL_TYPE_I32, number);
}
bool hvSetAtU32(HVALUE value, uint32_t index, uint32_t number)
{
    return SetAtInteger(value, index, MORVEL_TYPE_U32, number);
}

// A real cell holds a double, which represents each float value exactly, so the cast back in
// hvGetAtR32 loses nothing.
bool hvSetAtR32(HVALUE value, uint32_t index, float number)
{
    return Guarded(false, [&] { return SetAt(value, index, MORVEL_TYPE_R32, RealCell(static_cast<double>(number))); });
}

bool hvSetAtR64(HVALUE value, uint32_t index, double number)
{
    return Guarded(false, [&] { return SetAt(value, index, MORVEL_TYPE_R64, RealCell(number)); });
}

bool hvSetAtTIME(HVALUE value, uint32_t index, TIME time)
{
    if (!IsValidTime(time)) {
        return false;
    }
    SCell cell;
    // Only seconds and milliseconds are taken over; the third member is stored as 0 whatever the
    // caller left in it.
    cell.time = TIME{time.seconds, time.milliseconds, 0};
    return Guarded(false, [&] { return SetAt(value, index, MORVEL_TYPE_TIME, std::move(cell)); });
}

bool hvSetAtSTR(HVALUE value, uint32_t index, const char* text)
{
    // Has to be refused before the assignment to the cell below, which needs a text; an empty text
    // passes this check.
    if (text == nullptr) {
        return false;
    }
    return Guarded(false, [&] {
        SCell cell;
        cell.text = text;
        return SetAt(value, index, MORVEL_TYPE_STR, std::move(cell));
    });
}

// Copies the contents of source into the child that the element already has, instead of storing
// the source handle. The caller therefore still holds source afterwards and must release it as
// before.
bool hvSetAtHVALUE(HVALUE value, uint32_t index, HVALUE source)
{
    return Guarded(false, [&] {
        HVALUE element = 0;
        if (!ChildAt(value, index, element)) {
            return false;
        }
        const bool ok = CopyInto(element, source);
        // ChildAt handed out a reference, which is given back whether or not the copy succeeded;
        // the result is kept in ok because the release must come after the copy.
        Table().Release(element);
        return ok;
    });
}

bool hvGetAtI8(HVALUE value, uint32_t index, int8_t* number)
{
    return GetAtInteger(value, index, MORVEL_TYPE_I8, number);
}
bool hvGetAtU8(HVALUE value, uint32_t index, uint8_t* number)
{
    return GetAtInteger(value, index, MORVEL_TYPE_U8, number);
}
bool hvGetAtI16(HVALUE value, uint32_t index, int16_t* number)
{
    return GetAtInteger(value, index, MORVEL_TYPE_I16, number);
}
bool hvGetAtU16(HVALUE value, uint32_t index, uint16_t* number)
{
    return GetAtInteger(value, index, MORVEL_TYPE_U16, number);
}
bool hvGetAtI32(HVALUE value, uint32_t index, int32_t* number)
{
    return GetAtInteger(value, index, MORVEL_TYPE_I32, number);
}
bool hvGetAtU32(HVALUE value, uint32_t index, uint32_t* number)
{
    return GetAtInteger(value, index, MORVEL_TYPE_U32, number);
}

bool hvGetAtR32(HVALUE value, uint32_t index, float* number)
{
    if (number == nullptr) {
        return false;
    }
    *number = 0.0f;
    SCell cell;
    if (!Guarded(false, [&] { return GetAt(value, index, MORVEL_TYPE_R32, cell); })) {
        return false;
    }
    *number = static_cast<float>(cell.real);
    return true;
}

bool hvGetAtR64(HVALUE value, uint32_t index, double* number)
{
    if (number == nullptr) {
        return false;
    }
    *number = 0.0;
    SCell cell;
    if (!Guarded(false, [&] { return GetAt(value, index, MORVEL_TYPE_R64, cell); })) {
        return false;
    }
    *number = cell.real;
    return true;
}

// On a failed read the caller finds a zeroed TIME; only a null pointer is refused without writing
// anything.
bool hvGetAtTIME(HVALUE value, uint32_t index, TIME* time)
{
    if (time == nullptr) {
        return false;
    }
    *time = TIME{};
    SCell cell;
    if (!Guarded(false, [&] { return GetAt(value, index, MORVEL_TYPE_TIME, cell); })) {
        return false;
    }
    *time = cell.time;
    return true;
}

// The pointer is lent by LendTextAt and no copy is made here, so the caller must not free it.
// BlankSecrets reads a name this way and uses it at once.
bool hvGetAtSTR(HVALUE value, uint32_t index, const char** text)
{
    if (text == nullptr) {
        return false;
    }
    *text = nullptr;
    const char* lent = nullptr;
    if (!Guarded(false, [&] { return LendTextAt(value, index, lent); })) {
        return false;
    }
    *text = lent;
    return true;
}

// Hands out the element itself, not a copy: a change made through the handle shows in the array,
// which BlankSecrets relies on. Unlike hvSetAtHVALUE, it does not release the reference from
// ChildAt, which passes to the caller, who must release it. On failure the handle is 0 and there
// is nothing to release.
bool hvGetAtHVALUE(HVALUE value, uint32_t index, HVALUE* element)
{
    if (element == nullptr) {
        return false;
    }
    *element = 0;
    HVALUE child = 0;
    if (!ChildAt(value, index, child)) {
        return false;
    }
    *element = child;
    return true;
}

} // extern "C"
