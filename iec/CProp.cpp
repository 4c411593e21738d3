/*
 * Holds what the setting kinds share: registration for the descriptor's lifetime, the answers of a
 * plain kind without range or options, and the argument checks. Derived kinds override the answers
 * that differ and run the checks before touching the store.
 */
#include "iec/CProp.h"

#include "iec/CPropRegistry.h"
#include "kit/CConfigData.h"

CProp::CProp(CPropRegistry& owner, const char* caption, const char* key)
    : m_owner(&owner), m_caption(caption ? caption : ""), m_key(key ? key : "")
{
    // Runs after m_key is set, because Register reads the key. The derived part does not exist
    // yet, so Register must not call pure virtual methods.
    m_owner->Register(*this);
}

CProp::~CProp()
{
    // The owner must still be alive here, so it has to outlive its descriptors.
    m_owner->Unregister(*this);
}

bool CProp::IsDouble() const
{
    return false;
}

bool CProp::IsString() const
{
    return false;
}

bool CProp::GetRange(std::int64_t& minimum, std::int64_t& maximum) const
{
    minimum = 0;
    maximum = 0;
    return false;
}

bool CProp::FillCombo(const CConfigData& /*store*/, IComboSink& /*combo*/) const
{
    return false;
}

bool CProp::IsIndexed() const
{
    return false;
}

std::string CProp::Text(const CConfigData& store) const
{
    std::string text;
    ToText(text, store);
    return text;
}

std::string CProp::ReadText(const CConfigData& store, const char* defaultText) const
{
    std::string text;
    if (!m_key.empty()) store.GetString(m_key.c_str(), text, defaultText);
    else if (defaultText) text = defaultText;
    return text;
}

bool CProp::IsSecret() const
{
    return IsSecretSetting(m_key.c_str());
}

HRESULT CProp::CheckArguments(HVALUE value, std::int32_t index, bool indexed)
{
    // Index -1 suits a plain setting and 0 an indexed one; the reverse is refused, before the null
    // check.
    if (indexed ? index < 0 : index >= 0) return E_INVALIDARG;
    if (!value) return E_POINTER;
    return S_OK;
}

HRESULT CProp::CheckReadArguments(HVALUE value, std::int32_t index, bool indexed) const
{
    const HRESULT checked = CheckArguments(value, index, indexed);
    if (checked < 0) return checked;
    // The settings value carries the secret, but nothing hands it out again (as the kit's tags).
    return IsSecret() ? E_FAIL : S_OK;
}
