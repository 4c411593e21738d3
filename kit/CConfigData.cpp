/*
 * Stores named settings as a map from name to value handle, in which each entry owns one
 * reference. Getters take the reader-writer lock shared and changing methods take it exclusively,
 * while the methods ending in Locked expect their caller to hold it. Load and SaveGenericConfig
 * convert between the store and one flat array of a header, names and values, and both finish the
 * new contents before they replace the old. ApplyParameters walks arrays that may be nested and
 * puts each pair through SetValue. Values that reach the log pass through SettingText, which hides
 * secret ones.
 */
#include "kit/CConfigData.h"

#include "kit/CIOGlobals.h"
#include "kit/CIOLoggerHold.h"
#include "kit/ReleaseHeldHVALUE.h"
#include "kit/ValueText.h"
#include "platform/Format.h"
#include "platform/Text.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

namespace {

// Each row holds at most 23 characters and the terminator; a longer name does not compile.
constexpr char kSecretSettings[][24] = {"IEC.Ziv.Password"};

constexpr char kDeleteSuccessFormat[] = "DELETE_PARAMETER:  %s (success)";
constexpr char kDeleteFailedFormat[] = "DELETE_PARAMETER:  %s (failed, does not exist)";
constexpr char kRenameFormat[] = "RENAME_PARAMETER:  %s to %s";
constexpr char kSetParameterFormat[] = "SET_PARAMETER: %s = %s";
constexpr char kDumpHeaderFormat[] = "%s (%u parameters):";
constexpr char kDumpHeaderText[] = "Current configuration";
constexpr char kDumpLineFormat[] = "  - %s = %s";
constexpr char kDumpOmittedFormat[] = "  - %u parameters with value = 0 were omitted";
constexpr char kLegacyKey[] = "IO.msTimeout";

// The text of a setting's value as the store's log lines show it.
std::string SettingText(const char* name, HVALUE value)
{
    // The secret check comes before any formatting, so both the dump and the SET_PARAMETER lines
    // show the substitute text.
    if (IsSecretSetting(name)) return kHiddenValueText;
    return FormatValue(value, kTextNoValuePrefix).c_str();
}

} // namespace

// Compares the trimmed name without regard to case, so " iec.ziv.password " counts as secret as
// well; a null name does not.
bool IsSecretSetting(const char* name)
{
    if (!name) return false;
    std::string_view text(name);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    for (const char* secret : kSecretSettings) {
        if (platform::EqualsNoCase(text, secret)) return true;
    }
    return false;
}

CConfigData::CReaderWriterLock::CReaderWriterLock()
{
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    // With this kind a waiting writer holds back new readers, so steady reading cannot starve it.
    // In return, a thread that holds the shared lock must not take it again: with a writer waiting
    // in between, both would block for ever.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&m_lock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}

CConfigData::CReaderWriterLock::~CReaderWriterLock()
{
    pthread_rwlock_destroy(&m_lock);
}

void CConfigData::CReaderWriterLock::lock()
{
    pthread_rwlock_wrlock(&m_lock);
}

void CConfigData::CReaderWriterLock::unlock()
{
    pthread_rwlock_unlock(&m_lock);
}

void CConfigData::CReaderWriterLock::lock_shared()
{
    pthread_rwlock_rdlock(&m_lock);
}

void CConfigData::CReaderWriterLock::unlock_shared()
{
    pthread_rwlock_unlock(&m_lock);
}

// Names that differ only in case are one key, so "io.timeoutms" finds "IO.TimeoutMs"; a later
// write under another spelling keeps the first key text.
bool CConfigData::SNameLess::operator()(std::string_view a, std::string_view b) const
{
    return platform::CompareNoCase(a, b) < 0;
}

CConfigData::CConfigData(const TIOApi<CIOGlobals>& owner, HVALUE value) : CSafeHVALUE(owner)
{
    if (value) {
        Load(value);
        // Load sets the flag; contents taken over at construction count as unmodified.
        m_modified = false;
    }
}

CConfigData::CConfigData(CIOGlobals* globals, HVALUE value) : CSafeHVALUE(globals)
{
    if (value) {
        Load(value);
        m_modified = false;
    }
}

CConfigData::~CConfigData()
{
    ReleaseAll(m_settings);
}

// Gives back the one reference that the map holds per entry and empties the map. It takes no lock,
// so the map must be local to the caller, guarded by the exclusive lock, or part of a store being
// destroyed.
void CConfigData::ReleaseAll(SettingsMap& map)
{
    for (auto& entry : map) {
        if (entry.second) hvRelease(entry.second);
    }
    map.clear();
}

// The handle is borrowed: it carries no reference for the caller and is good only while the lock,
// shared or exclusive, is held.
HVALUE CConfigData::FindLocked(const char* name) const
{
    if (!name) return HVALUE{};
    const auto found = m_settings.find(std::string_view(name));
    return found == m_settings.end() ? HVALUE{} : found->second;
}

// Needs the exclusive lock, since it may insert. The reference from hvCreate passes to the map,
// and the caller gets a borrowed handle as from FindLocked.
HVALUE CConfigData::GetOrCreateLocked(const char* name)
{
    if (!name) return HVALUE{};
    if (HVALUE found = FindLocked(name)) return found;
    const HVALUE created = hvCreate();
    if (!created) return HVALUE{};
    try {
        m_settings.emplace(name, created);
    } catch (const std::bad_alloc&) {
        hvRelease(created);
        return HVALUE{};
    }
    return created;
}

std::uint32_t CConfigData::GetNumber(const char* name, std::uint32_t defaultValue) const
{
    std::shared_lock hold(m_lock);
    std::uint32_t number = 0;
    const HVALUE value = FindLocked(name);
    // The default stands in both for a missing setting and for one that hvGetU32 cannot read as a
    // number.
    if (!value || !hvGetU32(value, &number)) return defaultValue;
    return number;
}

// Gives the stored number itself, so a setting of 5 comes back as 5 and not as 1; a missing or
// unreadable setting gives 0.
std::int32_t CConfigData::GetBool(const char* name) const
{
    std::shared_lock hold(m_lock);
    std::int32_t number = 0;
    const HVALUE value = FindLocked(name);
    if (!value || !hvGetI32(value, &number)) return 0;
    return number;
}

// True means that text came from the store. With false it holds the default, or is empty when
// there is no default or memory ran out.
bool CConfigData::GetString(const char* name, std::string& text, const char* defaultText) const
{
    text.clear();
    try {
        {
            std::shared_lock hold(m_lock);
            const HVALUE value = FindLocked(name);
            const char* own = nullptr;
            // hvGetSTR reads only texts: numbers are not converted. The text is copied under the
            // lock, before any writer can change the value.
            if (value && hvGetSTR(value, &own) && own) {
                text = own;
                return true;
            }
        }
        if (defaultText) text = defaultText;
    } catch (const std::bad_alloc&) {
        text.clear();
    }
    return false;
}

std::string CConfigData::GetString(const char* name) const
{
    std::string text;
    GetString(name, text, nullptr);
    return text;
}

// The clone belongs to the caller, who must release it. It is made under the lock, so no setter
// changes the value meanwhile.
HVALUE CConfigData::GetValue(const char* name) const
{
    std::shared_lock hold(m_lock);
    const HVALUE value = FindLocked(name);
    return value ? hvCloneOf(value) : HVALUE{};
}

// Unlike GetValue, this hands out the stored value itself. The extra reference keeps it alive even
// if the entry is deleted or replaced, and the caller has to release it.
HVALUE CConfigData::GetOrCreateValue(const char* name)
{
    std::unique_lock hold(m_lock);
    const HVALUE value = GetOrCreateLocked(name);
    if (!value || !hvAddRef(value)) return HVALUE{};
    return value;
}

bool CConfigData::HasSetting(const char* name) const
{
    std::shared_lock hold(m_lock);
    return FindLocked(name) != HVALUE{};
}

bool CConfigData::HasLegacyKeys() const
{
    return HasSetting(kLegacyKey);
}

std::size_t CConfigData::GetCount() const
{
    std::shared_lock hold(m_lock);
    return m_settings.size();
}

std::vector<std::string> CConfigData::GetNames() const
{
    std::vector<std::string> names;
    try {
        std::shared_lock hold(m_lock);
        names.reserve(m_settings.size());
        for (const auto& entry : m_settings) names.push_back(entry.first);
    } catch (const std::bad_alloc&) {
        names.clear();
    }
    return names;
}

bool CConfigData::IsModified() const
{
    std::shared_lock hold(m_lock);
    return m_modified;
}

// Writes into the existing value rather than replacing it, so handles from GetOrCreateValue see
// the new number; SetBool, SetString and SetValue work the same way.
bool CConfigData::SetNumber(const char* name, std::uint32_t number)
{
    std::unique_lock hold(m_lock);
    const HVALUE value = GetOrCreateLocked(name);
    if (!value || !hvSetU32(value, number)) return false;
    m_modified = true;
    return true;
}

bool CConfigData::SetBool(const char* name, std::int32_t number)
{
    std::unique_lock hold(m_lock);
    const HVALUE value = GetOrCreateLocked(name);
    if (!value || !hvSetI32(value, number)) return false;
    m_modified = true;
    return true;
}

bool CConfigData::SetString(const char* name, const char* text)
{
    std::unique_lock hold(m_lock);
    const HVALUE value = GetOrCreateLocked(name);
    if (!value || !text || !hvSetSTR(value, text)) return false;
    m_modified = true;
    return true;
}

bool CConfigData::SetValue(const char* name, HVALUE source)
{
    std::unique_lock hold(m_lock);
    const HVALUE value = GetOrCreateLocked(name);
    if (!value || !source || !hvCopyFrom(value, source)) return false;
    m_modified = true;
    return true;
}

// Puts a new value under the name instead of writing into the old one, so handles given out before
// keep the old contents. Cloning before the lock and releasing the replaced value after it keeps
// the locked part short.
bool CConfigData::PutClone(const char* name, HVALUE value)
{
    if (!name || !value) return false;
    const HVALUE clone = hvCloneOf(value);
    if (!clone) return false;
    HVALUE replaced{};
    {
        std::unique_lock hold(m_lock);
        try {
            auto [at, inserted] = m_settings.emplace(name, clone);
            if (!inserted) replaced = std::exchange(at->second, clone);
        } catch (const std::bad_alloc&) {
            hvRelease(clone);
            return false;
        }
        m_modified = true;
    }
    if (replaced) hvRelease(replaced);
    return true;
}

void CConfigData::ClearLocked()
{
    if (!m_settings.empty()) m_modified = true;
    ReleaseAll(m_settings);
}

void CConfigData::Clear()
{
    std::unique_lock hold(m_lock);
    ClearLocked();
}

// Settings outside this list are dropped as well. The lock must not be held around these calls, as
// each one takes it for itself.
void CConfigData::SetDefaults()
{
    Clear();
    SetNumber("IO.TimeoutMs", 2000);
    SetBool("IO.RecoverEnable", 1);
    SetNumber("IO.RecoverPeriodSec", 20);
    SetNumber("IO.Serial.Port", 1);
    SetNumber("IO.Serial.Baudrate", 9600);
    SetNumber("IO.Serial.DataBits", 8);
    SetNumber("IO.Serial.Parity", 0);
    SetNumber("IO.Serial.StopBits", 0);
}

// Expects the header text at index 0, then names at odd indexes, each followed by its value. A
// failed load does not keep the old settings: the emptied map is swapped in too, and the store
// ends up empty.
HRESULT CConfigData::Load(HVALUE value)
{
    // The settings are read into a map of their own and replace the store's in one step, so readers
    // never see a half-loaded store.
    SettingsMap loaded;
    HRESULT result = S_OK;
    try {
        const char* header = nullptr;
        const std::uint32_t count = hvGetType(value) == MORVEL_TYPE_ARRAY_HVAL ? hvGetCount(value) : 0;
        if (count < 1 || !hvGetAtSTR(value, 0, &header) || !header || std::strcmp(header, kGenericConfigHeader) != 0) {
            result = E_INVALIDARG;
        }
        // Five elements give the pairs 1, 2 and 3, 4; with four elements the name at 3 has no
        // value and is passed over.
        for (std::uint32_t i = 1; result == S_OK && i + 1 < count; i += 2) {
            const char* lent = nullptr;
            // An unreadable name or value drops its pair but does not fail the load.
            if (!hvGetAtSTR(value, i, &lent) || !lent) continue;
            std::string name = lent;
            HVALUE element{};
            if (!hvGetAtHVALUE(value, i + 1, &element) || !element) continue;
            ReleaseHeldHVALUE clone(hvCloneOf(element));
            hvRelease(element);
            if (!clone) {
                result = E_OUTOFMEMORY;
                break;
            }
            // A name given twice keeps the later value. The clone stays held until the map owns it, so
            // a failed insertion cannot leak it.
            auto [at, inserted] = loaded.try_emplace(std::move(name), HVALUE{});
            if (!inserted) hvRelease(at->second);
            at->second = clone.Detach();
        }
    } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
    }
    if (result != S_OK) ReleaseAll(loaded);

    SettingsMap old;
    {
        std::unique_lock hold(m_lock);
        m_modified = true;
        old.swap(m_settings);
        m_settings.swap(loaded);
    }
    ReleaseAll(old);
    return result;
}

bool CConfigData::LoadGenericConfig(HVALUE value)
{
    return Succeeded(Load(value));
}

bool CConfigData::SaveGenericConfig(HVALUE value) const
{
    if (!value) return false;
    ReleaseHeldHVALUE fresh(hvCreate());
    if (!fresh) return false;
    {
        std::shared_lock hold(m_lock);
        // One header plus a name and a value per setting: three settings make 7 elements, with
        // names at 1, 3 and 5. The limit is tested before the count is cast to 32 bits.
        const std::size_t elements = 2 * m_settings.size() + 1;
        if (elements > MORVEL_MAX_COUNT) return false;
        if (!hvSetArray(fresh.Get(), MORVEL_TYPE_ARRAY_HVAL, static_cast<std::uint32_t>(elements))) return false;
        if (!hvSetAtSTR(fresh.Get(), 0, kGenericConfigHeader)) return false;
        std::uint32_t index = 1;
        for (const auto& [name, setting] : m_settings) {
            if (!hvSetAtSTR(fresh.Get(), index, name.c_str())) return false;
            HVALUE element{};
            if (!hvGetAtHVALUE(fresh.Get(), index + 1, &element) || !element) return false;
            const bool copied = hvCopyFrom(element, setting);
            hvRelease(element);
            if (!copied) return false;
            index += 2;
        }
    }
    // The host's value keeps its own quality and timestamp, and changes only now that the whole new
    // contents exist: a failure above leaves the host's settings as they were.
    hvSetQuality(fresh.Get(), hvGetQuality(value));
    hvSetTimeStampR64(fresh.Get(), hvGetTimeStamp(value));
    return hvCopyFrom(value, fresh.Get());
}

// The caller must hold the exclusive lock and pass a name that is not null, because a string_view
// cannot be made from a null pointer.
bool CConfigData::DeleteLocked(const char* name)
{
    const auto found = m_settings.find(std::string_view(name));
    if (found == m_settings.end()) return false;
    if (found->second) hvRelease(found->second);
    m_settings.erase(found);
    return true;
}

bool CConfigData::DeleteParameter(const char* name)
{
    if (!name) return false;
    bool deleted = false;
    try {
        std::unique_lock hold(m_lock);
        deleted = DeleteLocked(name);
    } catch (const std::bad_alloc&) {
        deleted = false;
    }
    Log(ELogCategory::Driver, deleted ? kDeleteSuccessFormat : kDeleteFailedFormat, name);
    return deleted;
}

bool CConfigData::RenameParameter(const char* oldName, const char* newName)
{
    if (!oldName || !newName) return false;
    bool deleted = false;
    try {
        // The new key is allocated before anything changes, so running out of memory here leaves
        // the store as it was.
        std::string newKey = newName;
        std::unique_lock hold(m_lock);
        const auto found = m_settings.find(std::string_view(oldName));
        if (found == m_settings.end()) return false;
        // The node leaves the map before the new name is deleted. A rename that changes only the
        // case, such as "io.x" to "IO.X", would otherwise delete the very setting it is moving.
        auto node = m_settings.extract(found);
        deleted = DeleteLocked(newName);
        // The node moves under its new name without a new allocation.
        node.key() = std::move(newKey);
        m_settings.insert(std::move(node));
        m_modified = true;
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Reports on the setting that stood under the new name and had to make way; "does not exist"
    // is the ordinary outcome when that name was free.
    Log(ELogCategory::Driver, deleted ? kDeleteSuccessFormat : kDeleteFailedFormat, newName);
    Log(ELogCategory::Driver, kRenameFormat, oldName, newName);
    return true;
}

// Texts are gathered under the shared lock and logged after it is released, so logging does not
// hold up writers. If memory runs out while gathering, nothing is logged.
void CConfigData::DumpConfiguration() const
{
    std::vector<std::pair<std::string, std::string>> lines;
    std::uint32_t total = 0;
    std::uint32_t omitted = 0;
    try {
        std::shared_lock hold(m_lock);
        total = static_cast<std::uint32_t>(m_settings.size());
        for (const auto& [name, value] : m_settings) {
            std::string text = SettingText(name.c_str(), value);
            // Of 10 settings with 3 zeros, the header says 10, 7 lines follow and the closing line
            // counts 3.
            if (text == "0") {
                ++omitted;
            } else {
                lines.emplace_back(name, std::move(text));
            }
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    CIOLoggerHold together(GetGlobals());
    Log(ELogCategory::Driver, kDumpHeaderFormat, kDumpHeaderText, total);
    for (const auto& [name, text] : lines) Log(ELogCategory::Driver, kDumpLineFormat, name.c_str(), text.c_str());
    if (omitted > 0) Log(ELogCategory::Driver, kDumpOmittedFormat, omitted);
}

namespace {

// One level of ApplyParameters; depth counts the arrays around value.
bool ApplyLevel(CConfigData& store, HVALUE value, std::string& error, std::vector<std::string>& names,
                std::uint32_t depth)
{
    // Walks the array as pairs of name and value; an array found where a name is due is applied by
    // recursion. The first error ends the walk, but settings stored before it stay, with their
    // names in names.
    error.clear();
    if (!value) {
        error = "NULL HVALUE passed";
        return false;
    }
    const std::uint32_t type = hvGetType(value);
    if (type != MORVEL_TYPE_ARRAY_HVAL && type != MORVEL_TYPE_ARRAY_STR) {
        error = platform::Format("HVALUE is not a valid array (type is %u)", type);
        return false;
    }
    // The outermost array has depth 0, so kApplyParametersMaxDepth levels are accepted, which
    // bounds the recursion.
    if (depth >= kApplyParametersMaxDepth) {
        error = platform::Format("Arrays nested deeper than %u levels", kApplyParametersMaxDepth);
        return false;
    }
    const std::uint32_t count = hvGetCount(value);
    for (std::uint32_t i = 0; i < count; ++i) {
        // An array of texts holds names and values as texts; an array of values holds values.
        ReleaseHeldHVALUE element;
        if (type == MORVEL_TYPE_ARRAY_STR) {
            const char* text = nullptr;
            element.Reset(hvCreate());
            if (!element || !hvGetAtSTR(value, i, &text) || !text || !hvSetSTR(element.Get(), text)) {
                error = platform::Format("Failed acessing array element %u", i);
                return false;
            }
        } else {
            HVALUE got{};
            if (!hvGetAtHVALUE(value, i, &got) || !got) {
                error = platform::Format("Failed acessing array element %u", i);
                return false;
            }
            element.Reset(got);
        }

        const std::uint32_t elementType = hvGetType(element.Get());
        if (elementType & MORVEL_TYPE_ARRAY) {
            std::string inner;
            if (!ApplyLevel(store, element.Get(), inner, names, depth + 1)) {
                // Each level puts its index in front: a wrong element 3 inside the array at index
                // 2 reads "[element 2] Element 3 type is ...".
                error = platform::Format("[element %u] %s", i, inner.c_str());
                return false;
            }
            continue;
        }
        // Null elements are passed over only where a name is due; a null in value position goes to
        // SetValue.
        if (elementType == MORVEL_TYPE_NULL) continue;
        if (elementType != MORVEL_TYPE_STR) {
            error = platform::Format("Element %u type is %u", i, elementType);
            return false;
        }

        const char* lent = nullptr;
        hvGetSTR(element.Get(), &lent);
        const std::string name = lent ? lent : "";
        if (i + 1 >= count) {
            error = platform::Format("Array ended after string '%s' (element %u)", name.c_str(), i);
            return false;
        }
        ReleaseHeldHVALUE setting;
        if (type == MORVEL_TYPE_ARRAY_STR) {
            const char* text = nullptr;
            setting.Reset(hvCreate());
            if (!setting || !hvGetAtSTR(value, i + 1, &text) || !text || !hvSetSTR(setting.Get(), text)) {
                error = platform::Format("Failed getting value of parameter '%s' (element %u)", name.c_str(), i + 1);
                return false;
            }
        } else {
            HVALUE got{};
            if (!hvGetAtHVALUE(value, i + 1, &got) || !got) {
                error = platform::Format("Failed getting value of parameter '%s' (element %u)", name.c_str(), i + 1);
                return false;
            }
            setting.Reset(got);
        }
        if (!store.SetValue(name.c_str(), setting.Get())) {
            error = platform::Format("Failed setting property '%s'", name.c_str());
            return false;
        }
        store.Log(ELogCategory::Driver, kSetParameterFormat, name.c_str(), SettingText(name.c_str(), setting.Get()).c_str());
        names.push_back(name);
        ++i; // past the value
    }
    return true;
}

} // namespace

// Names are added to the list without clearing it, so it may carry entries from earlier calls.
// Running out of memory during the walk ends here, and what was stored before stays.
bool ApplyParameters(CConfigData& store, HVALUE value, std::string& error, std::vector<std::string>& names)
{
    try {
        return ApplyLevel(store, value, error, names, 0);
    } catch (const std::bad_alloc&) {
        error = "Out of memory";
        return false;
    }
}
