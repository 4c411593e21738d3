#pragma once
// The base of nearly every kit and driver object: TIOApi<CIOGlobals> plus checked wrappers around
// the value library. Every wrapper clears its output first, returns S_OK on success, and logs its
// failure under category DRIVER with the prefix "[HVALUE] " (texts ending in CR LF):
//
//   null HVALUE argument           E_POINTER     "[HVALUE] <name> failed, HVALUE is NULL"
//   value not readable as the type E_INVALIDARG  "[HVALUE] hvGetU32(<value text>) failed" ...
//   conversion or set refused      E_FAIL        "[HVALUE] hvTimeToX(<s>.<ms>) failed" ...
//
// A TIME whose seconds do not fit the 32-bit field (negative, not a number, 2^32 and above) is
// never truncated into it: reading such a timestamp fails like any unreadable value.

#include "kit/TIOApi.h"
#include "morvel/morvel.h"

#include <cstdint>

class CSafeHVALUE : public TIOApi<CIOGlobals> {
public:
    explicit CSafeHVALUE(const TIOApi<CIOGlobals>& owner) : TIOApi<CIOGlobals>(owner) {}
    explicit CSafeHVALUE(CIOGlobals* globals) : TIOApi<CIOGlobals>(globals) {}
    CSafeHVALUE(const CSafeHVALUE& other) = default;
    CSafeHVALUE& operator=(const CSafeHVALUE& other) = default;
    ~CSafeHVALUE() override = default;

    HRESULT SafeHVGetU32(HVALUE value, std::uint32_t& out) const;
    HRESULT SafeHVGetI32(HVALUE value, std::int32_t& out) const;
    HRESULT SafeHVGetR32(HVALUE value, float& out) const;
    HRESULT SafeHVGetR64(HVALUE value, double& out) const;
    HRESULT SafeHVGetTIME(HVALUE value, TIME& out) const;
    // The value as TIME, broken down to local time.
    HRESULT hvGetTIMEX(HVALUE value, TIMEX& out) const;
    // Element index of an array of times, broken down to local time.
    HRESULT SafeHVGetAtTIMEX(HVALUE value, std::uint32_t index, TIMEX& out) const;
    HRESULT SafeHVSetTIME(HVALUE value, const TIME& time) const;
    HRESULT hvSetTIMEX(HVALUE value, const TIMEX& time) const;
    HRESULT SafeHVSetTimeStamp(HVALUE value, const TIME& time) const;
    HRESULT SafeHVSetTimeStampX(HVALUE value, const TIMEX& time) const;
    // The value's timestamp rounded to the nearest millisecond.
    HRESULT SafeHVGetTimeStamp(HVALUE value, TIME& out) const;
    HRESULT SafeHVGetTimeStampX(HVALUE value, TIMEX& out) const;
    // S_OK when the value's timestamp is a valid time; otherwise it is replaced by the current system
    // time (both logged) and the result is E_FAIL.
    HRESULT CheckTimeStamp(HVALUE value) const;
    // A deep copy that carries the source's timestamp; null on failure.
    HVALUE SafeHVCloneOf(HVALUE value) const;
    // target takes the contents and the timestamp of source.
    HRESULT SafeHVCloneFrom(HVALUE target, HVALUE source) const;
    void SafeHVRelease(HVALUE value) const;
    // Logs that time could not be converted; always E_FAIL.
    HRESULT LogXToTimeError(const TIMEX& time) const;
};
