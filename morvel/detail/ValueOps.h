#pragma once
// Operations shared by the exported functions: payload replacement and element access, each under
// the one value's lock, reaching held values only after that lock is dropped.
#include "morvel/CValueTable.h"
#include "morvel/detail/SValueData.h"

#include <cstdint>
#include <vector>

namespace morvel {

inline CValueTable& Table() { return CValueTable::Instance(); }

// A null payload stamped with the library's current time and good quality.
SValueData NewPayload();
// A new null value; 0 when out of memory.
HVALUE CreateEmpty();

// Replaces type, scalar and cells of the value by those of fresh (and with withQualityAndStamp also
// quality and timestamp), releasing what the value held before. On failure the handles fresh owns
// are released.
bool ReplaceContents(HVALUE handle, SValueData&& fresh, bool withQualityAndStamp);

// Sets a scalar of type 1..11 (not 10), replacing whatever the value was.
bool SetScalar(HVALUE handle, uint8_t type, SCell&& cell);

// Reads the scalar of a value converted to an element type (1..11 except 9 and 10), through HVAL
// values.
bool GetScalar(HVALUE handle, uint8_t type, SCell& out);
// Reads element index converted to the element type (array, array of values, list, or index 0 of
// any other value).
bool GetAt(HVALUE handle, uint32_t index, uint8_t type, SCell& out);
// Lends the text of a value or of an element.
bool LendText(HVALUE handle, const char*& text);
bool LendTextAt(HVALUE handle, uint32_t index, const char*& text);
// Writes element index from a cell of the given type (see hvSetAt* in morvel.h).
bool SetAt(HVALUE handle, uint32_t index, uint8_t type, SCell&& cell);

// Element index of an array of values or a list, or index 0 of a HVAL value, with a reference.
bool ChildAt(HVALUE handle, uint32_t index, HVALUE& child);

// Copies source into target (deep); target == source succeeds without change.
bool CopyInto(HVALUE target, HVALUE source);

} // namespace morvel
