#pragma once
// The descriptor of one protocol setting (a setting whose name begins "IEC."): its key, the caption
// the setup shows, its default and initial value, a range for the numeric kinds and option texts for
// the option kinds. A descriptor holds no value: values live in the settings store (CConfigData),
// under the descriptor's key. The descriptors are built once, at library load, as members of
// SIECPropertyTable, and are read-only afterwards, so any thread may use them.
//
// Kinds: CNumericProp<T> (T = std::uint32_t, int, unsigned short, unsigned char), COptionProp<T>
// (the enumerations and int), CBoolProp, CStringProp, CDoubleProp, and the station-list kinds
// CIndexedProp<CNumericProp<std::uint32_t>> and CIndexedProp<CStringProp>, whose key is a format
// ("IEC.Stations(%u).Name") filled with an index on each call.
//
// Texts are UTF-8; keys compare ASCII case-insensitively.

#include "kit/IOCom.h"
#include "morvel/morvel.h"

#include <cstdint>
#include <string>

class CConfigData;
class CPropRegistry;
class IComboSink;

class CProp {
public:
    // Stores caption and key and registers the descriptor in owner (an empty key: in the set only).
    CProp(CPropRegistry& owner, const char* caption, const char* key);
    CProp(const CProp&) = delete;
    CProp& operator=(const CProp&) = delete;
    // Unregisters the descriptor.
    virtual ~CProp();

    // The current value as the property list shows it; text is replaced and returned.
    virtual const std::string& ToText(std::string& text, const CConfigData& store) const = 0;
    // The default as a 32-bit number (string kinds: 0; the double kind: its default converted).
    virtual std::uint32_t GetDefault() const = 0;
    virtual bool IsDouble() const;
    virtual bool IsString() const;
    // The bounds an editor checks a number against. False with both 0 for the string and double
    // kinds. The int kind's bounds are signed (-1 to 2); the unsigned kinds' lie in 0..2^32-1.
    virtual bool GetRange(std::int64_t& minimum, std::int64_t& maximum) const;
    // Option kinds: clears combo, adds one item per option (text, item data = value) in ascending
    // value order, selects the item of the current value (none when no option matches), true.
    // Other kinds: false, combo untouched.
    virtual bool FillCombo(const CConfigData& store, IComboSink& combo) const;
    // The stored value (or the default) into value: numbers as unsigned 32-bit (the int kind signed),
    // texts as text, reals as 64-bit real. index must be negative (>= 0 for the indexed kinds):
    // else E_INVALIDARG; a null value E_POINTER; the value library refusing E_FAIL. A secret
    // setting is never read back: E_FAIL, value untouched.
    virtual HRESULT GetValue(const CConfigData& store, HVALUE value, std::int32_t index) const = 0;
    // Stores value under the key (the same index and handle checks). No range check: the editors
    // check ranges. A value not readable as the kind's type gives E_INVALIDARG and stores nothing.
    virtual HRESULT SetValue(CConfigData& store, HVALUE value, std::int32_t index) const = 0;

    // Writes the initial value under the key (what a new configuration gets); false when it could not
    // be written or the descriptor has no single key (the indexed kinds).
    virtual bool WriteInitialValue(CConfigData& store) const = 0;
    // True for the station-list kinds, whose key is built per index.
    virtual bool IsIndexed() const;

    // The current value's text as a returned copy.
    std::string Text(const CConfigData& store) const;
    // The store's text for the key, else defaultText, else empty.
    std::string ReadText(const CConfigData& store, const char* defaultText = nullptr) const;
    // True when the value must never be shown or logged in clear ("IEC.Ziv.Password").
    bool IsSecret() const;

    const char* GetCaption() const { return m_caption.c_str(); }
    // The setting's name; empty for the indexed kinds (see CIndexedProp::FormatKey).
    const char* GetKey() const { return m_key.c_str(); }
    CPropRegistry* GetOwner() const { return m_owner; }

protected:
    // The checks GetValue and SetValue share: E_INVALIDARG when the index does not suit the kind
    // (indexed: index >= 0; others: index < 0), E_POINTER for a null value; S_OK to go on.
    static HRESULT CheckArguments(HVALUE value, std::int32_t index, bool indexed);
    // GetValue's checks: those of CheckArguments, then E_FAIL for a secret setting.
    HRESULT CheckReadArguments(HVALUE value, std::int32_t index, bool indexed) const;

private:
    CPropRegistry* m_owner;
    std::string m_caption;
    std::string m_key;
};
