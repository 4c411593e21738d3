// Exported: scalar set and get.
#include "morvel/morvel.h"

#include "morvel/detail/ApiGuard.h"
#include "morvel/detail/CValueTree.h"
#include "morvel/detail/TimeConversion.h"
#include "morvel/detail/ValueOps.h"

#include <cstring>

using namespace morvel;

namespace {

// int64_t holds the full range of each integer type passed here, so hvSetU32 with 4294967295 stays
// positive while hvSetI8 with -5 keeps its sign; type records the width.
bool SetInteger(HVALUE value, uint8_t type, int64_t number)
{
    return Guarded(false, [&] { return SetScalar(value, type, IntegerCell(number)); });
}

// number is zeroed before the fetch, so a failed call leaves 0 rather than an old value. The cast
// back to T undoes the widening in SetInteger.
template <class T>
bool GetInteger(HVALUE value, uint8_t type, T* number)
{
    if (number == nullptr) {
        return false;
    }
    *number = 0;
    SCell cell;
    if (!Guarded(false, [&] { return GetScalar(value, type, cell); })) {
        return false;
    }
    *number = static_cast<T>(cell.integer);
    return true;
}

} // namespace

extern "C" {

bool hvSetI8(HVALUE value, int8_t number) { return SetInteger(value, MORVEL_TYPE_I8, number); }
bool hvSetU8(HVALUE value, uint8_t number) { return SetInteger(value, MORVEL_TYPE_U8, number); }
bool hvSetI16(HVALUE value, int16_t number) { return SetInteger(value, MORVEL_TYPE_I16, number); }
bool hvSetU16(HVALUE value, uint16_t number) { return SetInteger(value, MORVEL_TYPE_U16, number); }
bool hvSetI32(HVALUE value, int32_t number) { return SetInteger(value, MORVEL_TYPE_I32, number); }
bool hvSetU32(HVALUE value, uint32_t number) { return SetInteger(value, MORVEL_TYPE_U32, number); }

bool hvSetR32(HVALUE value, float number)
{
    // Both real types share the double in the cell. Every float fits a double exactly, so hvGetR32
    // can narrow it back without loss.
    return Guarded(false, [&] { return SetScalar(value, MORVEL_TYPE_R32, RealCell(static_cast<double>(number))); });
}

bool hvSetR64(HVALUE value, double number)
{
    return Guarded(false, [&] { return SetScalar(value, MORVEL_TYPE_R64, RealCell(number)); });
}

bool hvSetTIME(HVALUE value, TIME time)
{
    if (!IsValidTime(time)) {
        return false;
    }
    SCell cell;
    // Keeps only seconds and milliseconds; the third member is set to 0 whatever the caller
    // passed.
    cell.time = TIME{time.seconds, time.milliseconds, 0};
    return Guarded(false, [&] { return SetScalar(value, MORVEL_TYPE_TIME, std::move(cell)); });
}

bool hvSetSTR(HVALUE value, const char* text)
{
    if (text == nullptr) {
        return false;
    }
    // Copying the text can run out of memory, so the cell is filled inside Guarded. The copy stops
    // at the first NUL.
    return Guarded(false, [&] {
        SCell cell;
        cell.text = text;
        return SetScalar(value, MORVEL_TYPE_STR, std::move(cell));
    });
}

// Stores a copy of held, built from a snapshot of its tree, not held itself. That way a value
// cannot come to contain itself, even when both arguments are the same handle, and the caller
// keeps its own reference to held.
bool hvSetHVALUE(HVALUE value, HVALUE held)
{
    return Guarded(false, [&] {
        SNode node;
        SValueData data;
        if (!CValueTree::Take(held, node) || !CValueTree::Build(std::move(node), data)) {
            return false;
        }
        const HVALUE copy = Table().Create(std::move(data));
        if (copy == 0) {
            std::vector<HVALUE> orphans;
            CollectChildren(data, orphans);
            Table().ReleaseAll(orphans);
            return false;
        }
        Table().Count(MORVEL_STAT_COPIES);
        SValueData fresh;
        fresh.type = MORVEL_TYPE_HVAL;
        // The single reference from Create passes to fresh, so no further AddRef is made.
        fresh.scalar.child = copy;
        return ReplaceContents(value, std::move(fresh), false);
    });
}

bool hvGetI8(HVALUE value, int8_t* number) { return GetInteger(value, MORVEL_TYPE_I8, number); }
bool hvGetU8(HVALUE value, uint8_t* number) { return GetInteger(value, MORVEL_TYPE_U8, number); }
bool hvGetI16(HVALUE value, int16_t* number) { return GetInteger(value, MORVEL_TYPE_I16, number); }
bool hvGetU16(HVALUE value, uint16_t* number) { return GetInteger(value, MORVEL_TYPE_U16, number); }
bool hvGetI32(HVALUE value, int32_t* number) { return GetInteger(value, MORVEL_TYPE_I32, number); }
bool hvGetU32(HVALUE value, uint32_t* number) { return GetInteger(value, MORVEL_TYPE_U32, number); }

bool hvGetR32(HVALUE value, float* number)
{
    if (number == nullptr) {
        return false;
    }
    *number = 0.0f;
    SCell cell;
    if (!Guarded(false, [&] { return GetScalar(value, MORVEL_TYPE_R32, cell); })) {
        return false;
    }
    *number = static_cast<float>(cell.real);
    return true;
}

bool hvGetR64(HVALUE value, double* number)
{
    if (number == nullptr) {
        return false;
    }
    *number = 0.0;
    SCell cell;
    if (!Guarded(false, [&] { return GetScalar(value, MORVEL_TYPE_R64, cell); })) {
        return false;
    }
    *number = cell.real;
    return true;
}

bool hvGetTIME(HVALUE value, TIME* time)
{
    if (time == nullptr) {
        return false;
    }
    *time = TIME{};
    SCell cell;
    if (!Guarded(false, [&] { return GetScalar(value, MORVEL_TYPE_TIME, cell); })) {
        return false;
    }
    *time = cell.time;
    return true;
}

bool hvGetSTR(HVALUE value, const char** text)
{
    if (text == nullptr) {
        return false;
    }
    *text = nullptr;
    // The pointer goes through lent, so the caller's text stays null unless LendText succeeds.
    const char* lent = nullptr;
    if (!Guarded(false, [&] { return LendText(value, lent); })) {
        return false;
    }
    *text = lent;
    return true;
}

bool hvGetHVALUE(HVALUE value, HVALUE* held)
{
    if (held == nullptr) {
        return false;
    }
    *held = 0;
    HVALUE child = 0;
    Table().With(value, [&](SValueData& data) {
        if (data.type == MORVEL_TYPE_HVAL && data.scalar.child != 0) {
            // The child's reference is taken while the parent's lock is held. Once the lock is
            // dropped, another thread could replace the contents and free the child first. The
            // caller owns this reference and must release it.
            child = data.scalar.child;
            Table().AddRefHeld(child);
        }
        return true;
    });
    *held = child;
    return child != 0;
}

} // extern "C"
