/*
 * Loads a driver library, proves that its lookup protocol works and then calls its services
 * through a table of resolved addresses. Load takes the exports first, then the load address and
 * the driver's name, because Lookup depends on all three. Each lookup compares the hand-over word
 * before and after the EnumServices call and unfolds an entry point from the two. Any failure on
 * the way goes through Unload, so an object is either fully resolved or empty.
 */
#include "host/CDriverLibrary.h"

#include <cctype>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace {

// Equal only when both texts end together: "IO" against "io" is true, "IO" against "IOx" stops at
// the terminator against 'x' and is false. The casts matter because tolower is undefined for
// negative char values.
bool SameAsciiNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    }
    return *a == *b;
}

// dlopen hands every loader of one file the same image, so two objects of the same driver share its
// hand-over word: one lock for the process.
std::mutex& LookupLock()
{
    static std::mutex lock;
    return lock;
}

template <class Fn>
Fn Symbol(void* handle, const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(handle, name));
}

} // namespace

CDriverLibrary::~CDriverLibrary()
{
    Unload();
}

// Only forgets the pointers and closes nothing, so the handle must have been closed before.
void CDriverLibrary::Clear()
{
    m_handle = nullptr;
    m_base = nullptr;
    m_enumServices = nullptr;
    m_getDriverNameExport = nullptr;
    m_getVersion = nullptr;
    m_getVersionFull = nullptr;
    m_getVersionAlias = nullptr;
    m_driverName = nullptr;
    for (void*& s : m_services) s = nullptr;
}

bool CDriverLibrary::Load(const std::string& path, std::string& error)
{
    // An earlier library is closed first, so a failed Load leaves nothing loaded, not the previous
    // driver.
    Unload();
    // dlopen looks a name without a slash up in the system's library paths, which may hold another
    // file of that name: the host means the file it was given, so a bare name is in the current directory.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // driver's symbols from serving libraries loaded afterwards.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    // Stored before the checks below, since Unload closes only what m_handle holds.
    m_handle = handle;
    m_path = path;
    m_enumServices = Symbol<FnEnumServices>(handle, "EnumServices");
    m_getDriverNameExport = Symbol<FnDrvGetDriverName>(handle, "drvGetDriverName");
    m_getVersion = Symbol<FnTalvikLibGetVersion>(handle, "TalvikLibGetVersion");
    m_getVersionFull = Symbol<FnTalvikLibGetVersion>(handle, "TalvikLibGetVersionFull");
    m_getVersionAlias = Symbol<FnTalvikLibGetVersion>(handle, "TalvikLib_v2_0_39");
    // The order must match kExportNames: the index of a null entry picks the name in the error
    // text.
    const void* exports[] = {reinterpret_cast<const void*>(m_enumServices),
                             reinterpret_cast<const void*>(m_getDriverNameExport),
                             reinterpret_cast<const void*>(m_getVersion),
                             reinterpret_cast<const void*>(m_getVersionFull),
                             reinterpret_cast<const void*>(m_getVersionAlias)};
    for (std::size_t i = 0; i < std::size(exports); ++i) {
        if (!exports[i]) {
            error = path + ": the export " + kExportNames[i] + " is missing";
            Unload();
            return false;
        }
    }
    // The image that holds EnumServices gives the base address against which IsInsideLibrary
    // judges every later pointer, so this comes before the first such check.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(m_enumServices), &info) == 0 || !info.dli_fbase) {
        error = path + ": cannot locate the library in memory";
        Unload();
        return false;
    }
    m_base = info.dli_fbase;
    m_driverName = m_getDriverNameExport();
    // Lookup reads the hand-over word relative to this pointer, so it must be known to lie in the
    // driver before any lookup.
    if (!m_driverName || !IsInsideLibrary(m_driverName)) {
        error = path + ": drvGetDriverName gives no text of the driver";
        Unload();
        return false;
    }

    // EnumServices is the one service whose address is already known from dlsym, so looking it up
    // by name tests the whole handshake before its other answers are used.
    const SLookup self = Lookup(kEnumServicesName);
    if (!self.found || self.entry != reinterpret_cast<void*>(m_enumServices)) {
        error = path + ": the EnumServices handshake does not hand over EnumServices itself";
        Unload();
        return false;
    }
    for (int i = 0; i < kDriverServiceCount; ++i) {
        const SLookup lookup = Lookup(kDriverServiceNames[i]);
        if (!lookup.found) {
            error = path + ": the service " + kDriverServiceNames[i] + " does not resolve";
            Unload();
            return false;
        }
        m_services[i] = lookup.entry;
    }
    return true;
}

void CDriverLibrary::Unload()
{
    if (m_handle) ::dlclose(m_handle);
    Clear();
    m_path.clear();
}

// dladdr finds the loaded image that contains the address; a heap pointer has none, and one in
// another library has a different base. Null is refused too, so a resolved service is never null.
bool CDriverLibrary::IsInsideLibrary(const void* address) const
{
    if (!address || !m_base) return false;
    Dl_info info{};
    return ::dladdr(address, &info) != 0 && info.dli_fbase == m_base;
}

CDriverLibrary::SLookup CDriverLibrary::Lookup(const char* serviceName, const char* queryText) const
{
    // Every early return hands back this record with found false, but with whatever the call had
    // already filled in.
    SLookup r;
    if (!m_enumServices || !m_driverName) return r;
    // Held over both reads of the word and the call between them; another lookup in that span
    // would change the word and spoil the difference.
    std::lock_guard<std::mutex> guard(LookupLock());
    SServiceLookup record{queryText, serviceName};
    r.before = ReadHandOverWord(m_driverName);
    r.result = m_enumServices(&record);
    r.after = ReadHandOverWord(m_driverName);
    // Read back from the record, because the call may have replaced the pointers that were passed
    // in.
    r.queryText = record.m_queryText;
    r.serviceName = record.m_serviceName;

    // Only a lookup by name can fold the word; the special lookups (null texts, an empty query)
    // change it in other ways.
    const bool byName = serviceName && queryText && queryText[0] != '\0';
    // An unknown name shows in two signs together: the query text now points to an empty string
    // and the word equals the marker. An unchanged word means that nothing was folded in.
    const bool unknown = record.m_queryText && record.m_queryText[0] == '\0' && r.after == kHandOverMarker;
    if (!byName || unknown || r.before == r.after) return r;
    // UnfoldEntryPoint is told when the name is EnumServices itself; the comparison ignores case,
    // so "enumservices" counts as well.
    const bool isEnumServices = SameAsciiNoCase(serviceName, kEnumServicesName);
    void* entry = UnfoldEntryPoint(r.before, r.after, ReadFoldConstant(m_driverName), isEnumServices);
    if (!IsInsideLibrary(entry)) return r; // never call through an address outside the driver
    r.found = true;
    r.entry = entry;
    return r;
}

void* CDriverLibrary::ServiceEntry(EDriverService service) const
{
    const int i = static_cast<int>(service);
    // An out-of-range value such as -1 or kDriverServiceCount gives null instead of reading past
    // the table.
    return (i >= 0 && i < kDriverServiceCount) ? m_services[i] : nullptr;
}

std::uint32_t CDriverLibrary::KitVersion() const { return m_getVersion ? m_getVersion() : 0; }
std::uint32_t CDriverLibrary::KitVersionFull() const { return m_getVersionFull ? m_getVersionFull() : 0; }
std::uint32_t CDriverLibrary::KitVersionAlias() const { return m_getVersionAlias ? m_getVersionAlias() : 0; }

namespace {
// Unlike ServiceEntry this checks neither range nor null; a successful Load, which fills every
// slot, is what makes the call valid.
template <class Fn>
Fn Service(void* const* services, EDriverService s)
{
    return reinterpret_cast<Fn>(services[static_cast<int>(s)]);
}
} // namespace

const char* CDriverLibrary::GetDriverName() const
{
    // Goes through the resolved service, while Load took its name pointer from the export.
    return Service<FnDrvGetDriverName>(m_services, EDriverService::GetDriverName)();
}

std::uint32_t CDriverLibrary::GetCaps() const
{
    return Service<FnDrvGetCaps>(m_services, EDriverService::GetCaps)();
}

void CDriverLibrary::SetSettingsHandle(HVALUE settings) const
{
    // The handle is passed on as it is, neither cloned nor released here.
    Service<FnDrvSetSettingsHandle>(m_services, EDriverService::SetSettingsHandle)(settings);
}

std::int16_t CDriverLibrary::DriverDialog(IOWindowHandle parent) const
{
    return Service<FnDrvDriverDialog>(m_services, EDriverService::DriverDialog)(parent);
}

std::int16_t CDriverLibrary::StartComm(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) const
{
    return Service<FnDrvStartComm>(m_services, EDriverService::StartComm)(a, b, c, d);
}

std::int16_t CDriverLibrary::StopComm(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) const
{
    return Service<FnDrvStopComm>(m_services, EDriverService::StopComm)(a, b, c, d);
}

std::int16_t CDriverLibrary::IO(SIORequest* request, HVALUE value) const
{
    return Service<FnDrvIO>(m_services, EDriverService::IO)(request, value);
}

std::int16_t CDriverLibrary::GetStatus(const char* name, HVALUE value) const
{
    return Service<FnDrvGetStatus>(m_services, EDriverService::GetStatus)(name, value);
}

std::int16_t CDriverLibrary::SetStatus(const char* name, HVALUE value) const
{
    return Service<FnDrvSetStatus>(m_services, EDriverService::SetStatus)(name, value);
}

std::int16_t CDriverLibrary::GetDriverObject(IIODriverInstance** instance) const
{
    return Service<FnDrvGetDriverObject>(m_services, EDriverService::GetDriverObject)(instance);
}

std::int32_t CDriverLibrary::CreateDriverInstance(IUnknown* hostObject, IIODriverInstance** instance) const
{
    // The result stays 32 bits wide, unlike the 16-bit results of the calls above; a narrower
    // variable would cut it.
    return Service<FnDrvCreateDriverInstance>(m_services, EDriverService::CreateDriverInstance)(hostObject, instance);
}
