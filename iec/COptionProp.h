#pragma once
// The option kinds of setting descriptor: a numeric setting whose values have texts, edited with a
// drop-down list. COptionProp<T> for the enumerations of the option settings and for int (the base
// of CBoolProp). Each kind fills its options at construction; the table may then change a text.

#include "iec/CNumericProp.h"
#include "iec/ECommandHandleMode.h"
#include "iec/EIECEventSendFlags.h"
#include "iec/EIECProtocol.h"
#include "iec/ERespondUsing.h"
#include "iec/ETimestampFormat.h"
#include "iec/IComboSink.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

// Value -> text of an option setting, iterated in ascending value order.
using COptionTexts = std::map<std::int32_t, std::string>;

// The options each kind starts with (the texts of its enumeration; int: 0 "Disabled", 1 "Enabled").
void AddDefaultOptions(COptionTexts& options, EIECProtocol);
void AddDefaultOptions(COptionTexts& options, ETimestampFormat);
void AddDefaultOptions(COptionTexts& options, ECommandHandleMode);
void AddDefaultOptions(COptionTexts& options, EIECEventSendFlags);
void AddDefaultOptions(COptionTexts& options, ERespondUsing);
void AddDefaultOptions(COptionTexts& options, int);

// The text shown for a value without an option: "??? (%u)".
std::string UnknownOptionText(std::uint32_t value);

template <class T>
class COptionProp : public CNumericProp<T> {
public:
    // default = initial = value; the options of T.
    COptionProp(CPropRegistry& owner, const char* caption, const char* key, T value)
        : CNumericProp<T>(owner, caption, key, value, value)
    {
        AddDefaultOptions(m_options, T{});
    }

    // The text of the current value's option, else "??? (%u)" with the value.
    const std::string& ToText(std::string& text, const CConfigData& store) const override
    {
        text = OptionText(this->GetNumber(store));
        return text;
    }
    bool FillCombo(const CConfigData& store, IComboSink& combo) const override
    {
        combo.Clear();
        const std::int32_t current = static_cast<std::int32_t>(this->ToStored(this->GetNumber(store)));
        for (const auto& [value, text] : m_options) {
            const int position = combo.AddItem(text, value);
            if (value == current) combo.Select(position);
        }
        return true;
    }

    // Sets the text of one option, adding the option when it is absent (for the table's construction).
    void SetOptionText(std::int32_t value, const char* text) { m_options[value] = text ? text : ""; }
    const COptionTexts& GetOptions() const { return m_options; }
    // The text of value's option, else "??? (%u)".
    std::string OptionText(T value) const
    {
        const std::uint32_t stored = this->ToStored(value);
        const auto found = m_options.find(static_cast<std::int32_t>(stored));
        return found == m_options.end() ? UnknownOptionText(stored) : found->second;
    }

private:
    COptionTexts m_options;
};
