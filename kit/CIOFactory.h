#pragma once
// The driver instance: the object behind every driver service and behind IIODriverInstance for
// hosts that make their own instances. It owns the host's settings value and the instance's
// settings store, creates the protocol object (CIOHost) at start and releases it at stop, turns
// drvIO requests into calls of that object, validates tag addresses (IIOParseTag), lists the
// browsable tags (IIOImportTags) and starts and stops value callbacks (IIOAdviseTag).
//
// A protocol plugs in by deriving from CIOFactory and overriding the seven operations under
// "For the protocol" (CreateHost above all). CIOFactory alone creates no protocol object, so its
// drvStartComm fails with E_OUTOFMEMORY and a log line.
//
// Locks, in the order they are taken:
//   1. the control lock: SetSettingsHandle, DriverDialog, StartComm, StopComm and Shutdown run one
//      at a time (it is held while the protocol object is made, started or stopped, never by drvIO
//      or the status services). DriverDialog holds it only to reload the store and to write the
//      edits back, never while the user works in the sheet, so a stop from another thread never
//      waits for a user;
//   2. the protocol-object lock: held only while the pointer is read or replaced. drvIO,
//      drvGetStatus and drvSetStatus take a reference under it and call the object after
//      releasing it, so a stop that overlaps them never frees the object under their feet.
// Neither is held while the host's value library or a host callback is called. The protocol
// object's own locks (CIOHost: interface, statistics, event) come after these: they are taken inside
// its calls, and the protocol object never calls back into the instance while holding one.

#include "kit/CConfigData.h"
#include "kit/CSafeHVALUE.h"
#include "kit/IIOAdviseTag.h"
#include "kit/IIODriverInstance.h"
#include "kit/IIOImportTags.h"
#include "kit/IIOParseTag.h"
#include "kit/IOCom.h"
#include "kit/SIORequest.h"
#include "kit/SIOTagDescriptor.h"
#include "morvel/morvel.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class CIOCache;
class CIOHost;
class CPropertyPage;

class CIOFactory : public IIODriverInstance,
                   public IIOParseTag,
                   public IIOImportTags,
                   public CSafeHVALUE,
                   public IIOAdviseTag {
public:
    // Count 1, no settings value, an empty settings store, no protocol object; shares the globals
    // (one more reference).
    explicit CIOFactory(CIOGlobals* globals);
    explicit CIOFactory(const TIOApi<CIOGlobals>& owner);
    CIOFactory(const CIOFactory&) = delete;
    CIOFactory& operator=(const CIOFactory&) = delete;

    // IUnknown (shared by all four interface parts).
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IIODriverInstance.
    const char* GetDriverName() override;
    HRESULT SetSettingsHandle(HVALUE settings) override;
    HRESULT DriverDialog(IOWindowHandle parent) override;
    std::uint32_t GetCaps() override;
    HRESULT StartComm(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override;
    HRESULT StopComm(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override;
    HRESULT IO(SIORequest* request, HVALUE value) override;
    HRESULT GetStatus(const char* name, HVALUE value) override;
    HRESULT SetStatus(const char* name, HVALUE value) override;
    void Shutdown() override;

    // IIOParseTag.
    HRESULT Validate(const char16_t* deviceText, const char16_t* itemText, SIOTagDescriptor* tag) override;
    // IIOImportTags.
    HRESULT ImportTags(IIOImportTarget* target) override;
    // IIOAdviseTag.
    HRESULT Start(const SIORequest* request, IIOAdviseSink* sink, std::uint32_t callbackId) override;
    HRESULT Stop(std::uint32_t callbackId) override;
    HRESULT SetScan(std::uint32_t callbackId, std::uint32_t milliseconds) override;

    // For the protocol.
    // True when the tag of request may be served by host-cache callbacks (CIOFactory: never).
    virtual bool CanAdvise(const SIORequest* request);
    // True when the value of request is a secret that the drvIO trace shows as "<hidden>"
    // (CIOFactory: never).
    virtual bool IsSecretRequest(const SIORequest& request);
    // A new protocol object (one reference) for drvStartComm, or null (CIOFactory: always null).
    virtual CIOHost* CreateHost(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d);
    // Fills an empty settings store with the protocol's defaults (CIOFactory: nothing).
    virtual void SetDefaults(CConfigData& config);
    // The protocol's setup page number index, or null after the last (CIOFactory: none).
    virtual CPropertyPage* GetSetupPage(CConfigData& config, std::uint32_t index);
    // Runs the setup property sheet over store: the protocol's pages (GetSetupPage 0, 1, ... until
    // null) and the kit's channel pages, titled after caption. S_OK for OK, E_POINTER without a
    // caption, E_FAIL otherwise. The sheet lives in the setup user interface (ui/), which installs
    // itself with SetSetupSheetRunner when it is linked in; without it the result is E_NOTIMPL.
    HRESULT RunSetupSheet(IOWindowHandle parent, const char* caption, CConfigData& store);
    using FnRunSetupSheet = HRESULT (*)(CIOFactory& factory, IOWindowHandle parent, const char* caption,
                                        CConfigData& store);
    static void SetSetupSheetRunner(FnRunSetupSheet runner);
    // Parses a tag given by device and item texts (CIOFactory: E_NOTIMPL).
    virtual HRESULT ParseTagStrings(const char16_t* deviceText, const char16_t* itemText, SIOTagDescriptor* tag);
    // Parses a tag given by numbers only (CIOFactory: S_OK, any numeric tag is accepted).
    virtual HRESULT ParseTagNumbers(SIOTagDescriptor* tag);
    // Adds the protocol's own browse entries after the kit's (CIOFactory: none, S_OK).
    virtual HRESULT ImportDriverTags(IIOImportTarget* target);

    // The host's settings value (borrowed; null before SetSettingsHandle). The protocol object
    // takes its own copy of the settings from it at construction (CreateHost runs under the control
    // lock, so the value does not change meanwhile).
    HVALUE GetSettingsHandle() const;
    // The instance's settings store.
    CConfigData& GetConfig() { return m_config; }
    // The host tag cache, or null (borrowed).
    CIOCache* GetCache() const { return m_cache; }
    // True while a protocol object exists (between StartComm and StopComm).
    bool IsRunning() const;
    // The current count, for tests and diagnostics only.
    ULONG GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }

protected:
    // Deleted by the last Release. Stops and releases a protocol object still running.
    ~CIOFactory() override;

    // The drvIO road around the protocol's part: an older record is converted into a copy (with an
    // error-text value made for the call), the call is traced, an unparsed tag is validated and its
    // numbers and parse blob put into the request, then dispatch(context, request, value) runs. The
    // blob is lent only for the call: it is released afterwards and the host's record gets its own
    // parse-blob field back.
    using RequestDispatch = HRESULT (*)(void* context, SIORequest* request, HVALUE value);
    HRESULT ProcessRequest(SIORequest* request, HVALUE value, RequestDispatch dispatch, void* context);

    // Called by CreateHost before it gives null: why there is no protocol object (drvStartComm
    // returns it; E_OUTOFMEMORY when CreateHost says nothing). CreateHost runs under the control
    // lock, which guards the word.
    void SetCreateHostFailure(HRESULT why) { m_createHostFailure = why; }

private:
    // The protocol object with a reference for the caller, or null (read under the protocol lock).
    CIOHost* AcquireProtocolObject() const;
    // Takes the protocol object out (pointer cleared) and hands its reference to the caller.
    CIOHost* TakeProtocolObject();
    HRESULT StartCommLocked(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d);
    HRESULT StopCommLocked(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d);
    HRESULT LoadSettingsLocked(HVALUE settings);
    void WriteBackSettings(HVALUE settings);
    HRESULT ValidateAndDispatch(SIORequest* request, HVALUE value, RequestDispatch dispatch, void* context);

    std::atomic<ULONG> m_refCount{1};
    std::mutex m_controlLock; // settings value, settings store, start and stop
    std::uint64_t m_settingsGeneration = 0; // grows with every hand-over (under the control lock)
    std::atomic<bool> m_dialogOpen{false};  // a setup sheet is shown
    HVALUE m_settings = 0;
    CConfigData m_config;
    mutable std::mutex m_protocolLock;
    CIOHost* m_protocol = nullptr;
    CIOCache* m_cache = nullptr;
    HRESULT m_createHostFailure = E_OUTOFMEMORY; // guarded by m_controlLock
};
