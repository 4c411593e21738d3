/*
 * Runs one driver instance between the host and the protocol. Settings handed over by the host are
 * loaded into m_config, and starting creates a protocol object, to which I/O and status calls are
 * then forwarded; tag parsing, import and callbacks go to the kit's catalogue, the protocol's
 * hooks and the cache. Two locks divide the state: m_controlLock serialises settings changes with
 * start and stop, while m_protocolLock covers just the protocol pointer and is taken inside the
 * first, not the other way round. Until a start has published a protocol object, I/O and status
 * calls answer kIOErrNotStarted. The hooks at the end hold neutral defaults for a protocol to
 * replace.
 */
#include "kit/CIOFactory.h"

#include "kit/CIOHost.h"
#include "kit/CIOLog.h"
#include "kit/DriverServices.h"
#include "kit/EIOOperation.h"
#include "kit/ELogCategory.h"
#include "kit/ValueText.h"
#include "kit/cache/BuiltInTagCatalogue.h"
#include "kit/cache/CIOCache.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {

constexpr char kSettingStartOffline[] = "IO.StartOffline";

// Legacy setting names and their successors, renamed in this order when "IO.msTimeout" exists.
constexpr const char* kLegacyRenames[][2] = {
    {"IO.msTimeout", "IO.TimeoutMs"},
    {"IO.RecoverPeriod", "IO.RecoverPeriodSec"},
    {"IO.InactivityPeriod", "IO.InactivityPeriodSec"},
    {"IO.Serial.DelayBefore", "IO.Serial.DelayBeforeMs"},
    {"IO.Serial.DelayAfter", "IO.Serial.DelayAfterMs"},
    {"IO.Serial.CTSTimeout", "IO.Serial.CTSTimeoutMs"},
    {"IO.Ethernet.PingTimeout", "IO.Ethernet.PingTimeoutMs"},
    {"IO.RAS.CommandTimeout", "IO.RAS.CommandTimeoutSec"},
};

// One reference to the protocol object, released at the end of the scope.
class CProtocolRef {
public:
    // Takes over a reference that the caller already owns and adds none, so the result of
    // AcquireProtocolObject or TakeProtocolObject can be passed straight in. Null is accepted and
    // releases nothing.
    explicit CProtocolRef(CIOHost* host) : m_host(host) {}
    CProtocolRef(const CProtocolRef&) = delete;
    CProtocolRef& operator=(const CProtocolRef&) = delete;
    ~CProtocolRef()
    {
        if (m_host) m_host->Release();
    }
    CIOHost* Get() const { return m_host; }
    explicit operator bool() const { return m_host != nullptr; }

private:
    CIOHost* m_host;
};

// Gives the request its own parse-blob field back and releases an error-text value made for the
// call, at the end of the scope.
class CRequestLoan {
public:
    // The blob pointer is saved here, before ValidateAndDispatch can overwrite the field.
    // createdErrorText is 0 when the record brought its own error text, which then stays
    // untouched.
    CRequestLoan(SIORequest* request, HVALUE createdErrorText)
        : m_request(request), m_hostBlob(request->m_parseBlob), m_createdErrorText(createdErrorText)
    {
    }
    CRequestLoan(const CRequestLoan&) = delete;
    CRequestLoan& operator=(const CRequestLoan&) = delete;
    ~CRequestLoan()
    {
        m_request->m_parseBlob = m_hostBlob;
        if (m_createdErrorText) hvRelease(m_createdErrorText);
    }

private:
    SIORequest* m_request;
    IIOParseBlob* m_hostBlob;
    HVALUE m_createdErrorText;
};

// A zeroed tag descriptor whose parse blob is released at the end of the scope.
class CTagDescriptorHolder {
public:
    // Zeroing makes the blob pointer null from the start, so the destructor does not read an
    // indeterminate pointer when validation fails before setting one.
    CTagDescriptorHolder() { std::memset(static_cast<void*>(&m_tag), 0, sizeof m_tag); }
    CTagDescriptorHolder(const CTagDescriptorHolder&) = delete;
    CTagDescriptorHolder& operator=(const CTagDescriptorHolder&) = delete;
    ~CTagDescriptorHolder() { m_tag.ReleaseParseBlob(); }
    SIOTagDescriptor* Get() { return &m_tag; }
    SIOTagDescriptor* operator->() { return &m_tag; }

private:
    SIOTagDescriptor m_tag;
};

bool IsEmptyText(const char16_t* text)
{
    return !text || *text == u'\0';
}

// Runs body; an exception becomes a result code (none may leave an interface slot).
template <class Body>
HRESULT Guarded(Body&& body)
{
    // The bad_alloc handler has to precede the catch-all, which would otherwise turn lack of
    // memory into E_FAIL. Locks and protocol references held as locals of body are released by
    // unwinding before the code is chosen.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace

CIOFactory::CIOFactory(CIOGlobals* globals) : CSafeHVALUE(globals), m_config(globals)
{
    // A failed allocation leaves m_cache null instead of failing the construction. Start, Stop and
    // SetScan then answer E_UNEXPECTED, while settings and I/O go on without a cache.
    m_cache = new (std::nothrow) CIOCache(*this);
}

CIOFactory::CIOFactory(const TIOApi<CIOGlobals>& owner) : CSafeHVALUE(owner), m_config(owner)
{
    m_cache = new (std::nothrow) CIOCache(*this);
}

CIOFactory::~CIOFactory()
{
    // An instance released while its protocol still runs: stop it, so that no thread of it outlives
    // the instance.
    if (CIOHost* protocol = TakeProtocolObject()) {
        // Destructors are noexcept by default, so an exception leaving this one would terminate
        // the process. Swallowing it here also lets the release below and the rest of the clean-up
        // run.
        try {
            protocol->StopAndRetire();
        } catch (...) {
        }
        protocol->Release();
    }
    if (m_settings) hvRelease(m_settings);
    m_settings = 0;
    // Advises and the cache hold each other: stop the callbacks the host left running, so that the
    // cache, the advises and the host's sinks are released.
    if (CIOCache* cache = std::exchange(m_cache, nullptr)) {
        cache->StopAdvises();
        cache->Release();
    }
}

// --- IUnknown ---

HRESULT CIOFactory::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown is answered through the IIODriverInstance base, so each query for it gives the same
    // pointer, as COM identity requires. The other casts can give different addresses within the
    // object, so each interface needs its own static_cast.
    if (iid == IID_IUnknown || iid == IID_IIODriverInstance) {
        *out = static_cast<IIODriverInstance*>(this);
    } else if (iid == IID_IIOParseTag) {
        *out = static_cast<IIOParseTag*>(this);
    } else if (iid == IID_IIOImportTags) {
        *out = static_cast<IIOImportTags*>(this);
    } else if (iid == IID_IIOAdviseTag) {
        *out = static_cast<IIOAdviseTag*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CIOFactory::AddRef()
{
    // Relaxed order is enough, because whoever adds a reference already holds one and no other
    // data is published by the increment.
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CIOFactory::Release()
{
    // Acquire-release order makes the writes of every thread that dropped a reference visible to
    // the one that deletes. The count is kept in a local because the object may be gone by the
    // return.
    const ULONG count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
}

// --- IIODriverInstance ---

const char* CIOFactory::GetDriverName()
{
    return drvGetDriverName();
}

HRESULT CIOFactory::SetSettingsHandle(HVALUE settings)
{
    return Guarded([&] {
        // A handover waits for a start or stop in progress, and for the moments when the setup
        // sheet loads or saves, but not for the time the user spends in the sheet.
        std::lock_guard control(m_controlLock);
        return LoadSettingsLocked(settings);
    });
}

HRESULT CIOFactory::LoadSettingsLocked(HVALUE settings)
{
    // Counted on each handover, even of the same handle or one that fails below. A sheet opened at
    // generation 3 finds 4 afterwards and drops its edits instead of writing them into settings it
    // did not load.
    ++m_settingsGeneration;
    // The new value's reference is taken before the old one goes, so handing over the same value
    // again never frees it.
    if (settings && !hvAddRef(settings)) {
        Log(ELogCategory::Driver, "drvSetSettingsHandle: the settings value is not valid\r\n");
        // A bad new value also ends the use of the old one: the instance is left with no handle
        // and an empty store, not with the previous settings.
        if (m_settings) hvRelease(std::exchange(m_settings, 0));
        m_config.Clear();
        return E_INVALIDARG;
    }
    // m_settings now owns the reference added above. The exchange gives back the former handle,
    // which is 0 on the first handover.
    if (HVALUE old = std::exchange(m_settings, settings)) hvRelease(old);
    // Null is a valid way to detach from the settings and counts as success.
    if (!settings) {
        m_config.Clear();
        return S_OK;
    }

    const HRESULT loaded = m_config.Load(settings);
    if (m_config.GetCount() == 0) {
        if (loaded == E_OUTOFMEMORY) {
            // The host's settings are good, they only could not be copied: never replace them.
            Log(ELogCategory::Driver, "drvSetSettingsHandle: out of memory loading the settings\r\n");
            return S_OK;
        }
        // The count decides, not the result code, so a well-formed settings value with no entries
        // gets defaults just like one that is not a settings value. The kit's defaults must come
        // first, since m_config.SetDefaults clears the store and would wipe the protocol's
        // additions.
        m_config.SetDefaults();
        SetDefaults(m_config);
        WriteBackSettings(settings);
    } else if (m_config.HasLegacyKeys()) {
        // Names that are absent are skipped by RenameParameter, so the whole table can run. An old
        // name wins over its successor: with "IO.msTimeout" 3000 and "IO.TimeoutMs" 2000 both
        // present, "IO.TimeoutMs" ends as 3000.
        for (const auto& rename : kLegacyRenames) m_config.RenameParameter(rename[0], rename[1]);
        WriteBackSettings(settings);
    }
    return S_OK;
}

// The host keeps its old value when the write-back fails; say so rather than fail silently.
void CIOFactory::WriteBackSettings(HVALUE settings)
{
    // A failed save leaves the defaults or renamed settings in m_config, so this instance works
    // with them although the host's value still has the old contents.
    if (!m_config.SaveGenericConfig(settings)) {
        Log(ELogCategory::Driver, "drvSetSettingsHandle: the settings could not be written back\r\n");
    }
}

HVALUE CIOFactory::GetSettingsHandle() const
{
    // Hands out the stored handle without adding a reference. A caller that keeps it beyond the
    // next handover needs a reference of its own.
    return m_settings;
}

namespace {

// Shared by all instances in the process; null until SetSetupSheetRunner installs a function.
std::atomic<CIOFactory::FnRunSetupSheet> g_setupSheetRunner{nullptr};

// Clears a flag at the end of the scope.
class CFlagReset {
public:
    // Expects the flag to be set already and does not set it, so it must be built only by the
    // caller that won the exchange.
    explicit CFlagReset(std::atomic<bool>& flag) : m_flag(flag) {}
    CFlagReset(const CFlagReset&) = delete;
    CFlagReset& operator=(const CFlagReset&) = delete;
    ~CFlagReset() { m_flag.store(false, std::memory_order_release); }

private:
    std::atomic<bool>& m_flag;
};

} // namespace

void CIOFactory::SetSetupSheetRunner(FnRunSetupSheet runner)
{
    g_setupSheetRunner.store(runner, std::memory_order_release);
}

HRESULT CIOFactory::RunSetupSheet(IOWindowHandle parent, const char* caption, CConfigData& store)
{
    if (!caption) return E_POINTER;
    // Read once into a local, so the null test and the call use the same function even if another
    // thread replaces the runner in between.
    const FnRunSetupSheet runner = g_setupSheetRunner.load(std::memory_order_acquire);
    if (!runner) {
        Log(ELogCategory::Driver, "drvDriverDialog: no setup property sheet in this build\r\n");
        return E_NOTIMPL;
    }
    return runner(*this, parent, caption, store);
}

HRESULT CIOFactory::DriverDialog(IOWindowHandle parent)
{
    // Test and set are one step, so of two simultaneous calls just one sees false. The loser
    // returns before CFlagReset exists and so cannot clear the winner's flag.
    if (m_dialogOpen.exchange(true, std::memory_order_acq_rel)) {
        Log(ELogCategory::Driver, "drvDriverDialog: the setup sheet is already open\r\n");
        return E_FAIL;
    }
    CFlagReset open(m_dialogOpen);
    return Guarded([&]() -> HRESULT {
        // The sheet edits a store of its own, loaded afresh from the host's value. The control lock
        // is held only to load it and to write it back: the user's time in the sheet holds nothing.
        CConfigData edited(*this);
        std::uint64_t generation = 0;
        {
            std::lock_guard control(m_controlLock);
            if (!m_settings) {
                Log(ELogCategory::Driver, "drvDriverDialog: no settings value, nothing to edit\r\n");
                return E_FAIL;
            }
            // Brings m_config up to date with changes made to the contents of the host's value
            // since the handover. The sheet itself works on edited.
            m_config.Load(m_settings);
            const HRESULT loaded = edited.Load(m_settings);
            if (Failed(loaded)) {
                Log(ELogCategory::Driver, "drvDriverDialog: the settings cannot be loaded (hr = %08X)\r\n",
                    static_cast<unsigned>(loaded));
                return loaded;
            }
            // Taken under the same lock as the load, so the number belongs to exactly the contents
            // now in edited.
            generation = m_settingsGeneration;
        }

        const HRESULT shown = RunSetupSheet(parent, kDriverCaption, edited);

        std::lock_guard control(m_controlLock);
        // Checked before the sheet's own result, and with the lock kept until the save is done, so
        // m_settings cannot be exchanged between this test and the write.
        if (generation != m_settingsGeneration) {
            Log(ELogCategory::Driver,
                "drvDriverDialog: the settings were handed over while the sheet was open, its edits are dropped\r\n");
            return E_FAIL;
        }
        // Success codes other than S_OK, such as S_FALSE, become E_FAIL. The host therefore sees
        // S_OK only when edits were really saved.
        if (shown != S_OK) return Failed(shown) ? shown : E_FAIL;
        if (!m_settings || !edited.SaveGenericConfig(m_settings)) {
            Log(ELogCategory::Driver, "drvDriverDialog: the settings could not be written back\r\n");
            // A failed save leaves the host's value as it was, so reloading keeps m_config in step
            // with it and not with the lost edits.
            if (m_settings) m_config.Load(m_settings);
            return E_FAIL;
        }
        m_config.Load(m_settings);
        return S_OK;
    });
}

std::uint32_t CIOFactory::GetCaps()
{
    return kDriverCaps;
}

HRESULT CIOFactory::StartComm(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    return Guarded([&] {
        std::lock_guard control(m_controlLock);
        return StartCommLocked(a, b, c, d);
    });
}

HRESULT CIOFactory::StartCommLocked(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    // Starting while running is a restart: the old protocol object is stopped before a new one is
    // created. With nothing running this returns S_FALSE, which does not matter here.
    StopCommLocked(a, b, c, d);

    // Preset so that a CreateHost that returns null without giving a reason still yields a failure
    // code. The Failed test below covers a success code left there, since a start without a
    // protocol object must not report success.
    m_createHostFailure = E_OUTOFMEMORY;
    CIOHost* created = CreateHost(a, b, c, d);
    if (!created) {
        const HRESULT why = Failed(m_createHostFailure) ? m_createHostFailure : E_OUTOFMEMORY;
        Log(ELogCategory::Driver, "drvStartComm(%u,%u,%u,%u) failed, no protocol object (hr = %08X)\r\n", a, b, c, d,
            static_cast<unsigned>(why));
        return why;
    }
    // The instance keeps the creation reference; this call holds its own.
    created->AddRef();
    // With two references counted, the StopCommLocked call after a failed start can drop the
    // instance's one while this one keeps the object valid until the return.
    CProtocolRef protocol(created);
    {
        // Published before Start runs, so requests can reach the object while it is starting. The
        // lock covers just the assignment; holding it through Start would block every I/O and
        // status call.
        std::lock_guard lock(m_protocolLock);
        m_protocol = created;
    }
    Log(ELogCategory::Driver, "drvStartComm(%u,%u,%u,%u)\r\n", a, b, c, d);

    const HRESULT started = protocol.Get()->Start(false);
    if (Failed(started)) {
        // Takes the pointer out again, so later requests get kIOErrNotStarted and do not reach a
        // half-started object.
        StopCommLocked(a, b, c, d);
        return started;
    }
    // Offline on purpose: the settings that kept it offline go to the log.
    if (started == 1 && protocol.Get()->GetConfig().GetBool(kSettingStartOffline) != 0) {
        protocol.Get()->GetConfig().DumpConfiguration();
    }
    // A success code such as S_FALSE, the 1 tested above, is folded into S_OK, so the host is told
    // the start succeeded even when the protocol stays offline.
    return S_OK;
}

HRESULT CIOFactory::StopComm(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    return Guarded([&] {
        std::lock_guard control(m_controlLock);
        return StopCommLocked(a, b, c, d);
    });
}

HRESULT CIOFactory::StopCommLocked(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    // Taken out first: a drvIO arriving now finds the driver stopped; one already running keeps its
    // own reference until it returns.
    CProtocolRef protocol(TakeProtocolObject());
    // Makes stopping repeatable: S_FALSE is a success code saying that nothing was running.
    if (!protocol) return S_FALSE;
    Log(ELogCategory::Driver, "drvStopComm(%u,%u,%u,%u)\r\n", a, b, c, d);
    // Runs without m_protocolLock, so other threads can meanwhile learn that the driver is
    // stopped. The reference goes at the end of the scope, and the object lives on until the last
    // running request drops its own.
    protocol.Get()->StopAndRetire();
    return S_OK;
}

void CIOFactory::Shutdown()
{
    (void)StopComm(0, 0, 0, 0);
}

bool CIOFactory::IsRunning() const
{
    std::lock_guard lock(m_protocolLock);
    // A snapshot that can be outdated on return. Code that goes on to use the protocol should take
    // it with AcquireProtocolObject and test for null.
    return m_protocol != nullptr;
}

CIOHost* CIOFactory::AcquireProtocolObject() const
{
    std::lock_guard lock(m_protocolLock);
    // The reference is added under the lock. Otherwise a stop could release the last one between
    // reading the pointer and counting it.
    if (m_protocol) m_protocol->AddRef();
    return m_protocol;
}

CIOHost* CIOFactory::TakeProtocolObject()
{
    std::lock_guard lock(m_protocolLock);
    // Moves the instance's reference to the caller, who must release it. Concurrent callers cannot
    // both receive the object, so it is stopped by one of them.
    return std::exchange(m_protocol, nullptr);
}

HRESULT CIOFactory::IO(SIORequest* request, HVALUE value)
{
    if (!request || !value) return E_POINTER;
    return Guarded([&]() -> HRESULT {
        // Held until the dispatch has returned, so a stop on another thread cannot free the object
        // under a running request.
        CProtocolRef protocol(AcquireProtocolObject());
        if (!protocol) return kIOErrNotStarted;
        return ProcessRequest(
            request, value,
            [](void* context, SIORequest* work, HVALUE argument) {
                return static_cast<CIOHost*>(context)->DispatchTag(work, argument);
            },
            protocol.Get());
    });
}

HRESULT CIOFactory::ProcessRequest(SIORequest* request, HVALUE value, RequestDispatch dispatch, void* context)
{
    if (!request || !value || !dispatch) return E_POINTER;

    // The record may be an older, shorter layout: only its version is read before that is known.
    std::uint16_t version = 0;
    // Relies on the version being the first two bytes in every layout of the record.
    std::memcpy(&version, request, sizeof version);

    // Declared before the loan and the trace, which refer to it through work, so that it is
    // destroyed after both.
    SIORequest converted;
    SIORequest* work = request;
    HVALUE createdErrorText = 0;
    if (IsLegacyRequest(version)) {
        const HRESULT hr = ConvertLegacyRequest(request, &converted);
        if (Failed(hr)) return hr;
        work = &converted;
        // A converted record without an error-text value gets a temporary one, so the dispatch has
        // somewhere to put its text. A record in the current layout is passed on with whatever it
        // holds, null included.
        if (!work->m_errorText) {
            createdErrorText = hvCreate();
            if (!createdErrorText) return E_OUTOFMEMORY;
            work->m_errorText = createdErrorText;
        }
    }
    // The host's record lends its parse-blob field for the call and gets its own pointer back, so a
    // reused record never carries a blob released here.
    CRequestLoan loan(work, createdErrorText);
    HRESULT result = S_OK;
    {
        // The trace logs the outcome when it goes, before the error-text value made for the call.
        CIOLog trace(*this, *work, &value, &result, IsSecretRequest(*work));
        // Stored instead of returned directly, because the trace reads result through its pointer
        // when the inner scope ends.
        result = ValidateAndDispatch(work, value, dispatch, context);
    }
    return result;
}

HRESULT CIOFactory::ValidateAndDispatch(SIORequest* request, HVALUE value, RequestDispatch dispatch, void* context)
{
    if (!(request->m_flags & kIORequestParsed)) {
        // Tag texts must have been parsed before the request is issued. An unparsed request may
        // carry bare numbers only; texts, or a blob without the parsed flag, are refused.
        if (!IsEmptyText(request->m_deviceText) || !IsEmptyText(request->m_itemText) || request->m_parseBlob) {
            return kIOErrTagNotParsed;
        }
        CTagDescriptorHolder tag;
        tag->m_type = kTagTypeValueHandle;
        // Only a block operation has a length: a block size of 10 gives 10 elements with
        // kIOOpBlock set and 0 without it.
        tag->m_elementCount = (request->m_operation & kIOOpBlock) ? request->m_blockSize : 0;
        tag->m_n1 = request->m_n1;
        tag->m_n2 = request->m_n2;
        tag->m_n3 = request->m_n3;
        tag->m_n4 = request->m_n4;
        // Both texts are empty here, so Validate takes one of its two number paths: the kit's when
        // m_n1 is -1, the protocol's otherwise.
        const HRESULT validated = Validate(request->m_deviceText, request->m_itemText, tag.Get());
        if (Failed(validated)) return validated;
        // Validation may have changed the numbers, and the dispatch has to see the result. Unlike
        // the blob field, they are not put back after the call.
        request->m_n1 = tag->m_n1;
        request->m_n2 = tag->m_n2;
        request->m_n3 = tag->m_n3;
        request->m_n4 = tag->m_n4;
        request->m_parseBlob = tag->m_parseBlob; // lent for this call; the holder releases it
        return dispatch(context, request, value);
    }
    return dispatch(context, request, value);
}

HRESULT CIOFactory::GetStatus(const char* name, HVALUE value)
{
    if (!name || !value) return E_POINTER;
    return Guarded([&]() -> HRESULT {
        CProtocolRef protocol(AcquireProtocolObject());
        if (!protocol) return kIOErrNotStarted;
        return protocol.Get()->GetStatus(name, value);
    });
}

HRESULT CIOFactory::SetStatus(const char* name, HVALUE value)
{
    if (!name || !value) return E_POINTER;
    return Guarded([&]() -> HRESULT {
        CProtocolRef protocol(AcquireProtocolObject());
        if (!protocol) return kIOErrNotStarted;
        return protocol.Get()->SetStatus(name, value);
    });
}

// --- IIOParseTag ---

HRESULT CIOFactory::Validate(const char16_t* deviceText, const char16_t* itemText, SIOTagDescriptor* tag)
{
    if (!tag) return E_POINTER;
    return Guarded([&]() -> HRESULT {
        // Formatted before parsing, because the parsers change the descriptor in place and the log
        // shows both forms when they differ.
        const STagText before = FormatTagReference(*tag, deviceText, itemText);
        HRESULT hr = S_OK;
        if (!IsEmptyText(itemText)) {
            // The kit's catalogue is asked first, so its names take precedence over the
            // protocol's. If it fails, the protocol parses the same texts and its code is the one
            // reported.
            hr = FindKitTagByName(itemText, tag);
            if (Failed(hr)) hr = ParseTagStrings(deviceText, itemText, tag);
        } else if (tag->m_n1 == -1) {
            // Without item text, an m_n1 of -1 marks a kit tag given by numbers, and this holds
            // even when a device text is present. With no texts and an m_n1 of 3, the last branch
            // asks the protocol instead.
            hr = ValidateKitTagNumbers(tag);
        } else if (!IsEmptyText(deviceText)) {
            hr = ParseTagStrings(deviceText, itemText, tag);
        } else {
            hr = ParseTagNumbers(tag);
        }

        if (Failed(hr)) {
            Log(ELogCategory::Tag, "Tag(%s).Validate = ERROR (%08X)\r\n", before.c_str(), static_cast<unsigned>(hr));
        } else {
            const STagText after = FormatTagReference(*tag, deviceText, itemText);
            const unsigned type = tag->m_type;
            const unsigned flags = tag->m_flags;
            if (std::strcmp(after.c_str(), before.c_str()) == 0) {
                Log(ELogCategory::Tag, "Tag(%s).Validate = SUCCESS (type=%u;flags=%u)\r\n", before.c_str(), type, flags);
            } else {
                Log(ELogCategory::Tag, "Tag(%s).Validate = Tag(%s) (type=%u;flags=%u)\r\n", before.c_str(),
                    after.c_str(), type, flags);
            }
        }
        return hr;
    });
}

// --- IIOImportTags ---

HRESULT CIOFactory::ImportTags(IIOImportTarget* target)
{
    if (!target) return E_POINTER;
    return Guarded([&]() -> HRESULT {
        // The kit's tags go to the target first. The outcome of the protocol's import is ignored,
        // so a driver with no tags of its own still imports successfully.
        ImportKitTags(target);
        (void)ImportDriverTags(target);
        return S_OK;
    });
}

// --- IIOAdviseTag ---

HRESULT CIOFactory::Start(const SIORequest* request, IIOAdviseSink* sink, std::uint32_t callbackId)
{
    if (!sink || !request) return E_POINTER;
    if (!m_cache) return E_UNEXPECTED;
    return Guarded([&]() -> HRESULT {
        // Asked before the cache is touched, so a refused request leaves no callback behind. The
        // kit's default refuses all of them.
        if (!CanAdvise(request)) return E_FAIL;
        const STagText tag = FormatTagReference(*request);
        Log(ELogCategory::Tag, "Tag(%s).Callback[%u].Start %ums\r\n", tag.c_str(), callbackId, request->m_scanPeriod);
        const HRESULT hr = m_cache->Advise(request, sink, callbackId);
        if (Failed(hr)) {
            Log(ELogCategory::Tag, "Tag(%s).Callback[%u].Start %ums = ERROR (%08X)\r\n", tag.c_str(), callbackId,
                request->m_scanPeriod, static_cast<unsigned>(hr));
        }
        return hr;
    });
}

HRESULT CIOFactory::Stop(std::uint32_t callbackId)
{
    if (!m_cache) return E_UNEXPECTED;
    return Guarded([&]() -> HRESULT {
        // The id is the one given to Start. Failures alone are logged here, whereas Start also
        // logs each accepted attempt.
        const HRESULT hr = m_cache->Unadvise(callbackId);
        if (Failed(hr)) {
            Log(ELogCategory::Tag, "Callback[%u].Stop = ERROR (%08X)\r\n", callbackId, static_cast<unsigned>(hr));
        }
        return hr;
    });
}

HRESULT CIOFactory::SetScan(std::uint32_t callbackId, std::uint32_t milliseconds)
{
    if (!m_cache) return E_UNEXPECTED;
    return Guarded([&]() -> HRESULT {
        const HRESULT hr = m_cache->SetScan(callbackId, milliseconds);
        if (Failed(hr)) {
            Log(ELogCategory::Tag, "Callback[%u].SetScan %ums = ERROR (%08X)\r\n", callbackId, milliseconds,
                static_cast<unsigned>(hr));
        }
        return hr;
    });
}

// --- For the protocol: the kit's defaults ---

bool CIOFactory::IsSecretRequest(const SIORequest& /*request*/)
{
    return false;
}

bool CIOFactory::CanAdvise(const SIORequest* /*request*/)
{
    return false;
}

CIOHost* CIOFactory::CreateHost(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t)
{
    // With this default StartComm fails with E_OUTOFMEMORY, the code preset in StartCommLocked.
    return nullptr;
}

// Called after the kit's defaults are in the store, so a replacement can add settings or overwrite
// the kit's values.
void CIOFactory::SetDefaults(CConfigData& /*config*/) {}

CPropertyPage* CIOFactory::GetSetupPage(CConfigData& /*config*/, std::uint32_t /*index*/)
{
    return nullptr;
}

HRESULT CIOFactory::ParseTagStrings(const char16_t*, const char16_t*, SIOTagDescriptor*)
{
    // Validate returns this code for any text that is not a kit tag, unless the protocol supplies
    // a parser.
    return E_NOTIMPL;
}

HRESULT CIOFactory::ParseTagNumbers(SIOTagDescriptor* /*tag*/)
{
    // Accepts whatever numbers the descriptor holds and leaves them unchanged.
    return S_OK;
}

HRESULT CIOFactory::ImportDriverTags(IIOImportTarget* /*target*/)
{
    return S_OK;
}
