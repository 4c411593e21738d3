#pragma once
// The settings store: the driver's in-memory form of the host's settings value
// "Generic Config Data v1.00". An ordered map from setting name (compared case-insensitively, so
// io.type finds "IO.Type") to a value handle, with typed getters that take a default, setters,
// load and save, and a few maintenance operations. The kit's names begin with "IO.", the
// protocol's with "IEC.".
//
// Threads: the store has its own reader/writer lock. Station and connection threads read while
// host threads change settings (special tags, drvSetStatus); every getter hands out a copy (a
// text, a number, or a clone the caller releases), never a handle that a concurrent set or delete
// could free. Log lines are written after the lock is left.
//
// Secrets ("IEC.Ziv.Password", see IsSecretSetting) are kept as they are, since the settings value
// carries them, but every log line shows "<hidden>" in place of their value.

#include "kit/CSafeHVALUE.h"
#include "morvel/morvel.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <shared_mutex>

#include <pthread.h>
#include <string>
#include <string_view>
#include <vector>

// The header text of the settings value (element 0; compared case-sensitively).
inline constexpr const char kGenericConfigHeader[] = "Generic Config Data v1.00";

// Nesting depth up to which ApplyParameters follows arrays inside arrays.
constexpr std::uint32_t kApplyParametersMaxDepth = 16;

// True for a setting whose value must never appear in a log line or be read back by the host
// ("IEC.Ziv.Password", compared case-insensitively). A null name is no secret.
bool IsSecretSetting(const char* name);

// The text shown in place of a secret's value.
inline constexpr const char kHiddenValueText[] = "<hidden>";

class CConfigData : public CSafeHVALUE {
public:
    // An empty store; with a value, the value is loaded and the modified flag then cleared.
    explicit CConfigData(const TIOApi<CIOGlobals>& owner, HVALUE value = HVALUE{});
    explicit CConfigData(CIOGlobals* globals, HVALUE value = HVALUE{});
    CConfigData(const CConfigData&) = delete;
    CConfigData& operator=(const CConfigData&) = delete;
    // Releases every value.
    ~CConfigData() override;

    // --- Getters (a null or absent name means no setting) ---

    // The setting read as an unsigned 32-bit number (numeric texts convert); the default when it is
    // absent or not readable as such a number.
    std::uint32_t GetNumber(const char* name, std::uint32_t defaultValue) const;
    // The setting read as a signed 32-bit number; 0 when absent or not readable.
    std::int32_t GetBool(const char* name) const;
    // Empties text, then copies the setting's text into it, or the default when the setting is
    // absent or not a text (nothing when the default is null). Numbers are not converted. True when
    // the setting's own text was taken.
    bool GetString(const char* name, std::string& text, const char* defaultText = nullptr) const;
    // The same as a returned copy.
    std::string GetString(const char* name) const;
    // A new clone of the setting's value (one reference for the caller), or null when absent.
    HVALUE GetValue(const char* name) const;
    // The stored handle with one added reference for the caller (who releases it); an absent name
    // gets a new empty value inserted first. Null when that fails. Changing the handle's contents
    // bypasses the store's lock: prefer the setters.
    HVALUE GetOrCreateValue(const char* name);
    // True when a setting of that name exists.
    bool HasSetting(const char* name) const;
    // True when the legacy name "IO.msTimeout" exists (the driver instance then renames the old
    // names).
    bool HasLegacyKeys() const;
    // Number of settings.
    std::size_t GetCount() const;
    // The names in the store's order.
    std::vector<std::string> GetNames() const;
    // Set by every successful setter, a rename, a clear of a non-empty store and a load; cleared
    // only when a store is constructed from a value.
    bool IsModified() const;

    // --- Setters: true on success; a new name is inserted; success sets the modified flag ---

    bool SetNumber(const char* name, std::uint32_t value);
    bool SetBool(const char* name, std::int32_t value);
    bool SetString(const char* name, const char* text);
    // The stored value takes the given value's contents and type.
    bool SetValue(const char* name, HVALUE value);
    // Stores a clone of value under name, releasing the value stored there before. False when the
    // value is null or the clone fails.
    bool PutClone(const char* name, HVALUE value);

    // --- Maintenance ---

    // Releases every value and empties the store.
    void Clear();
    // The kit's defaults: clears the store, then sets "IO.TimeoutMs" 2000, "IO.RecoverEnable" 1,
    // "IO.RecoverPeriodSec" 20, "IO.Serial.Port" 1, "IO.Serial.Baudrate" 9600, "IO.Serial.DataBits" 8,
    // "IO.Serial.Parity" 0, "IO.Serial.StopBits" 0. The protocol adds its own after these.
    void SetDefaults();

    // Loads the settings value into the store (cleared first). S_OK when loaded; E_INVALIDARG when
    // the value is not a settings value (then the store stays empty and the caller may fill in
    // defaults); E_OUTOFMEMORY when a setting could not be copied (the store stays empty, but the
    // host's value is good: it must not be replaced by defaults).
    HRESULT Load(HVALUE value);
    // Load as true/false.
    bool LoadGenericConfig(HVALUE value);
    // Writes the store into value as "Generic Config Data v1.00". The new contents are built in a
    // fresh value first; value is changed only when that succeeded, so a failure leaves the host's
    // settings as they were. The modified flag is not changed.
    bool SaveGenericConfig(HVALUE value) const;

    // Releases and removes a setting; logs "DELETE_PARAMETER:  %s (success)" or
    // "DELETE_PARAMETER:  %s (failed, does not exist)".
    bool DeleteParameter(const char* name);
    // Moves the value of old to new, deleting a setting named new first (with its log line), and
    // logs "RENAME_PARAMETER:  %s to %s". False (nothing logged) when a name is null or old does
    // not exist.
    bool RenameParameter(const char* oldName, const char* newName);
    // Writes the store to the log: the header line, every setting whose text is not "0", and the
    // count of those omitted.
    void DumpConfiguration() const;

private:
    // ASCII case-insensitive order; transparent, so a lookup by name needs no allocation.
    struct SNameLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    using SettingsMap = std::map<std::string, HVALUE, SNameLess>;

    // The store's reader/writer lock. Writers are preferred: station threads read all the time, and
    // a host thread that changes a setting must not wait for a gap between their reads. Not
    // recursive: no operation of the store takes it twice.
    class CReaderWriterLock {
    public:
        CReaderWriterLock();
        ~CReaderWriterLock();
        CReaderWriterLock(const CReaderWriterLock&) = delete;
        CReaderWriterLock& operator=(const CReaderWriterLock&) = delete;
        void lock();
        void unlock();
        void lock_shared();
        void unlock_shared();

    private:
        pthread_rwlock_t m_lock;
    };

    HVALUE FindLocked(const char* name) const;
    HVALUE GetOrCreateLocked(const char* name);
    bool DeleteLocked(const char* name);
    void ClearLocked();
    static void ReleaseAll(SettingsMap& map);

    mutable CReaderWriterLock m_lock;
    SettingsMap m_settings;
    bool m_modified = false;
};

// Applies an array of names and values to the store (the special tag that sets several settings at
// once). value is an array of value handles or of texts: a name element followed by its value, an
// inner array applied the same way (at most kApplyParametersMaxDepth deep), null elements skipped.
// Each applied setting is logged as "SET_PARAMETER: %s = %s" and its name appended to names. On the
// first problem error holds its text and the result is false; settings applied before it stay.
bool ApplyParameters(CConfigData& store, HVALUE value, std::string& error, std::vector<std::string>& names);
