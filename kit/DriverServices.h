#pragma once
// What the driver and the host program agree on: the five exports, the eleven driver services with
// their entry-point types, the service lookup record of EnumServices and the hand-over word in
// which EnumServices passes the requested entry point.
//
// The service handshake, as the host does it:
//   1. dlopen the driver, dlsym "drvGetDriverName" and "EnumServices"; name = drvGetDriverName().
//   2. Per service: before = ReadHandOverWord(name); SServiceLookup lookup{"?", "drvIO"};
//      EnumServices(&lookup); after = ReadHandOverWord(name).
//      lookup.m_queryText pointing at an empty text (and after == kHandOverMarker) means unknown name;
//      otherwise the entry point is UnfoldEntryPoint(before, after, ReadFoldConstant(name), service).
//   The word is one per loaded library: lookups are made by one host thread at a time.
//
// The hand-over area is the sizeof(void*) + 2 octets in front of the driver-name text: the
// pointer-wide hand-over word, then the 16-bit fold constant. A matching lookup folds the word in
// place: word ^= address of the entry point ^ fold constant ("EnumServices" itself is folded with
// its own address only). The special lookups change only the two low octets of the word:
//   - no record (EnumServices(nullptr)): low octet cleared, next octet kHandOverStatusNoRecord; the
//     result is null;
//   - query text and service name both null: both low octets cleared;
//   - query text empty: the service name is set to the driver-name text; low octet cleared, next
//     octet kHandOverStatusNameQuery.

#include "kit/IIODriverInstance.h"
#include "kit/IOCom.h"
#include "kit/SIORequest.h"
#include "morvel/morvel.h"

#include <cstddef>
#include <cstdint>

// The driver-name text: the export drvGetDriverName, the service and IIODriverInstance::GetDriverName.
constexpr char kDriverName[] = "Driver Pelorin v2.22.54 (TalvikLib v2.0.39)";
// The caption of the setup sheet.
constexpr char kDriverCaption[] = "Driver Pelorin v2.22.54";
// drvGetCaps.
constexpr std::uint32_t kDriverCaps = 63;
// TalvikLibGetVersion: kit version 2.0 as major * 256 + minor.
constexpr std::uint32_t kKitVersion = 0x200;
// TalvikLibGetVersionFull: 2.0.39 as major << 24 | minor << 16 | build.
constexpr std::uint32_t kKitVersionFull = 0x2000027;

// The service lookup record passed to EnumServices: two text pointers, in this order. The driver
// may overwrite either pointer (never the texts).
struct SServiceLookup {
    const char* m_queryText;
    const char* m_serviceName;
};

// The hand-over word: pointer-wide (32 bits in a 32-bit build).
using HandOverWord = std::uintptr_t;

// Its value when the library is loaded.
constexpr HandOverWord kHandOverInitial = static_cast<HandOverWord>(0x50454C4F52494E00ull & UINTPTR_MAX);
// Its value after a lookup of an unknown name.
constexpr HandOverWord kHandOverMarker = static_cast<HandOverWord>(0x4E4F5345525649C5ull & UINTPTR_MAX);
// The 16-bit fold constant stored after the word.
constexpr std::uint16_t kHandOverFold = 0xA53C;
// The second-lowest octet after the special lookups.
constexpr std::uint8_t kHandOverStatusNoRecord = 0xE1;
constexpr std::uint8_t kHandOverStatusNameQuery = 0xE2;

// Octets in front of the driver-name text: the word, then the fold constant.
constexpr std::size_t kHandOverAreaSize = sizeof(HandOverWord) + sizeof(std::uint16_t);

// The hand-over word as it is now, read through the driver-name text pointer.
inline HandOverWord ReadHandOverWord(const char* driverName)
{
    const auto* word = reinterpret_cast<const HandOverWord*>(driverName - kHandOverAreaSize);
    return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}
// The fold constant, read through the driver-name text pointer.
inline std::uint16_t ReadFoldConstant(const char* driverName)
{
    const auto* octets = reinterpret_cast<const unsigned char*>(driverName - sizeof(std::uint16_t));
    return static_cast<std::uint16_t>(octets[0] | (octets[1] << 8));
}

// Export names, ordinals 1 to 5 in this order.
constexpr const char* kExportNames[] = {
    "EnumServices", "drvGetDriverName", "TalvikLibGetVersion", "TalvikLibGetVersionFull", "TalvikLib_v2_0_39",
};

// The services, in the order EnumServices compares their names (after "EnumServices" itself).
enum class EDriverService : int {
    GetDriverName,
    GetCaps,
    SetSettingsHandle,
    DriverDialog,
    StartComm,
    StopComm,
    IO,
    GetStatus,
    SetStatus,
    GetDriverObject,
    CreateDriverInstance,
};
constexpr int kDriverServiceCount = 11;
constexpr const char* kDriverServiceNames[kDriverServiceCount] = {
    "drvGetDriverName", "drvGetCaps", "drvSetSettingsHandle", "drvDriverDialog", "drvStartComm", "drvStopComm",
    "drvIO", "drvGetStatus", "drvSetStatus", "drvGetDriverObject", "drvCreateDriverInstance",
};
constexpr const char* kEnumServicesName = "EnumServices";

// Entry points of the exports and the services. The 16-bit services return 1 for success, -1 for
// failure; drvCreateDriverInstance the same in 32 bits.
using FnDrvGetDriverName = const char* (*)();
using FnEnumServices = FnDrvGetDriverName (*)(SServiceLookup* lookup);
using FnTalvikLibGetVersion = std::uint32_t (*)();
using FnDrvGetCaps = std::uint32_t (*)();
using FnDrvSetSettingsHandle = void (*)(HVALUE settings);
using FnDrvDriverDialog = std::int16_t (*)(IOWindowHandle parent);
using FnDrvStartComm = std::int16_t (*)(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d);
using FnDrvStopComm = std::int16_t (*)(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d);
using FnDrvIO = std::int16_t (*)(SIORequest* request, HVALUE value);
using FnDrvGetStatus = std::int16_t (*)(const char* name, HVALUE value);
using FnDrvSetStatus = std::int16_t (*)(const char* name, HVALUE value);
// The host releases the reference it gets.
using FnDrvGetDriverObject = std::int16_t (*)(IIODriverInstance** instance);
// hostObject may be null; the new instance (one reference) belongs to the host.
using FnDrvCreateDriverInstance = std::int32_t (*)(IUnknown* hostObject, IIODriverInstance** instance);

constexpr std::int16_t kServiceSucceeded = 1;
constexpr std::int16_t kServiceFailed = -1;

// Undoes the fold of one matching lookup: the entry point of service (or of EnumServices itself
// when isEnumServices), given the word before and after the lookup and the fold constant.
inline void* UnfoldEntryPoint(HandOverWord before, HandOverWord after, std::uint16_t fold, bool isEnumServices)
{
    HandOverWord address = before ^ after;
    if (!isEnumServices) address ^= fold;
    return reinterpret_cast<void*>(address);
}

// Folds the word for a match (what EnumServices does).
constexpr HandOverWord FoldHandOverWord(HandOverWord word, HandOverWord entry, std::uint16_t fold, bool isEnumServices)
{
    return word ^ entry ^ (isEnumServices ? HandOverWord{0} : HandOverWord{fold});
}
// The word after a special lookup: the low octet cleared, the next one status.
constexpr HandOverWord MarkHandOverWord(HandOverWord word, std::uint8_t status)
{
    return (word & ~static_cast<HandOverWord>(0xFFFF)) | (static_cast<HandOverWord>(status) << 8);
}

// The exports, with C linkage: the only symbols libpelorin.so exports (kit/pelorin.map).
// TalvikLib_v2_0_39 is a second name of TalvikLibGetVersion (the same entry point).
extern "C" {
__attribute__((visibility("default"))) FnDrvGetDriverName EnumServices(SServiceLookup* lookup);
__attribute__((visibility("default"))) const char* drvGetDriverName();
__attribute__((visibility("default"))) std::uint32_t TalvikLibGetVersion();
__attribute__((visibility("default"))) std::uint32_t TalvikLibGetVersionFull();
__attribute__((visibility("default"))) std::uint32_t TalvikLib_v2_0_39();
}
