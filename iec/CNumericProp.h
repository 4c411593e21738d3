#pragma once
// The numeric kinds of setting descriptor: CNumericProp<T> for T = std::uint32_t (the 32-bit
// unsigned kind), int (signed: "IEC.Octets.CommonAddress"), unsigned short and unsigned char, and,
// as the base of the option kinds, the enumerations of the option settings.
//
// Every value is stored as a 32-bit number; reading keeps the low 16 bits for unsigned short and the
// low 8 bits for unsigned char. The int kind is signed end to end: it reads a stored 4294967295 as
// -1, hands -1 over as a signed number, and stores signed.

#include "iec/CProp.h"
#include "kit/CConfigData.h"
#include "kit/ELogCategory.h"

#include <cstdint>
#include <string>
#include <type_traits>

template <class T>
class CNumericProp : public CProp {
    static_assert(std::is_same_v<T, std::uint32_t> || std::is_same_v<T, int> || std::is_same_v<T, unsigned short> ||
                      std::is_same_v<T, unsigned char> ||
                      (std::is_enum_v<T> && sizeof(T) == sizeof(std::int32_t)),
                  "a numeric setting is 8, 16 or 32 bits wide");

public:
    using ValueType = T;
    // True for the int kind (and the option kinds built on it).
    static constexpr bool kSigned = std::is_same_v<T, int>;
    // The largest stored value of the kind's width.
    static constexpr std::uint32_t kWidthMaximum =
        sizeof(T) == 1 ? 0xFFu : (sizeof(T) == 2 ? 0xFFFFu : 0xFFFFFFFFu);

    // No range; the table sets ranges after it has built every descriptor.
    CNumericProp(CPropRegistry& owner, const char* caption, const char* key, T defaultValue, T initialValue)
        : CProp(owner, caption, key), m_default(defaultValue), m_initial(initialValue)
    {}

    const std::string& ToText(std::string& text, const CConfigData& store) const override
    {
        text = FormatNumber(GetNumberAt(store, GetKey()));
        return text;
    }
    std::uint32_t GetDefault() const override { return ToStored(m_default); }
    bool GetRange(std::int64_t& minimum, std::int64_t& maximum) const override
    {
        minimum = m_hasMinimum ? Widen(m_minimum) : 0;
        maximum = m_hasMaximum ? Widen(m_maximum) : static_cast<std::int64_t>(kWidthMaximum);
        return true;
    }
    HRESULT GetValue(const CConfigData& store, HVALUE value, std::int32_t index) const override
    {
        const HRESULT checked = this->CheckReadArguments(value, index, false);
        return checked < 0 ? checked : GetValueAt(store, GetKey(), value);
    }
    HRESULT SetValue(CConfigData& store, HVALUE value, std::int32_t index) const override
    {
        const HRESULT checked = CheckArguments(value, index, false);
        return checked < 0 ? checked : SetValueAt(store, GetKey(), value);
    }
    bool WriteInitialValue(CConfigData& store) const override { return StoreAt(store, GetKey(), m_initial); }

    // The stored value, or the default when there is none readable.
    T GetNumber(const CConfigData& store) const { return GetNumberAt(store, GetKey()); }
    // Stores value (no range check).
    bool SetNumber(CConfigData& store, T value) const { return StoreAt(store, GetKey(), value); }

    T GetDefaultValue() const { return m_default; }
    T GetInitialValue() const { return m_initial; }
    bool HasMinimum() const { return m_hasMinimum; }
    bool HasMaximum() const { return m_hasMaximum; }
    T GetMinimum() const { return m_minimum; }
    T GetMaximum() const { return m_maximum; }

    // For the table's construction only.
    void SetInitialValue(T value) { m_initial = value; }
    void SetMinimum(T value)
    {
        m_hasMinimum = true;
        m_minimum = value;
    }
    void SetMaximum(T value)
    {
        m_hasMaximum = true;
        m_maximum = value;
    }
    void SetRange(T minimum, T maximum)
    {
        SetMinimum(minimum);
        SetMaximum(maximum);
    }

    // The 32-bit form in which a value is stored (the int kind: its two's complement).
    static std::uint32_t ToStored(T value)
    {
        if constexpr (std::is_enum_v<T>) {
            return static_cast<std::uint32_t>(static_cast<std::underlying_type_t<T>>(value));
        } else {
            return static_cast<std::uint32_t>(value);
        }
    }
    // A stored 32-bit number as the kind reads it (unsigned short and unsigned char: the low bits).
    static T FromStored(std::uint32_t stored)
    {
        if constexpr (std::is_enum_v<T>) {
            return static_cast<T>(static_cast<std::underlying_type_t<T>>(stored));
        } else {
            return static_cast<T>(stored);
        }
    }

protected:
    // The operations on an explicit key: the indexed kind builds its key per call.
    T GetNumberAt(const CConfigData& store, const char* key) const
    {
        if constexpr (kSigned) {
            std::int32_t number = 0;
            return ReadSigned(store, key, number) ? static_cast<T>(number) : m_default;
        } else {
            return FromStored(store.GetNumber(key, ToStored(m_default)));
        }
    }
    bool StoreAt(CConfigData& store, const char* key, T value) const
    {
        if (!key || !*key) return false;
        if constexpr (kSigned) {
            return store.SetBool(key, static_cast<std::int32_t>(value));
        } else {
            return store.SetNumber(key, ToStored(value));
        }
    }
    HRESULT GetValueAt(const CConfigData& store, const char* key, HVALUE value) const
    {
        const T number = GetNumberAt(store, key);
        bool set = false;
        if constexpr (kSigned) {
            set = hvSetI32(value, static_cast<std::int32_t>(number));
        } else {
            set = hvSetU32(value, ToStored(number));
        }
        return set ? S_OK : E_FAIL;
    }
    HRESULT SetValueAt(CConfigData& store, const char* key, HVALUE value) const
    {
        if constexpr (kSigned) {
            // Signed first; an unsigned 32-bit number is its two's complement (4294967295 is -1).
            std::int32_t number = 0;
            std::uint32_t unsignedNumber = 0;
            if (!hvGetI32(value, &number)) {
                if (!hvGetU32(value, &unsignedNumber)) return E_INVALIDARG;
                number = static_cast<std::int32_t>(unsignedNumber);
            }
            return StoreAt(store, key, static_cast<T>(number)) ? S_OK : E_FAIL;
        } else {
            std::uint32_t number = 0;
            if (!hvGetU32(value, &number)) return E_INVALIDARG;
            const T kept = FromStored(number);
            if (ToStored(kept) != number) {
                // Ranges are the editors' business; say that the value did not fit the field.
                store.Log(ELogCategory::Driver, "%s: %u stored as %u\r\n", key, number, ToStored(kept));
            }
            return StoreAt(store, key, kept) ? S_OK : E_FAIL;
        }
    }
    static std::string FormatNumber(T value)
    {
        if constexpr (kSigned) {
            return std::to_string(static_cast<long long>(value));
        } else {
            return std::to_string(static_cast<unsigned long long>(ToStored(value)));
        }
    }
    static std::int64_t Widen(T value)
    {
        if constexpr (kSigned) {
            return static_cast<std::int64_t>(value);
        } else {
            return static_cast<std::int64_t>(ToStored(value));
        }
    }

private:
    // A signed read: the stored number as a signed 32-bit number, or its two's complement when it is
    // stored unsigned. False when absent or unreadable.
    static bool ReadSigned(const CConfigData& store, const char* key, std::int32_t& number)
    {
        const HVALUE copy = store.GetValue(key);
        if (!copy) return false;
        std::uint32_t unsignedNumber = 0;
        bool read = hvGetI32(copy, &number);
        if (!read && hvGetU32(copy, &unsignedNumber)) {
            number = static_cast<std::int32_t>(unsignedNumber);
            read = true;
        }
        hvRelease(copy);
        return read;
    }

    T m_default;
    T m_initial;
    bool m_hasMinimum = false;
    T m_minimum{};
    bool m_hasMaximum = false;
    T m_maximum{};
};
