// Placeholder bodies: every call fails until the library is filled in.
#include "morvel/morvel.h"

extern "C" {
// Empty braces value-initialise whatever the return type is, so one body form fits the whole list:
// the null handle 0 here, false for bool, 0 for the integer functions and 0.0 for the double ones.
HVALUE hvCreate(void) { return {}; }
bool hvAddRef(HVALUE) { return {}; }
bool hvRelease(HVALUE) { return {}; }
uint32_t hvGetRefCount(HVALUE) { return {}; }
bool hvClear(HVALUE) { return {}; }
bool hvCopyFrom(HVALUE, HVALUE) { return {}; }
HVALUE hvCloneOf(HVALUE) { return {}; }
bool hvSetI8(HVALUE, int8_t) { return {}; }
bool hvSetU8(HVALUE, uint8_t) { return {}; }
bool hvSetI16(HVALUE, int16_t) { return {}; }
bool hvSetU16(HVALUE, uint16_t) { return {}; }
bool hvSetI32(HVALUE, int32_t) { return {}; }
bool hvSetU32(HVALUE, uint32_t) { return {}; }
bool hvSetR32(HVALUE, float) { return {}; }
bool hvSetR64(HVALUE, double) { return {}; }
bool hvSetTIME(HVALUE, TIME) { return {}; }
bool hvSetSTR(HVALUE, const char*) { return {}; }
bool hvSetHVALUE(HVALUE, HVALUE) { return {}; }
// The parameters are unnamed because the body reads none of them, so the answer does not depend on
// the handle or on whether the out pointer is null.
bool hvGetI8(HVALUE, int8_t*) { return {}; }
bool hvGetU8(HVALUE, uint8_t*) { return {}; }
bool hvGetI16(HVALUE, int16_t*) { return {}; }
bool hvGetU16(HVALUE, uint16_t*) { return {}; }
bool hvGetI32(HVALUE, int32_t*) { return {}; }
bool hvGetU32(HVALUE, uint32_t*) { return {}; }
bool hvGetR32(HVALUE, float*) { return {}; }
bool hvGetR64(HVALUE, double*) { return {}; }
bool hvGetTIME(HVALUE, TIME*) { return {}; }
bool hvGetSTR(HVALUE, const char**) { return {}; }
bool hvGetHVALUE(HVALUE, HVALUE*) { return {}; }
// 0 equals MORVEL_TYPE_NULL, so the type alone cannot tell a null value from a refused handle.
uint32_t hvGetType(HVALUE) { return {}; }
bool hvIsArray(HVALUE) { return {}; }
uint32_t hvGetCount(HVALUE) { return {}; }
bool hvSetArray(HVALUE, uint32_t, uint32_t) { return {}; }
bool hvSetAtI8(HVALUE, uint32_t, int8_t) { return {}; }
bool hvSetAtU8(HVALUE, uint32_t, uint8_t) { return {}; }
bool hvSetAtI16(HVALUE, uint32_t, int16_t) { return {}; }
bool hvSetAtU16(HVALUE, uint32_t, uint16_t) { return {}; }
bool hvSetAtI32(HVALUE, uint32_t, int32_t) { return {}; }
bool hvSetAtU32(HVALUE, uint32_t, uint32_t) { return {}; }
bool hvSetAtR32(HVALUE, uint32_t, float) { return {}; }
bool hvSetAtR64(HVALUE, uint32_t, double) { return {}; }
bool hvSetAtTIME(HVALUE, uint32_t, TIME) { return {}; }
bool hvSetAtSTR(HVALUE, uint32_t, const char*) { return {}; }
bool hvSetAtHVALUE(HVALUE, uint32_t, HVALUE) { return {}; }
bool hvGetAtI8(HVALUE, uint32_t, int8_t*) { return {}; }
bool hvGetAtU8(HVALUE, uint32_t, uint8_t*) { return {}; }
bool hvGetAtI16(HVALUE, uint32_t, int16_t*) { return {}; }
bool hvGetAtU16(HVALUE, uint32_t, uint16_t*) { return {}; }
bool hvGetAtI32(HVALUE, uint32_t, int32_t*) { return {}; }
bool hvGetAtU32(HVALUE, uint32_t, uint32_t*) { return {}; }
bool hvGetAtR32(HVALUE, uint32_t, float*) { return {}; }
bool hvGetAtR64(HVALUE, uint32_t, double*) { return {}; }
bool hvGetAtTIME(HVALUE, uint32_t, TIME*) { return {}; }
bool hvGetAtSTR(HVALUE, uint32_t, const char**) { return {}; }
bool hvGetAtHVALUE(HVALUE, uint32_t, HVALUE*) { return {}; }
bool hvListAppend(HVALUE, HVALUE) { return {}; }
uint32_t hvGetListCount(HVALUE) { return {}; }
// The null handle also marks the end of a walk, so a loop that runs until it gets one makes no
// pass at all.
HVALUE hvGetListFirst(HVALUE, HVPOSITION*) { return {}; }
HVALUE hvGetListNext(HVALUE, HVPOSITION*) { return {}; }
double hvGetTimeStamp(HVALUE) { return {}; }
bool hvSetTimeStampR64(HVALUE, double) { return {}; }
bool hvSetTimeStamp(HVALUE, TIME) { return {}; }
bool hvSetTimeStampX(HVALUE, const TIMEX*) { return {}; }
bool hvTimeToX(TIME, TIMEX*) { return {}; }
bool hvXToTime(const TIMEX*, TIME*) { return {}; }
bool hvGetSystemTIME(TIME*) { return {}; }
bool hvGetCurrentTIME(TIME*) { return {}; }
// 0.0 is also a valid point on the time scale, 1970-01-01 00:00:00 UTC, so the number itself does
// not signal a failure.
double hvGetCurrentTimeStamp(void) { return {}; }
// With a void result there is nothing to report to the caller. Neither clock call keeps any state,
// so the time functions above answer the same before and after it.
void hvSetNowForTesting(double) { }
void hvResetNowForTesting(void) { }
// 0 is what a refused handle gives; it differs from MORVEL_QUALITY_GOOD, which is 192.
uint8_t hvGetQuality(HVALUE) { return {}; }
bool hvSetQuality(HVALUE, uint8_t) { return {}; }
// 0 means failure here, since a size is otherwise the octet count to allocate. A caller that
// checks it stops before it makes a buffer for hvSerialize.
uint32_t hvGetSerializedSize(HVALUE) { return {}; }
uint32_t hvSerialize(HVALUE, void*, uint32_t) { return {}; }
bool hvDeserialize(HVALUE, const void*, uint32_t) { return {}; }
// The result is the number of counters written. With 0, no entry of the caller's array may be read
// as a counter.
uint32_t hvGetStatistics(uint32_t*, uint32_t) { return {}; }
}
