#pragma once
// libmorvel: the value library shared by the host and the driver.
//
// A value (HVALUE) is a reference-counted handle of one value: a type code, a payload (scalar, text,
// array or list), a quality octet and a timestamp. The host and the driver link the one copy of the
// library, so a handle made on one side is valid on the other.
//
// General contract (holds for every function below unless its comment says otherwise):
// - HVALUE is an opaque 32-bit handle (an index and a generation), never a pointer. 0 is the null
//   handle. The low octet of a valid handle is never 0, so its low 16 bits are never all zero.
// - Every function accepts the null handle and stale or foreign handles (released values, random
//   numbers): it then fails cleanly (false, 0 or the null handle) and never crashes.
// - Get functions return true on success and fill their out argument; on failure they clear it
//   (0, an empty TIME, a null pointer or the null handle). A null out pointer makes them fail.
// - Set functions return true on success; on failure the value is unchanged.
// - Nothing here throws; running out of memory makes the call fail.
// - Thread safety: calls on different handles may run concurrently; concurrent calls on one handle
//   are serialised inside the library and never corrupt it (what one thread sees of another's
//   change is a whole before or after state). Reference counts are interlocked.
// - Texts are multibyte texts in UTF-8, terminated by a NUL. There are no wide-text functions:
//   callers convert UTF-16 texts with their own helpers before a set and after a get.
// - Time: a timestamp is a double, seconds since 1970-01-01 00:00:00 UTC. TIME holds the same point
//   as whole seconds and milliseconds on the same epoch. TIMEX is a local-time breakdown in the
//   process time zone (TZ, as taken by the last tzset()).
#include <stdbool.h>
#include <stdint.h>

#if defined(MORVEL_BUILDING)
#define MORVEL_API __attribute__((visibility("default")))
#else
#define MORVEL_API
#endif

#ifdef __cplusplus
#define MORVEL_STATIC_ASSERT(cond, text) static_assert(cond, text)
extern "C" {
#else
#define MORVEL_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

typedef uint32_t HVALUE;

// Cursor of the list walk (hvGetListFirst, hvGetListNext).
typedef uint32_t HVPOSITION;

// Type codes, as hvGetType reports them. An array has 0x80 plus the code of its elements.
enum {
    MORVEL_TYPE_NULL = 0,  // no value
    MORVEL_TYPE_I8 = 1,
    MORVEL_TYPE_U8 = 2,
    MORVEL_TYPE_I16 = 3,
    MORVEL_TYPE_U16 = 4,
    MORVEL_TYPE_I32 = 5,
    MORVEL_TYPE_U32 = 6,
    MORVEL_TYPE_R32 = 7,   // float
    MORVEL_TYPE_R64 = 8,   // double
    MORVEL_TYPE_STR = 9,   // text
    MORVEL_TYPE_HVAL = 10, // a value holding another value
    MORVEL_TYPE_TIME = 11, // TIME
    MORVEL_TYPE_LIST = 12, // list of values
    MORVEL_TYPE_ARRAY = 0x80,
    MORVEL_TYPE_ARRAY_I8 = 0x81,
    MORVEL_TYPE_ARRAY_U8 = 0x82,
    MORVEL_TYPE_ARRAY_I16 = 0x83,
    MORVEL_TYPE_ARRAY_U16 = 0x84,
    MORVEL_TYPE_ARRAY_I32 = 0x85,  // 133
    MORVEL_TYPE_ARRAY_U32 = 0x86,
    MORVEL_TYPE_ARRAY_R32 = 0x87,
    MORVEL_TYPE_ARRAY_R64 = 0x88,
    MORVEL_TYPE_ARRAY_STR = 0x89,  // 137
    MORVEL_TYPE_ARRAY_HVAL = 0x8A, // 138
    MORVEL_TYPE_ARRAY_TIME = 0x8B
};

// Quality octet: 192 is good. hvCreate gives a new value this quality.
enum { MORVEL_QUALITY_GOOD = 192 };

// Limits: arrays and lists hold at most MORVEL_MAX_COUNT elements; values nest (list in list,
// value in array of values) at most MORVEL_MAX_DEPTH levels deep for copies and streams.
enum { MORVEL_MAX_COUNT = 1048576, MORVEL_MAX_DEPTH = 64 };

// A point in time: whole seconds since 1970-01-01 00:00:00 UTC and milliseconds (0..999). TIME covers
// 1970 to 2106; earlier or later points cannot be a TIME.
typedef struct TIME {
    uint32_t seconds;
    uint16_t milliseconds;
    uint16_t reserved; // 0
} TIME;
MORVEL_STATIC_ASSERT(sizeof(TIME) == 8, "TIME is 8 octets");

// A point in local time, broken down (12 octets, packed; the millisecond at offset 7).
#pragma pack(push, 1)
typedef struct TIMEX {
    uint16_t year;        // e.g. 2024
    uint8_t month;        // 1..12
    uint8_t day;          // 1..31 (of the month)
    uint8_t hour;         // 0..23
    uint8_t minute;       // 0..59
    uint8_t second;       // 0..59
    uint16_t millisecond; // 0..999
    uint8_t reserved[3];  // written as 0, ignored on input
} TIMEX;
#pragma pack(pop)
MORVEL_STATIC_ASSERT(sizeof(TIMEX) == 12, "TIMEX is 12 octets");

// ---------------------------------------------------------------------------------------------------
// Life and copy
// ---------------------------------------------------------------------------------------------------

// New value of type null with one reference for the caller, quality 192 and the current time
// (hvGetCurrentTimeStamp) as its timestamp. The null handle when out of memory or handles.
MORVEL_API HVALUE hvCreate(void);

// One more reference. False for a null, stale or freed handle (a freed value is never revived).
MORVEL_API bool hvAddRef(HVALUE value);

// Gives up one reference; the last one frees the value and releases the values it holds (elements
// of arrays of values and of lists, the value of a HVAL value). False for a null or stale handle.
MORVEL_API bool hvRelease(HVALUE value);

// Current reference count (diagnostics and tests); 0 for a null or stale handle.
MORVEL_API uint32_t hvGetRefCount(HVALUE value);

// Makes the value null (type 0), releasing its payload. Quality and timestamp stay.
MORVEL_API bool hvClear(HVALUE value);

// Deep copy: the target takes the source's type, payload, quality and timestamp. Values held by the
// source (array of values, list, HVAL) are copied into new values owned by the target, so the two
// share nothing afterwards. Copying a value onto itself succeeds and changes nothing; a source that
// holds the target is copied as it was before the call. False when the source nests deeper than
// MORVEL_MAX_DEPTH or memory runs out; the target is then unchanged.
MORVEL_API bool hvCopyFrom(HVALUE target, HVALUE source);

// New deep copy of the value (as hvCopyFrom: type, payload, quality and timestamp), with one
// reference for the caller. The null handle on failure.
MORVEL_API HVALUE hvCloneOf(HVALUE source);

// ---------------------------------------------------------------------------------------------------
// Scalars
// ---------------------------------------------------------------------------------------------------
// Setting REPLACES the type: after hvSetR64 the value is of type 8 whatever it was before (an array
// or list is released). Quality and timestamp stay. Only typed arrays convert (hvSetAt*, below).
//
// Getting CONVERTS into the requested type:
// - between number types (integers, R32, R64): the number must fit the target. A real read as an
//   integer is rounded to the nearest whole number (halves away from zero); NaN and infinities fail.
//   Integers read as R32 or R64 may lose precision; an R64 beyond the float range fails as R32.
// - from a text: the whole text (blanks around it allowed) must be a decimal number in the C locale,
//   an integer ("-12", "+7") or a real ("2.5", "1e3"); "1000x", "" and "0x10" fail. The number then
//   converts as above.
// - a TIME reads as the real number seconds + milliseconds / 1000; a number reads as a TIME when it
//   lies in the TIME range (0 <= seconds < 2^32; reals are rounded to the millisecond).
// - a HVAL value reads as the value it holds.
// - null, lists and arrays fail (use hvGetAt*); texts are read only by hvGetSTR.

MORVEL_API bool hvSetI8(HVALUE value, int8_t number);
MORVEL_API bool hvSetU8(HVALUE value, uint8_t number);
MORVEL_API bool hvSetI16(HVALUE value, int16_t number);
MORVEL_API bool hvSetU16(HVALUE value, uint16_t number);
MORVEL_API bool hvSetI32(HVALUE value, int32_t number);
MORVEL_API bool hvSetU32(HVALUE value, uint32_t number);
MORVEL_API bool hvSetR32(HVALUE value, float number);
MORVEL_API bool hvSetR64(HVALUE value, double number);
// Fails for milliseconds >= 1000.
MORVEL_API bool hvSetTIME(HVALUE value, TIME time);
// Copies the text (a null text fails).
MORVEL_API bool hvSetSTR(HVALUE value, const char* text);
// The value becomes type 10 holding a deep copy of the given value (as hvCloneOf).
MORVEL_API bool hvSetHVALUE(HVALUE value, HVALUE held);

MORVEL_API bool hvGetI8(HVALUE value, int8_t* number);
MORVEL_API bool hvGetU8(HVALUE value, uint8_t* number);
MORVEL_API bool hvGetI16(HVALUE value, int16_t* number);
MORVEL_API bool hvGetU16(HVALUE value, uint16_t* number);
MORVEL_API bool hvGetI32(HVALUE value, int32_t* number);
MORVEL_API bool hvGetU32(HVALUE value, uint32_t* number);
MORVEL_API bool hvGetR32(HVALUE value, float* number);
MORVEL_API bool hvGetR64(HVALUE value, double* number);
MORVEL_API bool hvGetTIME(HVALUE value, TIME* time);
// Lends the value's own text (never null on success): valid until the value is next changed or
// freed. Only a text value (or a HVAL value holding one) has a text; numbers are not formatted.
// A caller that shares the value with other threads copies the text at once.
MORVEL_API bool hvGetSTR(HVALUE value, const char** text);
// The held value of a type-10 value, with a reference for the caller (the live value, not a copy).
MORVEL_API bool hvGetHVALUE(HVALUE value, HVALUE* held);

// ---------------------------------------------------------------------------------------------------
// Type, arrays and lists
// ---------------------------------------------------------------------------------------------------

// The type code; 0 also for a null or stale handle.
MORVEL_API uint32_t hvGetType(HVALUE value);

// True when the type has the array bit (0x80). A list is not an array.
MORVEL_API bool hvIsArray(HVALUE value);

// Elements of an array or values of a list; 1 for any other non-null value; 0 for a null value or
// handle.
MORVEL_API uint32_t hvGetCount(HVALUE value);

// Gives the value a type and an element count, replacing its payload (quality and timestamp stay):
// - 0x80 + t (t = 1..11): an array of count elements of type t: numbers 0, empty texts, TIME 0,
//   and for t = 10 count new null values owned by the array;
// - 12: a list of count new null values (usually count 0: an empty list);
// - t = 0..11 with count 0: a scalar of type t with value 0 (an empty text; for 10 a new null value);
// - anything else (a scalar type with a count, 0x80, 0x8C and above, 13..127, count above
//   MORVEL_MAX_COUNT) fails and leaves the value unchanged.
MORVEL_API bool hvSetArray(HVALUE value, uint32_t type, uint32_t count);

// Element access, bounds-checked (an index at or past the count fails).
// - On a typed array (0x81..0x8B) hvSetAt* CONVERTS into the element type by the get rules above
//   (a number that does not fit fails; a number into a TIME array must be in the TIME range; only
//   hvSetAtSTR writes an array of texts; array of values: see next point).
// - On an array of values (0x8A) or a list, element i is a value of its own: hvSetAt* replaces it
//   as the scalar setters do (its type changes), hvGetAt* reads it as the scalar getters do. A HVAL
//   value (type 10) acts as an array of one value: index 0 is the value it holds.
// - On any other value, index 0 is the value itself: hvGetAt*(scalar, 0) reads the scalar and
//   hvSetAt*(scalar or null, 0) sets it like the scalar setter; any other index fails.
// hvGetAtI32 reads every signed element type, hvGetAtU32 every unsigned one (conversion rules).
MORVEL_API bool hvSetAtI8(HVALUE value, uint32_t index, int8_t number);
MORVEL_API bool hvSetAtU8(HVALUE value, uint32_t index, uint8_t number);
MORVEL_API bool hvSetAtI16(HVALUE value, uint32_t index, int16_t number);
MORVEL_API bool hvSetAtU16(HVALUE value, uint32_t index, uint16_t number);
MORVEL_API bool hvSetAtI32(HVALUE value, uint32_t index, int32_t number);
MORVEL_API bool hvSetAtU32(HVALUE value, uint32_t index, uint32_t number);
MORVEL_API bool hvSetAtR32(HVALUE value, uint32_t index, float number);
MORVEL_API bool hvSetAtR64(HVALUE value, uint32_t index, double number);
MORVEL_API bool hvSetAtTIME(HVALUE value, uint32_t index, TIME time);
MORVEL_API bool hvSetAtSTR(HVALUE value, uint32_t index, const char* text);
// Copies the given value into element index of an array of values or a list (as hvCopyFrom into
// the element), or into the held value of a type-10 value at index 0.
MORVEL_API bool hvSetAtHVALUE(HVALUE value, uint32_t index, HVALUE source);

MORVEL_API bool hvGetAtI8(HVALUE value, uint32_t index, int8_t* number);
MORVEL_API bool hvGetAtU8(HVALUE value, uint32_t index, uint8_t* number);
MORVEL_API bool hvGetAtI16(HVALUE value, uint32_t index, int16_t* number);
MORVEL_API bool hvGetAtU16(HVALUE value, uint32_t index, uint16_t* number);
MORVEL_API bool hvGetAtI32(HVALUE value, uint32_t index, int32_t* number);
MORVEL_API bool hvGetAtU32(HVALUE value, uint32_t index, uint32_t* number);
MORVEL_API bool hvGetAtR32(HVALUE value, uint32_t index, float* number);
MORVEL_API bool hvGetAtR64(HVALUE value, uint32_t index, double* number);
MORVEL_API bool hvGetAtTIME(HVALUE value, uint32_t index, TIME* time);
// Lends the element's text, with the lifetime of hvGetSTR (until that array or element changes).
MORVEL_API bool hvGetAtSTR(HVALUE value, uint32_t index, const char** text);
// Element index of an array of values or a list (or index 0 of a type-10 value): the live element
// with a reference for the caller, never a copy. Changing it changes the container's element.
MORVEL_API bool hvGetAtHVALUE(HVALUE value, uint32_t index, HVALUE* element);

// Appends a value to a list, which keeps its own reference to it (the caller keeps its own and
// usually releases it). A null value becomes an empty list first; any other non-list fails. Fails
// (a value never contains itself) when the item is the list or holds the list at any depth, when
// the item nests MORVEL_MAX_DEPTH deep, or when the list is full.
MORVEL_API bool hvListAppend(HVALUE list, HVALUE item);

// Values of a list; 1 for any other non-null-handle value (the walk gives it once); 0 for a null
// or stale handle.
MORVEL_API uint32_t hvGetListCount(HVALUE value);

// The list walk. hvGetListFirst gives the first value and sets the cursor; hvGetListNext gives the
// value at the cursor and advances it. Each value comes with a reference for the caller (release
// it). The null handle at the end, for an empty list, or for a null cursor pointer. A value that is
// not a list (of any type, null type included) is walked as a list of one: itself.
MORVEL_API HVALUE hvGetListFirst(HVALUE value, HVPOSITION* position);
MORVEL_API HVALUE hvGetListNext(HVALUE value, HVPOSITION* position);

// ---------------------------------------------------------------------------------------------------
// Timestamp, time and quality
// ---------------------------------------------------------------------------------------------------

// The value's timestamp (seconds since 1970 UTC); 0.0 for a null or stale handle.
MORVEL_API double hvGetTimeStamp(HVALUE value);
// Sets the timestamp; fails unless 0 <= seconds < 2^32 (the TIME range).
MORVEL_API bool hvSetTimeStampR64(HVALUE value, double seconds);
// Sets the timestamp from a TIME; fails for milliseconds >= 1000.
MORVEL_API bool hvSetTimeStamp(HVALUE value, TIME time);
// Sets the timestamp from a local TIMEX (hvXToTime); fails when that conversion fails.
MORVEL_API bool hvSetTimeStampX(HVALUE value, const TIMEX* timex);

// TIME to local broken-down time (process time zone). Fails for milliseconds >= 1000 or a null out.
// Writes the reserved octets as 0.
MORVEL_API bool hvTimeToX(TIME time, TIMEX* timex);
// Local broken-down time to TIME. Fails for invalid fields (month 0 or 13, 31 February, 29 February
// outside a leap year, hour 24, minute or second 60, millisecond 1000 or more) and for points outside
// the TIME range (before 1970-01-01 00:00:00 UTC, after 2106). A local time that occurs twice (the
// hour when daylight saving ends) gives the earlier point; a local time that does not exist (skipped
// when daylight saving starts) is read with the offset in force before the change.
MORVEL_API bool hvXToTime(const TIMEX* timex, TIME* time);

// The current time (UTC) as TIME, and as a timestamp. The three give the same clock: the system
// clock, or the time set by hvSetNowForTesting.
MORVEL_API bool hvGetSystemTIME(TIME* time);
MORVEL_API bool hvGetCurrentTIME(TIME* time);
MORVEL_API double hvGetCurrentTimeStamp(void);

// Tests: freeze the library's clock at a timestamp (seconds since 1970 UTC); hvResetNowForTesting
// returns to the system clock. Process-wide.
MORVEL_API void hvSetNowForTesting(double seconds);
MORVEL_API void hvResetNowForTesting(void);

// The quality octet (192 good); 0 for a null or stale handle.
MORVEL_API uint8_t hvGetQuality(HVALUE value);
MORVEL_API bool hvSetQuality(HVALUE value, uint8_t quality);

// ---------------------------------------------------------------------------------------------------
// Stream form (see docs/morvel.md for the layout: version 1, little-endian)
// ---------------------------------------------------------------------------------------------------

// Octets that hvSerialize writes for the value as it is now; 0 on failure (null or stale handle,
// nesting too deep, more than 2^31 octets).
MORVEL_API uint32_t hvGetSerializedSize(HVALUE value);
// Writes the value (type, payload, quality, timestamp, nested values) into the buffer; returns the
// octets written, or 0 when the buffer is null or too small (the value may have grown since
// hvGetSerializedSize) or the value cannot be written.
MORVEL_API uint32_t hvSerialize(HVALUE value, void* buffer, uint32_t size);
// Reads a stream written by hvSerialize into the target (as hvCopyFrom would). The whole input is
// validated first and never read past size; trailing octets, an unknown version or type, bad
// lengths or nesting deeper than MORVEL_MAX_DEPTH fail and leave the target unchanged.
MORVEL_API bool hvDeserialize(HVALUE target, const void* data, uint32_t size);

// ---------------------------------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------------------------------

// Indices of the library's counters, in the order hvGetStatistics writes them.
enum {
    MORVEL_STAT_ALIVE = 0,         // values alive now
    MORVEL_STAT_CREATED = 1,       // values created since load (hvCreate, clones, nested values)
    MORVEL_STAT_FREED = 2,         // values freed since load
    MORVEL_STAT_PEAK_ALIVE = 3,    // most values alive at once
    MORVEL_STAT_SLOTS = 4,         // handle slots in the table (alive and free)
    MORVEL_STAT_CREATE_FAILED = 5, // creations refused (out of memory or handles)
    MORVEL_STAT_BAD_HANDLE = 6,    // calls refused for a stale or foreign (non-null) handle
    MORVEL_STAT_ADDREF = 7,        // successful hvAddRef calls
    MORVEL_STAT_RELEASE = 8,       // successful hvRelease calls
    MORVEL_STAT_COPIES = 9,        // deep copies made (hvCopyFrom, hvCloneOf, hvSetHVALUE, ...)
    MORVEL_STAT_CONVERT_FAILED = 10, // gets and sets refused on a live value: wrong type, no such
                                     // element, or the number did not fit
    MORVEL_STAT_COUNT = 11
};

// Fills up to count counters (MORVEL_STAT_COUNT of them exist) and returns how many it wrote.
MORVEL_API uint32_t hvGetStatistics(uint32_t* counters, uint32_t count);

#ifdef __cplusplus
}
#endif
