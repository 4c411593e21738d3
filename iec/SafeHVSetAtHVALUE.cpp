/*
 * Overwrites one array element by copying the value into the element's own handle, which is
 * released even when the copy fails.
 */
#include "iec/SafeHVSetAtHVALUE.h"

bool SafeHVSetAtHVALUE(const TIOApi<CIOGlobals>& log, HVALUE array, std::uint32_t index, HVALUE value)
{
    if (!array || !value) {
        log.Log(ELogCategory::Driver, "[HVALUE] SafeHVSetAtHVALUE failed, HVALUE is NULL\r\n");
        return false;
    }
    HVALUE element = 0;
    if (!hvGetAtHVALUE(array, index, &element) || !element) {
        log.Log(ELogCategory::Driver, "[HVALUE] hvGetAtHVALUE failed\r\n");
        return false;
    }
    const bool copied = hvCopyFrom(element, value);
    if (!copied) log.Log(ELogCategory::Driver, "[HVALUE] hvCopyFrom failed\r\n");
    // A failed release is logged but leaves the result, which reports the copy alone.
    if (!hvRelease(element)) log.Log(ELogCategory::Driver, "[HVALUE] hvRelease failed, HVALUE is NULL\r\n");
    return copied;
}
