#pragma once
// The driver as the host sees it: the shared library loaded with dlopen, its exports, and the
// eleven driver services found through the EnumServices handshake, with typed calls.
//
// Unload (or the destructor) closes the library. Everything that came from the driver must be gone
// by then: stop every running instance (StopComm) and release every instance, parse blob and object
// the driver registered with the host first. CDriverSession does this in the right order.

#include "kit/DriverServices.h"
#include "kit/IIODriverInstance.h"
#include "kit/IOCom.h"
#include "kit/SIORequest.h"
#include "morvel/morvel.h"

#include <cstdint>
#include <string>

class CDriverLibrary {
public:
    // What one EnumServices lookup did (for tests of the handshake).
    struct SLookup {
        bool found = false;               // the word was folded: entry is the service's entry point
        void* entry = nullptr;            // the unfolded entry point (null when not found)
        FnDrvGetDriverName result = nullptr; // what EnumServices returned
        HandOverWord before = 0;          // the hand-over word before and after the call
        HandOverWord after = 0;
        const char* queryText = nullptr;  // the record's two pointers after the call
        const char* serviceName = nullptr;
    };

    CDriverLibrary() = default;
    CDriverLibrary(const CDriverLibrary&) = delete;
    CDriverLibrary& operator=(const CDriverLibrary&) = delete;
    ~CDriverLibrary();

    // Loads the driver (RTLD_NOW | RTLD_LOCAL), finds its exports and resolves all eleven services.
    // A path without a slash names a file in the current directory (never one of the library paths).
    // False with a reason when the file cannot be loaded, an export is missing, or a service does
    // not resolve to an address inside the library.
    bool Load(const std::string& path, std::string& error);
    // Closes the library (see above). Safe to call when nothing is loaded.
    void Unload();
    bool IsLoaded() const { return m_handle != nullptr; }
    const std::string& Path() const { return m_path; }

    // One lookup through EnumServices with the given record texts. Lookups of every CDriverLibrary in
    // the process are serialised: the hand-over word is one per loaded driver, shared by all objects
    // that loaded it. The entry point is checked to lie inside the driver.
    SLookup Lookup(const char* serviceName, const char* queryText = "?") const;
    // EnumServices as exported, for tests of the special lookups (a null record, null texts).
    FnEnumServices EnumServicesExport() const { return m_enumServices; }
    // The entry point of a resolved service.
    void* ServiceEntry(EDriverService service) const;
    // The versions of the kit, from the exports (0 when not loaded).
    std::uint32_t KitVersion() const;
    std::uint32_t KitVersionFull() const;
    std::uint32_t KitVersionAlias() const; // TalvikLib_v2_0_39

    // The eleven services. They must not be called unless Load succeeded.
    const char* GetDriverName() const;
    std::uint32_t GetCaps() const;
    void SetSettingsHandle(HVALUE settings) const;
    std::int16_t DriverDialog(IOWindowHandle parent) const;
    std::int16_t StartComm(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) const;
    std::int16_t StopComm(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) const;
    std::int16_t IO(SIORequest* request, HVALUE value) const;
    std::int16_t GetStatus(const char* name, HVALUE value) const;
    std::int16_t SetStatus(const char* name, HVALUE value) const;
    std::int16_t GetDriverObject(IIODriverInstance** instance) const;
    std::int32_t CreateDriverInstance(IUnknown* hostObject, IIODriverInstance** instance) const;

private:
    bool IsInsideLibrary(const void* address) const;
    void Clear();

    void* m_handle = nullptr;
    const void* m_base = nullptr; // load address of the library
    std::string m_path;
    FnEnumServices m_enumServices = nullptr;
    FnDrvGetDriverName m_getDriverNameExport = nullptr;
    FnTalvikLibGetVersion m_getVersion = nullptr;
    FnTalvikLibGetVersion m_getVersionFull = nullptr;
    FnTalvikLibGetVersion m_getVersionAlias = nullptr;
    const char* m_driverName = nullptr; // the hand-over area lies in front of it
    void* m_services[kDriverServiceCount] = {};
};
