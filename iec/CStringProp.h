#pragma once
// A text setting (UTF-8). GetDefault is 0; the editors use a text field.

#include "iec/CProp.h"

#include <string>

class CStringProp : public CProp {
public:
    // default text = initial text = text.
    CStringProp(CPropRegistry& owner, const char* caption, const char* key, const char* text);

    const std::string& ToText(std::string& text, const CConfigData& store) const override;
    std::uint32_t GetDefault() const override;
    bool IsString() const override;
    HRESULT GetValue(const CConfigData& store, HVALUE value, std::int32_t index) const override;
    HRESULT SetValue(CConfigData& store, HVALUE value, std::int32_t index) const override;
    bool WriteInitialValue(CConfigData& store) const override;

    // The store's text for the key, else the default text.
    std::string GetString(const CConfigData& store) const;
    // Stores text (null stores nothing and gives false).
    bool SetString(CConfigData& store, const char* text) const;

    const std::string& GetDefaultText() const { return m_default; }
    const std::string& GetInitialText() const { return m_initial; }

protected:
    // The operations on an explicit key: the indexed kind builds its key per call.
    std::string GetStringAt(const CConfigData& store, const char* key) const;
    HRESULT GetValueAt(const CConfigData& store, const char* key, HVALUE value) const;
    HRESULT SetValueAt(CConfigData& store, const char* key, HVALUE value) const;

private:
    std::string m_default;
    std::string m_initial;
};
