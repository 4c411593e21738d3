/*
 * Keeps a real-valued setting in the configuration store under the property's key. Reads go
 * through GetDouble, which falls back to the default, and writes go through WriteDouble, which
 * wraps the number in a temporary value handle.
 */
#include "iec/CDoubleProp.h"

#include "kit/CConfigData.h"
#include "platform/Format.h"

#include <cmath>

CDoubleProp::CDoubleProp(CPropRegistry& owner, const char* caption, const char* key, double value)
    : CProp(owner, caption, key), m_default(value), m_initial(value)
{}

const std::string& CDoubleProp::ToText(std::string& text, const CConfigData& store) const
{
    text = platform::Format("%g", GetDouble(store));
    return text;
}

std::uint32_t CDoubleProp::GetDefault() const
{
    if (!(m_default > 0.0)) return 0; // also NaN
    // Tested before the cast, because converting a real outside the 32-bit range is undefined. A
    // default of 2.9 gives 2.
    if (m_default >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(m_default);
}

bool CDoubleProp::IsDouble() const
{
    return true;
}

HRESULT CDoubleProp::GetValue(const CConfigData& store, HVALUE value, std::int32_t index) const
{
    const HRESULT checked = CheckReadArguments(value, index, false);
    if (checked < 0) return checked;
    return hvSetR64(value, GetDouble(store)) ? S_OK : E_FAIL;
}

HRESULT CDoubleProp::SetValue(CConfigData& store, HVALUE value, std::int32_t index) const
{
    const HRESULT checked = CheckArguments(value, index, false);
    if (checked < 0) return checked;
    double number = 0.0;
    // A value that cannot be read as a real is the caller's error; a failed store below gives
    // E_FAIL instead.
    if (!hvGetR64(value, &number)) return E_INVALIDARG;
    return WriteDouble(number, store) ? S_OK : E_FAIL;
}

bool CDoubleProp::WriteInitialValue(CConfigData& store) const
{
    return WriteDouble(m_initial, store);
}

double CDoubleProp::GetDouble(const CConfigData& store) const
{
    const HVALUE copy = store.GetValue(GetKey());
    if (!copy) return m_default;
    double number = 0.0;
    const bool read = hvGetR64(copy, &number);
    // The handle is released whether or not the read succeeded, so neither return path leaks it.
    hvRelease(copy);
    return read ? number : m_default;
}

bool CDoubleProp::WriteDouble(double value, CConfigData& store) const
{
    const HVALUE number = hvCreate();
    if (!number) return false;
    // The store is touched only once the handle holds the number.
    const bool written = hvSetR64(number, value) && store.SetValue(GetKey(), number);
    hvRelease(number);
    return written;
}
