#pragma once
// A real setting (64-bit). Its text is "%g" with '.' as the decimal point, whatever locale the host
// set.

#include "iec/CProp.h"

class CDoubleProp : public CProp {
public:
    // default = initial = value.
    CDoubleProp(CPropRegistry& owner, const char* caption, const char* key, double value);

    const std::string& ToText(std::string& text, const CConfigData& store) const override;
    // The default converted to 32-bit unsigned (truncated; negative and NaN give 0, too large the
    // largest number).
    std::uint32_t GetDefault() const override;
    bool IsDouble() const override;
    HRESULT GetValue(const CConfigData& store, HVALUE value, std::int32_t index) const override;
    HRESULT SetValue(CConfigData& store, HVALUE value, std::int32_t index) const override;
    bool WriteInitialValue(CConfigData& store) const override;

    // The stored value read as a real; the default when absent or not readable as a real.
    double GetDouble(const CConfigData& store) const;
    // Stores value as a 64-bit real.
    bool WriteDouble(double value, CConfigData& store) const;

    double GetDefaultValue() const { return m_default; }
    double GetInitialValue() const { return m_initial; }

private:
    double m_default;
    double m_initial;
};
