#pragma once
// The descriptors of the fixed station list: one descriptor per field, whose key is a format with one
// "%u" ("IEC.Stations(%u).Name") filled with the entry's index. The key is built on every call and
// kept nowhere, so two protocol hosts and the setup may use the same descriptor at once. An indexed
// descriptor has no key of its own: the registry lists it but never finds it by name, and its text
// (ToText) is its default.
//
// CIndexedProp<CNumericProp<std::uint32_t>> and CIndexedProp<CStringProp>.

#include "iec/CNumericProp.h"
#include "iec/CStringProp.h"

#include <cstdint>
#include <string>
#include <type_traits>

// The key format with its first "%u" replaced by index in decimal (a format without "%u" is returned
// as it is).
std::string FormatIndexedKey(const std::string& keyFormat, std::uint32_t index);

template <class B>
class CIndexedProp : public B {
    static constexpr bool kString = std::is_same_v<B, CStringProp>;
    static_assert(kString || std::is_same_v<B, CNumericProp<std::uint32_t>>, "a station-list field is a number or a text");

public:
    // Register with an empty key; default = initial.
    CIndexedProp(CPropRegistry& owner, const char* caption, const char* keyFormat, std::uint32_t defaultValue)
        requires(!kString)
        : B(owner, caption, "", defaultValue, defaultValue), m_keyFormat(keyFormat ? keyFormat : "")
    {}
    CIndexedProp(CPropRegistry& owner, const char* caption, const char* keyFormat, const char* defaultText)
        requires kString
        : B(owner, caption, "", defaultText), m_keyFormat(keyFormat ? keyFormat : "")
    {}

    // The key of entry index ("IEC.Stations(0).Name").
    std::string FormatKey(std::uint32_t index) const { return FormatIndexedKey(m_keyFormat, index); }
    const std::string& GetKeyFormat() const { return m_keyFormat; }

    bool IsIndexed() const override { return true; }
    // The default's text: an indexed descriptor has no current entry.
    const std::string& ToText(std::string& text, const CConfigData& /*store*/) const override
    {
        if constexpr (kString) {
            text = this->GetDefaultText();
        } else {
            text = std::to_string(this->GetDefaultValue());
        }
        return text;
    }
    // index >= 0 names the entry.
    HRESULT GetValue(const CConfigData& store, HVALUE value, std::int32_t index) const override
    {
        const HRESULT checked = this->CheckReadArguments(value, index, true);
        return checked < 0 ? checked : B::GetValueAt(store, Key(index).c_str(), value);
    }
    HRESULT SetValue(CConfigData& store, HVALUE value, std::int32_t index) const override
    {
        const HRESULT checked = B::CheckArguments(value, index, true);
        return checked < 0 ? checked : B::SetValueAt(store, Key(index).c_str(), value);
    }
    // No single key: nothing is written.
    bool WriteInitialValue(CConfigData& /*store*/) const override { return false; }

    // Entry index's field: the stored number, or the default.
    std::uint32_t GetNumber(const CConfigData& store, std::uint32_t index) const
        requires(!kString)
    {
        return B::GetNumberAt(store, FormatKey(index).c_str());
    }
    bool SetNumber(CConfigData& store, std::uint32_t index, std::uint32_t value) const
        requires(!kString)
    {
        return B::StoreAt(store, FormatKey(index).c_str(), value);
    }
    // Entry index's field: the stored text, or the default text.
    std::string GetString(const CConfigData& store, std::uint32_t index) const
        requires kString
    {
        return B::GetStringAt(store, FormatKey(index).c_str());
    }
    bool SetString(CConfigData& store, std::uint32_t index, const char* text) const
        requires kString
    {
        return text && store.SetString(FormatKey(index).c_str(), text);
    }
    // Removes entry index's field from the store (logged by the store); false when it was absent.
    bool Erase(CConfigData& store, std::uint32_t index) const { return store.DeleteParameter(FormatKey(index).c_str()); }
    // True when the store holds entry index's field.
    bool Has(const CConfigData& store, std::uint32_t index) const { return store.HasSetting(FormatKey(index).c_str()); }

private:
    std::string Key(std::int32_t index) const { return FormatKey(static_cast<std::uint32_t>(index)); }

    std::string m_keyFormat;
};
