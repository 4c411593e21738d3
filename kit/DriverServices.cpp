// The five exports and the eleven driver services that EnumServices hands to the host. Every
// service forwards to a driver instance: the flat ones to the process-wide instance of
// CDriverModule, drvCreateDriverInstance to a new one. No exception leaves a service.
#include "kit/DriverServices.h"

#include "kit/CDriverModule.h"
#include "kit/CIOFactory.h"
#include "kit/TComPtr.h"

#include <atomic>
#include <cstring>

namespace {

// The driver-name text with the hand-over area in front of it: the word, the fold constant, then
// the text. The pointer handed out always points at the text.
struct SDriverNameBlock {
    HandOverWord m_word;
    std::uint16_t m_fold;
    char m_text[sizeof kDriverName];
};
static_assert(offsetof(SDriverNameBlock, m_text) == kHandOverAreaSize, "the text follows the area directly");

constinit SDriverNameBlock g_nameBlock = {kHandOverInitial, kHandOverFold,
                                          "Driver Pelorin v2.22.54 (TalvikLib v2.0.39)"};

constexpr bool SameText(const char* a, const char* b)
{
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}
static_assert(SameText(kDriverName, "Driver Pelorin v2.22.54 (TalvikLib v2.0.39)"));

// What EnumServices puts into the query text pointer for an unknown name.
constexpr char kEmptyText[] = "";

void StoreWord(HandOverWord word)
{
    std::atomic_ref<HandOverWord>(g_nameBlock.m_word).store(word);
}
HandOverWord LoadWord()
{
    return std::atomic_ref<HandOverWord>(g_nameBlock.m_word).load();
}

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool EqualsNoCase(const char* a, const char* b)
{
    for (; *a && AsciiLower(*a) == AsciiLower(*b); ++a, ++b) {
    }
    return *a == *b;
}

std::int16_t ServiceResult(HRESULT hr)
{
    return Succeeded(hr) ? kServiceSucceeded : kServiceFailed;
}

// Runs call on the process-wide instance, holding a reference for the call.
template <class Call>
std::int16_t OnProcessInstance(Call&& call)
{
    try {
        TComPtr<IIODriverInstance> instance;
        if (Failed(CDriverModule::Get().GetFactory(instance.Put())) || !instance) return kServiceFailed;
        return ServiceResult(call(instance.Get()));
    } catch (...) {
        return kServiceFailed;
    }
}

std::uint32_t ServiceGetCaps()
{
    return kDriverCaps;
}

void ServiceSetSettingsHandle(HVALUE settings)
{
    // The host gets no result; a failure of the instance is not reported.
    (void)OnProcessInstance([settings](IIODriverInstance* instance) { return instance->SetSettingsHandle(settings); });
}

std::int16_t ServiceDriverDialog(IOWindowHandle parent)
{
    return OnProcessInstance([parent](IIODriverInstance* instance) { return instance->DriverDialog(parent); });
}

std::int16_t ServiceStartComm(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    return OnProcessInstance([=](IIODriverInstance* instance) { return instance->StartComm(a, b, c, d); });
}

std::int16_t ServiceStopComm(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    return OnProcessInstance([=](IIODriverInstance* instance) { return instance->StopComm(a, b, c, d); });
}

std::int16_t ServiceIO(SIORequest* request, HVALUE value)
{
    return OnProcessInstance([=](IIODriverInstance* instance) { return instance->IO(request, value); });
}

std::int16_t ServiceGetStatus(const char* name, HVALUE value)
{
    return OnProcessInstance([=](IIODriverInstance* instance) { return instance->GetStatus(name, value); });
}

std::int16_t ServiceSetStatus(const char* name, HVALUE value)
{
    return OnProcessInstance([=](IIODriverInstance* instance) { return instance->SetStatus(name, value); });
}

std::int16_t ServiceGetDriverObject(IIODriverInstance** out)
{
    if (!out) return kServiceFailed;
    *out = nullptr;
    try {
        return ServiceResult(CDriverModule::Get().GetFactory(out));
    } catch (...) {
        return kServiceFailed;
    }
}

std::int32_t ServiceCreateDriverInstance(IUnknown* hostObject, IIODriverInstance** out)
{
    if (!out) return kServiceFailed;
    *out = nullptr;
    CIOFactory* instance = CDriverModule::Get().CreateFactory(hostObject);
    if (!instance) return kServiceFailed;
    *out = instance;
    return kServiceSucceeded;
}

template <class Fn>
HandOverWord EntryAddress(Fn fn)
{
    return reinterpret_cast<HandOverWord>(fn);
}

// The entry point of service number index, in the order of kDriverServiceNames.
HandOverWord ServiceEntry(int index)
{
    switch (static_cast<EDriverService>(index)) {
    case EDriverService::GetDriverName: return EntryAddress(static_cast<FnDrvGetDriverName>(&drvGetDriverName));
    case EDriverService::GetCaps: return EntryAddress(static_cast<FnDrvGetCaps>(&ServiceGetCaps));
    case EDriverService::SetSettingsHandle:
        return EntryAddress(static_cast<FnDrvSetSettingsHandle>(&ServiceSetSettingsHandle));
    case EDriverService::DriverDialog: return EntryAddress(static_cast<FnDrvDriverDialog>(&ServiceDriverDialog));
    case EDriverService::StartComm: return EntryAddress(static_cast<FnDrvStartComm>(&ServiceStartComm));
    case EDriverService::StopComm: return EntryAddress(static_cast<FnDrvStopComm>(&ServiceStopComm));
    case EDriverService::IO: return EntryAddress(static_cast<FnDrvIO>(&ServiceIO));
    case EDriverService::GetStatus: return EntryAddress(static_cast<FnDrvGetStatus>(&ServiceGetStatus));
    case EDriverService::SetStatus: return EntryAddress(static_cast<FnDrvSetStatus>(&ServiceSetStatus));
    case EDriverService::GetDriverObject:
        return EntryAddress(static_cast<FnDrvGetDriverObject>(&ServiceGetDriverObject));
    case EDriverService::CreateDriverInstance:
        return EntryAddress(static_cast<FnDrvCreateDriverInstance>(&ServiceCreateDriverInstance));
    }
    return 0;
}

} // namespace

extern "C" {

FnDrvGetDriverName EnumServices(SServiceLookup* lookup)
{
    if (!lookup) {
        StoreWord(MarkHandOverWord(LoadWord(), kHandOverStatusNoRecord));
        return nullptr;
    }
    const char* query = lookup->m_queryText;
    const char* name = lookup->m_serviceName;
    if (!query && !name) {
        StoreWord(MarkHandOverWord(LoadWord(), 0));
        return &drvGetDriverName;
    }
    if (query && *query == '\0') {
        lookup->m_serviceName = g_nameBlock.m_text;
        StoreWord(MarkHandOverWord(LoadWord(), kHandOverStatusNameQuery));
        return &drvGetDriverName;
    }
    // A null name with a query text matches nothing.
    if (name) {
        if (EqualsNoCase(name, kEnumServicesName)) {
            StoreWord(FoldHandOverWord(LoadWord(), EntryAddress(static_cast<FnEnumServices>(&EnumServices)),
                                       kHandOverFold, true));
            return &drvGetDriverName;
        }
        for (int i = 0; i < kDriverServiceCount; ++i) {
            if (EqualsNoCase(name, kDriverServiceNames[i])) {
                StoreWord(FoldHandOverWord(LoadWord(), ServiceEntry(i), kHandOverFold, false));
                return &drvGetDriverName;
            }
        }
    }
    lookup->m_queryText = kEmptyText;
    StoreWord(kHandOverMarker);
    return &drvGetDriverName;
}

const char* drvGetDriverName()
{
    return g_nameBlock.m_text;
}

std::uint32_t TalvikLibGetVersion()
{
    return kKitVersion;
}

std::uint32_t TalvikLibGetVersionFull()
{
    return kKitVersionFull;
}

// The same entry point under a second name.
__attribute__((alias("TalvikLibGetVersion"))) std::uint32_t TalvikLib_v2_0_39();

} // extern "C"
