/*
 * Reads, writes, converts and copies value handles through the value library and turns its plain
 * results into HRESULTs and log lines. Handles are tested for null before the library sees them,
 * and getters leave a cleared output behind whenever they fail. Calendar times are read by way of
 * TIME: a TIME is fetched first and then broken down with hvTimeToX, while hvSetTIMEX goes the
 * other way and ends in SafeHVSetTIME. SafeHVGetTimeStamp holds the one rounding and range check
 * for timestamps, on which SafeHVGetTimeStampX and CheckTimeStamp rest.
 */
#include "kit/CSafeHVALUE.h"

#include "kit/ValueText.h"

#include <cstring>

namespace {

constexpr HVALUE kNullValue = 0;
constexpr double kTimeRange = 4294967296.0;  // 2^32: the first second a TIME cannot hold

void ClearTimex(TIMEX& time)
{
    std::memset(&time, 0, sizeof(TIMEX));
}

// The result is a temporary that lives until the end of the full expression, so its c_str() stays
// valid throughout the Log call that uses it, but must not be stored.
SValueText ValueText(HVALUE value)
{
    return FormatValue(value, 0);
}

} // namespace

HRESULT CSafeHVALUE::SafeHVGetU32(HVALUE value, std::uint32_t& out) const
{
    out = 0;
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] SafeHVGetU32 failed, HVALUE is NULL\r\n");
        return E_POINTER;
    }
    if (!hvGetU32(value, &out)) {
        // Cleared a second time, so that whatever the failed library call may have left in out
        // does not reach the caller. The other getters follow the same pattern.
        out = 0;
        Log(ELogCategory::Driver, "[HVALUE] hvGetU32(%s) failed\r\n", ValueText(value).c_str());
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT CSafeHVALUE::SafeHVGetI32(HVALUE value, std::int32_t& out) const
{
    out = 0;
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] SafeHVGetI32 failed, HVALUE is NULL\r\n");
        return E_POINTER;
    }
    if (!hvGetI32(value, &out)) {
        out = 0;
        Log(ELogCategory::Driver, "[HVALUE] hvGetI32(%s) failed\r\n", ValueText(value).c_str());
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT CSafeHVALUE::SafeHVGetR32(HVALUE value, float& out) const
{
    out = 0.0f;
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] SafeHVGetR32 failed, HVALUE is NULL\r\n");
        return E_POINTER;
    }
    if (!hvGetR32(value, &out)) {
        out = 0.0f;
        Log(ELogCategory::Driver, "[HVALUE] hvGetR32(%s) failed\r\n", ValueText(value).c_str());
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT CSafeHVALUE::SafeHVGetR64(HVALUE value, double& out) const
{
    out = 0.0;
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] SafeHVGetR64 failed, HVALUE is NULL\r\n");
        return E_POINTER;
    }
    if (!hvGetR64(value, &out)) {
        out = 0.0;
        Log(ELogCategory::Driver, "[HVALUE] hvGetR64(%s) failed\r\n", ValueText(value).c_str());
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT CSafeHVALUE::SafeHVGetTIME(HVALUE value, TIME& out) const
{
    out = TIME{};
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] SafeHVGetTIME failed, HVALUE is NULL\r\n");
        return E_POINTER;
    }
    if (!hvGetTIME(value, &out)) {
        out = TIME{};
        Log(ELogCategory::Driver, "[HVALUE] hvGetTIME(%s) failed\r\n", ValueText(value).c_str());
        return E_INVALIDARG;
    }
    return S_OK;
}

// A failed read and a failed break-down both give E_FAIL, so only the log line tells them apart.
HRESULT CSafeHVALUE::hvGetTIMEX(HVALUE value, TIMEX& out) const
{
    ClearTimex(out);
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] hvGetTIMEX failed, HVALUE is NULL\r\n");
        return E_POINTER;
    }
    TIME time{};
    if (!::hvGetTIME(value, &time)) {
        Log(ELogCategory::Driver, "[HVALUE] hvGetTIME(%s) failed\r\n", ValueText(value).c_str());
        return E_FAIL;
    }
    if (!hvTimeToX(time, &out)) {
        ClearTimex(out);
        Log(ELogCategory::Driver, "[HVALUE] hvTimeToX(%u.%u) failed\r\n", time.seconds, time.milliseconds);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CSafeHVALUE::SafeHVGetAtTIMEX(HVALUE value, std::uint32_t index, TIMEX& out) const
{
    ClearTimex(out);
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] SafeHVGetAtTIMEX failed, HVALUE is NULL\r\n");
        return E_POINTER;
    }
    TIME time{};
    // The index is not checked here; the library decides, and its refusal becomes E_INVALIDARG.
    if (!hvGetAtTIME(value, index, &time)) {
        Log(ELogCategory::Driver, "[HVALUE] hvGetAtTIME(%u) failed\r\n", index);
        return E_INVALIDARG;
    }
    if (!hvTimeToX(time, &out)) {
        ClearTimex(out);
        Log(ELogCategory::Driver, "[HVALUE] hvTimeToX(%u.%u) failed\r\n", time.seconds, time.milliseconds);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CSafeHVALUE::SafeHVSetTIME(HVALUE value, const TIME& time) const
{
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] hvSetTIME failed, HVALUE is NULL\r\n");
        return E_POINTER;
    }
    if (!::hvSetTIME(value, time)) {
        Log(ELogCategory::Driver, "[HVALUE] hvSetTIME(%u.%u) failed\r\n", time.seconds, time.milliseconds);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CSafeHVALUE::hvSetTIMEX(HVALUE value, const TIMEX& time) const
{
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] hvSetTIMEX failed, HVALUE is NULL\r\n");
        return E_POINTER;
    }
    TIME converted{};
    // Converting before setting means that a TIMEX the library refuses leaves the value untouched.
    // LogXToTimeError both logs and supplies the E_FAIL returned here.
    if (!hvXToTime(&time, &converted)) return LogXToTimeError(time);
    return SafeHVSetTIME(value, converted);
}

HRESULT CSafeHVALUE::SafeHVSetTimeStamp(HVALUE value, const TIME& time) const
{
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] hvSetTimeStamp failed, HVALUE is NULL\r\n");
        return E_POINTER;
    }
    if (!::hvSetTimeStamp(value, time)) {
        Log(ELogCategory::Driver, "[HVALUE] hvSetTimeStamp(%u.%u) failed\r\n", time.seconds, time.milliseconds);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CSafeHVALUE::SafeHVSetTimeStampX(HVALUE value, const TIMEX& time) const
{
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] hvSetTimeStampX failed, HVALUE is NULL\r\n");
        return E_POINTER;
    }
    // Unlike hvSetTIMEX, this hands the calendar time straight to the library, with no TIME in
    // between.
    if (!::hvSetTimeStampX(value, &time)) {
        const unsigned millisecond = time.millisecond;
        Log(ELogCategory::Driver, "[HVALUE] hvSetTimeStampX(%u/%02u/%04u %02u:%02u:%02u.%03u) failed\r\n",
            unsigned{time.day}, unsigned{time.month}, unsigned{time.year}, unsigned{time.hour}, unsigned{time.minute},
            unsigned{time.second}, millisecond);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CSafeHVALUE::SafeHVGetTimeStamp(HVALUE value, TIME& out) const
{
    out = TIME{};
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] SafeHVGetTimeStamp failed, HVALUE is NULL\r\n");
        return E_POINTER;
    }
    // Rounded to the nearest millisecond. A timestamp outside the TIME range (negative, not a number,
    // 2^32 s and above) is not truncated into one.
    const double t = hvGetTimeStamp(value) + 0.0005;
    // The test is negated so that not-a-number, for which both comparisons are false, is refused
    // as well. It sees the sum with the half millisecond already added: -0.0003 s passes and
    // becomes 0.000, while 4294967295.9996 s reaches 2^32 and is refused. The check must come
    // before the cast, as converting an out-of-range double to an integer is undefined.
    if (!(t >= 0.0 && t < kTimeRange)) return E_FAIL;
    const auto seconds = static_cast<std::uint32_t>(t);
    // Cutting off the fraction completes the rounding: 12.3457 s gives t = 12.3462, hence 12 s and
    // 346 ms. A carry reaches the seconds by itself: 7.9996 s gives t = 8.0001, hence 8 s and 0
    // ms.
    auto milliseconds = static_cast<std::uint32_t>((t - static_cast<double>(seconds)) * 1000.0);
    // Keeps the field within 0 to 999 whatever the floating-point product yields.
    if (milliseconds > 999) milliseconds = 999;
    out.seconds = seconds;
    out.milliseconds = static_cast<std::uint16_t>(milliseconds);
    return S_OK;
}

HRESULT CSafeHVALUE::SafeHVGetTimeStampX(HVALUE value, TIMEX& out) const
{
    ClearTimex(out);
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] SafeHVGetTimeStampX failed, HVALUE is NULL\r\n");
        return E_POINTER;
    }
    TIME time{};
    const HRESULT hr = SafeHVGetTimeStamp(value, time);
    // A timestamp outside the TIME range stops here, so hvTimeToX gets only a rounded TIME that
    // fits its fields.
    if (Failed(hr)) return hr;
    if (!hvTimeToX(time, &out)) {
        ClearTimex(out);
        Log(ELogCategory::Driver, "[HVALUE] hvTimeToX(%u.%u) failed\r\n", time.seconds, time.milliseconds);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CSafeHVALUE::CheckTimeStamp(HVALUE value) const
{
    TIME time{};
    const HRESULT hr = SafeHVGetTimeStamp(value, time);
    // A null handle has been logged already, and there is no value whose timestamp could be
    // replaced.
    if (hr == E_POINTER) return hr;
    TIMEX broken{};
    // Valid means both that the timestamp fits a TIME and that it can be broken down to a calendar
    // time. The broken-down result only serves this test and is dropped.
    if (Succeeded(hr) && hvTimeToX(time, &broken)) return S_OK;

    // For a timestamp outside the TIME range this prints 0.0, because SafeHVGetTimeStamp left time
    // cleared; other numbers appear only when hvTimeToX was the one to refuse.
    Log(ELogCategory::Driver, "[HVALUE] Invalid timestamp detected(%u.%u), replacing with current system time.\r\n",
        time.seconds, time.milliseconds);
    TIME now{};
    // The timestamp is set only if the system time could be read. E_FAIL follows whether or not
    // the replacement worked, so it tells the caller that the old timestamp was bad, not that the
    // value still is.
    if (!hvGetSystemTIME(&now) || !::hvSetTimeStamp(value, now)) {
        Log(ELogCategory::Driver, "[HVALUE] Failed to replace timestamp with current system time.\r\n");
    }
    return E_FAIL;
}

HVALUE CSafeHVALUE::SafeHVCloneOf(HVALUE value) const
{
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] SafeHVCloneOf failed, HVALUE is NULL\r\n");
        return kNullValue;
    }
    const HVALUE clone = hvCloneOf(value);
    if (clone == kNullValue) return kNullValue;
    // The timestamp travels as the raw double rather than through SafeHVGetTimeStamp, so it is
    // neither rounded nor range-checked: 12.3457 stays 12.3457, and one that CheckTimeStamp would
    // reject is carried over too.
    hvSetTimeStampR64(clone, hvGetTimeStamp(value));
    return clone;
}

HRESULT CSafeHVALUE::SafeHVCloneFrom(HVALUE target, HVALUE source) const
{
    if (target == kNullValue || source == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] SafeHVCloneFrom failed, HVALUE is NULL\r\n");
        return E_POINTER;
    }
    if (!hvCopyFrom(target, source)) {
        Log(ELogCategory::Driver, "[HVALUE] hvCopyFrom failed\r\n");
        return E_FAIL;
    }
    // Set after the copy, so that target ends with the source's timestamp whatever hvCopyFrom does
    // to it. When the copy fails, this step is skipped.
    hvSetTimeStampR64(target, hvGetTimeStamp(source));
    return S_OK;
}

void CSafeHVALUE::SafeHVRelease(HVALUE value) const
{
    // With no result to return, the log line is the only sign of a null handle.
    if (value == kNullValue) {
        Log(ELogCategory::Driver, "[HVALUE] hvRelease failed, HVALUE is NULL\r\n");
        return;
    }
    hvRelease(value);
}

HRESULT CSafeHVALUE::LogXToTimeError(const TIMEX& time) const
{
    const unsigned millisecond = time.millisecond;
    // The day is not padded, the other fields are: 7 March 2024, 8:05:09 and 7 ms reads 7/03/2024
    // 08:05:09.007.
    Log(ELogCategory::Driver, "[HVALUE] hvXToTime(%u/%02u/%04u %02u:%02u:%02u.%03u) failed\r\n", unsigned{time.day},
        unsigned{time.month}, unsigned{time.year}, unsigned{time.hour}, unsigned{time.minute}, unsigned{time.second},
        millisecond);
    return E_FAIL;
}
