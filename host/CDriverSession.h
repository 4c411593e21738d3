#pragma once
// One driver as the host runs it: the loaded library, the host object, one driver instance (the
// process-wide one behind the flat services, or one made by drvCreateDriverInstance), its settings
// value and settings file, value callbacks and the import of its tags.
//
//     CDriverSession session;
//     session.Load(PELORIN_DRIVER_PATH, error);
//     session.Open(EInstanceMode::Instance);             // or Flat
//     session.UseSettingsFile("site.conf", result);      // hand over; saved back when changed
//     session.Start();
//     SIOResult status = session.Read(CTagAddress::Numbers(-1, 0, 0, 2));
//     session.Stop();
//
// The destructor stops the driver, ends the callbacks, releases the instance and every object of
// the driver the host still holds, and only then closes the library. One thread uses a session at a
// time (the host program's command thread); value callbacks arrive on driver threads into the sink.

#include "host/CCacheSink.h"
#include "host/CDriverLibrary.h"
#include "host/CHostObject.h"
#include "host/CImportRecorder.h"
#include "host/CSettingsFile.h"
#include "host/CTagAddress.h"
#include "kit/IIODriverInstance.h"
#include "kit/IOCom.h"
#include "kit/ReleaseHeldHVALUE.h"
#include "kit/SIOTagDescriptor.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

enum class EInstanceMode {
    Flat,     // the flat services (drvStartComm, drvIO, ...) on the process-wide instance
    Instance, // an instance of the host's own from drvCreateDriverInstance, called directly
};

// The outcome of one driver call.
struct SIOResult {
    HRESULT hr = E_FAIL;      // the instance's code; for a flat service S_OK (1) or E_FAIL (-1)
    bool flat = false;        // a flat service answered: hr carries no more than success or failure
    ReleaseHeldHVALUE value;  // what a read gave (the request value and the value argument are one)
    std::string errorText;    // the driver's error text for the call, when it gave one
    std::string tag;          // the tag in the host's notation
    std::uint16_t operation = 0;

    bool Succeeded() const { return ::Succeeded(hr); }
};

// What UseSettingsFile did.
struct SSettingsHandOver {
    std::vector<SSettingsError> errors; // parse errors (nothing was handed over)
    std::string error;                  // another failure
    bool unreadable = false;            // the file itself could not be used (missing, not a regular file, too large)
    bool handedOver = false;
    bool changedByDriver = false;       // the driver completed or renamed settings
    bool saved = false;                 // the file was written back
};

class CDriverSession {
public:
    CDriverSession();
    CDriverSession(const CDriverSession&) = delete;
    CDriverSession& operator=(const CDriverSession&) = delete;
    ~CDriverSession();

    // Loads the driver and resolves its services. offerRegistry: the host object offers a service
    // registry (so instances share one thread pool).
    bool Load(const std::string& path, std::string& error, bool offerRegistry = true);
    CDriverLibrary& Library() { return m_library; }
    CHostObject* HostObject() { return m_host.Get(); }
    CCacheSink* Sink() { return m_sink.Get(); }

    // Chooses the instance. Instance mode creates it now (drvCreateDriverInstance with the host
    // object); flat mode uses the flat services. Call once, before anything below.
    HRESULT Open(EInstanceMode mode);
    EInstanceMode Mode() const { return m_mode; }
    bool IsOpen() const { return m_open; }
    // The instance's interface: the own instance, or the process-wide one (drvGetDriverObject).
    HRESULT Instance(TComPtr<IIODriverInstance>& out);

    // --- Settings ---
    // Reads a settings file, hands it to the driver as the settings value and, when the driver
    // changed the settings (defaults filled in, legacy names renamed), writes the file back.
    bool UseSettingsFile(const std::string& path, SSettingsHandOver& result);
    // Hands over settings given in memory (no file).
    bool UseSettings(const std::vector<SSetting>& settings, SSettingsHandOver& result);
    // The settings value as the driver left it.
    bool CurrentSettings(std::vector<SSetting>& settings, std::string& error) const;
    HVALUE SettingsValue() const { return m_settings.Get(); }
    const CSettingsFile& SettingsFile() const { return m_file; }

    // Shows the driver's setup sheet (DriverDialog with parent, the host's window or null). After OK
    // the settings value the driver wrote back is saved into the settings file, when there is one,
    // as after a hand-over; after anything else the file is not touched.
    HRESULT Dialog(IOWindowHandle parent, SSettingsHandOver& result);

    // --- Start and stop ---
    HRESULT Start(std::uint16_t a = 0, std::uint16_t b = 0, std::uint16_t c = 0, std::uint16_t d = 0);
    HRESULT Stop(std::uint16_t a = 0, std::uint16_t b = 0, std::uint16_t c = 0, std::uint16_t d = 0);
    bool IsStarted() const { return m_started; }

    // --- Tags ---
    // Validates a tag (IIOParseTag). The descriptor's parse blob belongs to the caller (release it).
    HRESULT Validate(const CTagAddress& tag, SIOTagDescriptor& descriptor);
    // Reads a tag: ReadValue, or ReadBlock / ReadBlockElement when the tag has [n]. A tag given by
    // its texts is validated first; a kit block tag named by its text is read as its whole block.
    SIOResult Read(const CTagAddress& tag);
    // Writes value to a tag (WriteValue, WriteBlock, WriteBlockElement).
    SIOResult Write(const CTagAddress& tag, HVALUE value);
    // drvGetStatus and drvSetStatus.
    SIOResult GetStatus(const std::string& name);
    SIOResult SetStatus(const std::string& name, HVALUE value);

    // --- Browse and callbacks ---
    HRESULT Import(CImportRecorder& target);
    // Starts value callbacks of the tag into Sink() under callbackId.
    HRESULT Advise(const CTagAddress& tag, std::uint32_t callbackId, std::uint32_t scanMs = 0);
    HRESULT Unadvise(std::uint32_t callbackId);

    // Stops, ends the callbacks, releases the instance and closes the library.
    void Close();

private:
    // A request being prepared: the record, its texts and its parse blob.
    struct SPrepared;
    HRESULT Prepare(const CTagAddress& tag, bool write, SPrepared& prepared);
    SIOResult Call(const CTagAddress& tag, bool write, HVALUE value);
    HRESULT HandOver(SSettingsHandOver& result);
    template <class I>
    HRESULT Query(TComPtr<I>& out);

    CDriverLibrary m_library;
    TComPtr<CHostObject> m_host;
    TComPtr<CCacheSink> m_sink;
    TComPtr<IIODriverInstance> m_instance; // Instance mode only
    EInstanceMode m_mode = EInstanceMode::Flat;
    bool m_open = false;
    bool m_started = false;
    ReleaseHeldHVALUE m_settings;
    CSettingsFile m_file;
    std::string m_filePath;
    std::set<std::uint32_t> m_callbacks;
};
