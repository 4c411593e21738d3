/*
 * Reads and writes one text setting in whatever configuration store each call passes in, so the
 * current text lives in the store and not here. The host-value calls check their arguments first,
 * then hand the property's own key to helpers that take an explicit key. Reads fall back to the
 * default text.
 */
#include "iec/CStringProp.h"

#include "kit/CConfigData.h"

// A null text becomes "". m_initial copies m_default, which works because the header declares
// m_default first.
CStringProp::CStringProp(CPropRegistry& owner, const char* caption, const char* key, const char* text)
    : CProp(owner, caption, key), m_default(text ? text : ""), m_initial(m_default)
{}

const std::string& CStringProp::ToText(std::string& text, const CConfigData& store) const
{
    // The result is a reference to the caller's own string, so it lives as long as that string.
    text = GetString(store);
    return text;
}

std::uint32_t CStringProp::GetDefault() const
{
    return 0;
}

bool CStringProp::IsString() const
{
    return true;
}

HRESULT CStringProp::GetValue(const CConfigData& store, HVALUE value, std::int32_t index) const
{
    const HRESULT checked = CheckReadArguments(value, index, false);
    return checked < 0 ? checked : GetValueAt(store, GetKey(), value);
}

HRESULT CStringProp::SetValue(CConfigData& store, HVALUE value, std::int32_t index) const
{
    const HRESULT checked = CheckArguments(value, index, false);
    return checked < 0 ? checked : SetValueAt(store, GetKey(), value);
}

bool CStringProp::WriteInitialValue(CConfigData& store) const
{
    return SetString(store, m_initial.c_str());
}

std::string CStringProp::GetString(const CConfigData& store) const
{
    return GetStringAt(store, GetKey());
}

bool CStringProp::SetString(CConfigData& store, const char* text) const
{
    // An empty key is refused here, before the store is touched.
    if (!text || !*GetKey()) return false;
    return store.SetString(GetKey(), text);
}

std::string CStringProp::GetStringAt(const CConfigData& store, const char* key) const
{
    std::string text;
    // A null or empty key and a failed lookup all end in the default, so a reader can't tell them
    // from stored text equal to it.
    if (!key || !*key || !store.GetString(key, text)) text = m_default;
    return text;
}

HRESULT CStringProp::GetValueAt(const CConfigData& store, const char* key, HVALUE value) const
{
    // The temporary string lasts until the end of this expression, so the pointer is valid
    // throughout the call.
    return hvSetSTR(value, GetStringAt(store, key).c_str()) ? S_OK : E_FAIL;
}

HRESULT CStringProp::SetValueAt(CConfigData& store, const char* key, HVALUE value) const
{
    const char* text = nullptr;
    if (!hvGetSTR(value, &text) || !text) return E_INVALIDARG;
    // The store copies the borrowed text before the call returns.
    return store.SetString(key, text) ? S_OK : E_FAIL;
}
