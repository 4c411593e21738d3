/*
 * Drives one communication driver from loading to unloading and hides whether a call goes to an
 * instance object or to the library's flat services. Load comes first, then Open, which fixes the
 * mode that later calls branch on; before that they fail with E_UNEXPECTED or an error text. Tag
 * traffic runs through Validate and Prepare into Call, which hands the driver one request and
 * packs the answer into an SIOResult. Settings live in one value that the driver may rewrite, so a
 * hand-over reads it back and saves a changed file. Close ends callbacks and communication before
 * it unloads the library.
 */
#include "host/CDriverSession.h"

#include "host/CGenericConfig.h"
#include "kit/EIOOperation.h"
#include "kit/IIOAdviseTag.h"
#include "kit/IIOImportTags.h"
#include "kit/IIOParseTag.h"
#include "kit/SIORequest.h"
#include "platform/Text.h"

#include <cstring>

// Keeps alive what a request points to for the length of one driver call: the request holds raw
// pointers into device and item and to the descriptor's parse blob. Copying is disabled because a
// copy would release the same blob twice and its text pointers would still refer to the original's
// strings.
struct CDriverSession::SPrepared {
    SIORequest request;
    std::u16string device;
    std::u16string item;
    SIOTagDescriptor descriptor;

    SPrepared()
    {
        // Fields that Prepare does not set must read as zero or null. This also gives operation 0
        // when Prepare fails early, and a null blob for the destructor when no validation ran.
        std::memset(static_cast<void*>(&request), 0, sizeof request);
        std::memset(static_cast<void*>(&descriptor), 0, sizeof descriptor);
    }
    ~SPrepared() { descriptor.ReleaseParseBlob(); }
    SPrepared(const SPrepared&) = delete;
    SPrepared& operator=(const SPrepared&) = delete;
};

namespace {

// Compares two lists without regard to order: with equal sizes, finding each entry of a in b is
// enough as long as names do not repeat, which holds for lists from CGenericConfig::Read. {A=1,
// B=2} equals {B=2, A=1}. Names are compared exactly, so a setting the driver merely renamed
// counts as a change.
bool SameSettings(const std::vector<SSetting>& a, const std::vector<SSetting>& b)
{
    if (a.size() != b.size()) return false;
    for (const SSetting& s : a) {
        bool found = false;
        for (const SSetting& t : b) {
            if (t.name == s.name && t.value.SameAs(s.value)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Flat services report only whether they succeeded, so any other answer becomes the one code
// E_FAIL.
HRESULT FromService(std::int32_t result) { return result == kServiceSucceeded ? S_OK : E_FAIL; }

} // namespace

CDriverSession::CDriverSession() = default;

CDriverSession::~CDriverSession()
{
    Close();
}

bool CDriverSession::Load(const std::string& path, std::string& error, bool offerRegistry)
{
    // Loading again first tears down the earlier driver, so its callbacks end and its code is
    // unloaded before the new host object and sink replace the ones it was using.
    Close();
    m_host = CHostObject::Create(offerRegistry);
    m_sink = CCacheSink::Create();
    if (!m_host || !m_sink) {
        error = "out of memory";
        return false;
    }
    return m_library.Load(path, error);
}

HRESULT CDriverSession::Open(EInstanceMode mode)
{
    if (!m_library.IsLoaded()) return E_UNEXPECTED;
    // Opening twice in the same mode gives S_FALSE, a success code that callers testing Failed let
    // through. The mode of an open session cannot change; that takes a Close and a new Load,
    // because Close also unloads the library.
    if (m_open) return mode == m_mode ? S_FALSE : E_UNEXPECTED;
    m_mode = mode;
    if (mode == EInstanceMode::Instance) {
        IIODriverInstance* raw = nullptr;
        const std::int32_t result = m_library.CreateDriverInstance(m_host->AsUnknown(), &raw);
        if (result != kServiceSucceeded || !raw) {
            // A pointer delivered together with a failure code is still treated as a reference to
            // give back.
            if (raw) raw->Release();
            return E_FAIL;
        }
        m_instance = TComPtr<IIODriverInstance>::Attach(raw);
    }
    m_open = true;
    return S_OK;
}

HRESULT CDriverSession::Instance(TComPtr<IIODriverInstance>& out)
{
    out.Reset();
    if (!m_open) return E_UNEXPECTED;
    if (m_mode == EInstanceMode::Instance) {
        // The caller gets a reference of its own next to m_instance, which stays in place until
        // Close.
        out = m_instance;
        return out ? S_OK : E_UNEXPECTED;
    }
    // In flat mode the process-wide object is fetched anew on each call and not kept, so
    // m_instance stays empty and the reference ends with the caller's pointer.
    IIODriverInstance* raw = nullptr;
    if (m_library.GetDriverObject(&raw) != kServiceSucceeded || !raw) {
        if (raw) raw->Release();
        return E_FAIL;
    }
    out = TComPtr<IIODriverInstance>::Attach(raw);
    return S_OK;
}

// Asks the current instance for one of its optional interfaces. The instance pointer is local and
// released on return, so out must carry the reference that QueryInterface gave. On failure to get
// an instance, out is left empty.
template <class I>
HRESULT CDriverSession::Query(TComPtr<I>& out)
{
    out.Reset();
    TComPtr<IIODriverInstance> instance;
    HRESULT hr = Instance(instance);
    if (Failed(hr)) return hr;
    return instance->QueryInterface(I::kIID, reinterpret_cast<void**>(out.Put()));
}

// --- Settings ---

HRESULT CDriverSession::HandOver(SSettingsHandOver& result)
{
    // The snapshot is taken before the driver sees the value, because the driver may rewrite that
    // very value during the hand-over and the comparison below needs the state before it.
    std::vector<SSetting> given;
    std::string error;
    if (!CGenericConfig::Read(m_settings.Get(), given, error)) {
        result.error = error;
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    if (m_mode == EInstanceMode::Instance) {
        hr = m_instance->SetSettingsHandle(m_settings.Get());
    } else {
        m_library.SetSettingsHandle(m_settings.Get()); // the flat service reports nothing
    }
    if (Failed(hr)) {
        result.error = std::string("SetSettingsHandle failed: ") + ResultCodeName(hr);
        return hr;
    }
    // Set before reading back, so a later failure to keep or save the settings still tells the
    // caller that the driver has taken them.
    result.handedOver = true;
    std::vector<SSetting> back;
    if (!CurrentSettings(back, error)) {
        result.error = "the settings the driver wrote back cannot be kept: " + error;
        return E_FAIL;
    }
    result.changedByDriver = !SameSettings(given, back);
    // The conditions run in order: without a change or without a file path, m_file is left alone.
    // UseSettings clears the path, so settings given in memory are not written to disk here.
    if (result.changedByDriver && !m_filePath.empty() && m_file.Assign(back)) {
        if (!m_file.Save(m_filePath, error)) {
            result.error = error;
            return E_FAIL;
        }
        result.saved = true;
    }
    return S_OK;
}

bool CDriverSession::UseSettingsFile(const std::string& path, SSettingsHandOver& result)
{
    result = SSettingsHandOver{};
    if (!m_open) {
        result.error = "no driver instance";
        return false;
    }
    // Parsing goes into a local object, so a missing or faulty file leaves the session's current
    // settings, file and path as they were.
    CSettingsFile file;
    const CSettingsFile::ELoad loaded = file.LoadFile(path, result.errors);
    if (loaded != CSettingsFile::ELoad::Loaded) {
        // Separates a file that could not be used at all from one with parse errors; the host
        // commands turn the two into different exit codes.
        result.unreadable = loaded == CSettingsFile::ELoad::Unreadable;
        return false;
    }
    std::string error;
    ReleaseHeldHVALUE value(CGenericConfig::Build(file.Settings(), error));
    if (!value) {
        result.error = error;
        return false;
    }
    // File, path and value are replaced together, after loading and building have both succeeded,
    // because HandOver works on these three members.
    m_file = std::move(file);
    m_filePath = path;
    m_settings = std::move(value); // the driver keeps its own reference to the one it holds
    return Succeeded(HandOver(result));
}

HRESULT CDriverSession::Dialog(IOWindowHandle parent, SSettingsHandOver& result)
{
    result = SSettingsHandOver{};
    if (!m_open) {
        result.error = "no driver instance";
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    if (m_mode == EInstanceMode::Instance) {
        hr = m_instance->DriverDialog(parent);
    } else {
        // The flat dialog service answers with a number, and just 1 counts as closed with OK.
        hr = m_library.DriverDialog(parent) == 1 ? S_OK : E_FAIL;
    }
    // S_FALSE is a success code but does not mean OK here, so it is turned into E_FAIL; a real
    // failure code passes through unchanged. Callers can then take success to mean that the sheet
    // was confirmed.
    if (hr != S_OK) return Failed(hr) ? hr : E_FAIL;
    std::vector<SSetting> back;
    std::string error;
    if (!CurrentSettings(back, error)) {
        result.error = "the settings the driver wrote back cannot be kept: " + error;
        return E_FAIL;
    }
    // No snapshot was taken before the dialog, so OK is reported as a change without comparing.
    result.changedByDriver = true;
    if (!m_filePath.empty() && m_file.Assign(back)) {
        if (!m_file.Save(m_filePath, error)) {
            result.error = error;
            return E_FAIL;
        }
        result.saved = true;
    }
    return S_OK;
}

bool CDriverSession::UseSettings(const std::vector<SSetting>& settings, SSettingsHandOver& result)
{
    result = SSettingsHandOver{};
    if (!m_open) {
        result.error = "no driver instance";
        return false;
    }
    std::string error;
    ReleaseHeldHVALUE value(CGenericConfig::Build(settings, error));
    if (!value) {
        result.error = error;
        return false;
    }
    // Forgetting the file and its path detaches the session from an earlier settings file;
    // otherwise HandOver or Dialog would write these settings into it.
    m_file = CSettingsFile{};
    m_filePath.clear();
    m_settings = std::move(value);
    return Succeeded(HandOver(result));
}

bool CDriverSession::CurrentSettings(std::vector<SSetting>& settings, std::string& error) const
{
    if (!m_settings) {
        settings.clear();
        error = "no settings handed over";
        return false;
    }
    // Decodes the live value on each call, so changes the driver has made to it since the
    // hand-over show up here.
    return CGenericConfig::Read(m_settings.Get(), settings, error);
}

// --- Start and stop ---

HRESULT CDriverSession::Start(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    if (!m_open) return E_UNEXPECTED;
    const HRESULT hr = m_mode == EInstanceMode::Instance ? m_instance->StartComm(a, b, c, d)
                                                           : FromService(m_library.StartComm(a, b, c, d));
    // Close uses this flag to decide whether it still has to stop communication.
    m_started = Succeeded(hr);
    return hr;
}

HRESULT CDriverSession::Stop(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d)
{
    if (!m_open) return E_UNEXPECTED;
    const HRESULT hr = m_mode == EInstanceMode::Instance ? m_instance->StopComm(a, b, c, d)
                                                           : FromService(m_library.StopComm(a, b, c, d));
    // Cleared even when stopping failed, so Close does not try a second time.
    m_started = false;
    return hr;
}

// --- Tags ---

HRESULT CDriverSession::Validate(const CTagAddress& tag, SIOTagDescriptor& descriptor)
{
    // Zeroing comes before anything can fail, so the caller finds a null parse blob if no parser
    // was reached. A blob left in the descriptor from an earlier call must be released beforehand,
    // since its pointer is overwritten here.
    std::memset(static_cast<void*>(&descriptor), 0, sizeof descriptor);
    descriptor.m_type = kTagTypeValueHandle;
    // A count of 0 says that the caller asked for no block; Prepare looks at the count after
    // validation to learn whether the driver made it one.
    descriptor.m_elementCount = tag.m_block ? tag.m_blockSize : 0;
    descriptor.m_n1 = tag.m_n1;
    descriptor.m_n2 = tag.m_n2;
    descriptor.m_n3 = tag.m_n3;
    descriptor.m_n4 = tag.m_n4;
    TComPtr<IIOParseTag> parser;
    HRESULT hr = Query(parser);
    if (Failed(hr)) return hr;
    // The converted texts are held in locals because the driver receives bare pointers to them. An
    // empty text is passed as null.
    const std::u16string device = platform::ToUtf16(tag.m_device);
    const std::u16string item = platform::ToUtf16(tag.m_item);
    return parser->Validate(device.empty() ? nullptr : device.c_str(), item.empty() ? nullptr : item.c_str(),
                            &descriptor);
}

HRESULT CDriverSession::Prepare(const CTagAddress& tag, bool write, SPrepared& p)
{
    SIORequest& r = p.request;
    r.m_version = kIORequestConvertedVersion;
    r.m_n1 = tag.m_n1;
    r.m_n2 = tag.m_n2;
    r.m_n3 = tag.m_n3;
    r.m_n4 = tag.m_n4;
    // Working copies, because validation can turn a tag given without a block size into a block.
    bool block = tag.m_block;
    std::uint16_t blockSize = tag.m_blockSize;
    if (tag.HasTexts()) {
        // The driver takes texts only from a parsed tag: validate first, as a host does when the
        // tag is created, and hand the parse result over with the request.
        const HRESULT hr = Validate(tag, p.descriptor);
        if (Failed(hr)) return hr;
        // Stored in p and not in locals: the request keeps pointers to these strings, which must
        // still be valid when Call or Advise passes it on.
        p.device = platform::ToUtf16(tag.m_device);
        p.item = platform::ToUtf16(tag.m_item);
        // From here on the driver's own numbers address the tag, replacing those the caller gave.
        r.m_n1 = p.descriptor.m_n1;
        r.m_n2 = p.descriptor.m_n2;
        r.m_n3 = p.descriptor.m_n3;
        r.m_n4 = p.descriptor.m_n4;
        r.m_flags = kIORequestParsed;
        r.m_parseBlob = p.descriptor.m_parseBlob;
        r.m_deviceText = p.device.empty() ? nullptr : p.device.c_str();
        r.m_itemText = p.item.empty() ? nullptr : p.item.c_str();
        const std::uint16_t count = p.descriptor.m_elementCount;
        // A tag named by its text without [n] is read as its whole block when validation reports
        // elements: a count of 4 gives block true and blockSize 4. A size the caller gave
        // explicitly is kept.
        if (!block && count > 0) {
            block = true;
            blockSize = count;
        }
    }
    const std::uint16_t direction = write ? kIOOpWrite : kIOOpRead;
    if (!block) {
        r.m_operation = direction | kIOOpValue;
        r.m_size = 1;
        r.m_blockSize = 1;
    } else if (tag.m_element) {
        r.m_operation = direction | kIOOpBlock | kIOOpBlockElement;
        r.m_size = 1;
        r.m_blockSize = blockSize;
        r.m_elementIndex = tag.m_elementIndex;
    } else {
        r.m_operation = direction | kIOOpBlock;
        r.m_size = blockSize;
        r.m_blockSize = blockSize;
    }
    return S_OK;
}

SIOResult CDriverSession::Call(const CTagAddress& tag, bool write, HVALUE value)
{
    SIOResult result;
    result.tag = tag.Text();
    if (!m_open) {
        result.hr = E_UNEXPECTED;
        return result;
    }
    SPrepared p;
    result.hr = Prepare(tag, write, p);
    result.operation = p.request.m_operation;
    if (Failed(result.hr)) return result;
    // One value serves as the request value and as the value argument: the special tags read and
    // write the first, every other tag the second.
    ReleaseHeldHVALUE v(hvCreate());
    ReleaseHeldHVALUE errorText(hvCreate());
    // A write works on a copy, so whatever the driver does to v leaves the caller's value
    // untouched. A read skips the copy, which is why Read can pass an empty handle.
    if (!v || !errorText || (write && !hvCopyFrom(v.Get(), value))) {
        result.hr = E_OUTOFMEMORY;
        return result;
    }
    // The request borrows both handles; v and errorText own them until after the call.
    p.request.m_value = v.Get();
    p.request.m_errorText = errorText.Get();
    if (m_mode == EInstanceMode::Instance) {
        result.hr = m_instance->IO(&p.request, v.Get());
    } else {
        result.flat = true;
        result.hr = FromService(m_library.IO(&p.request, v.Get()));
    }
    const char* text = nullptr;
    // Checked whatever hr says, since a successful call may carry a status text too. The text is
    // copied into the result before errorText releases the string it points into.
    if (hvGetType(errorText.Get()) == MORVEL_TYPE_STR && hvGetSTR(errorText.Get(), &text) && text && *text) {
        result.errorText = text;
    }
    result.value = std::move(v);
    return result;
}

SIOResult CDriverSession::Read(const CTagAddress& tag)
{
    return Call(tag, false, HVALUE{});
}

SIOResult CDriverSession::Write(const CTagAddress& tag, HVALUE value)
{
    return Call(tag, true, value);
}

SIOResult CDriverSession::GetStatus(const std::string& name)
{
    SIOResult result;
    result.tag = name;
    ReleaseHeldHVALUE v(hvCreate());
    if (!m_open || !v) {
        // A closed session takes precedence over a failed allocation when choosing the code.
        result.hr = m_open ? E_OUTOFMEMORY : E_UNEXPECTED;
        return result;
    }
    if (m_mode == EInstanceMode::Instance) {
        result.hr = m_instance->GetStatus(name.c_str(), v.Get());
    } else {
        result.flat = true;
        result.hr = FromService(m_library.GetStatus(name.c_str(), v.Get()));
    }
    result.value = std::move(v);
    return result;
}

SIOResult CDriverSession::SetStatus(const std::string& name, HVALUE value)
{
    SIOResult result;
    result.tag = name;
    ReleaseHeldHVALUE v(hvCreate());
    // The copy shields the caller's value from the driver, and it is not attempted unless the
    // session is open and v exists.
    if (!m_open || !v || !hvCopyFrom(v.Get(), value)) {
        result.hr = m_open ? E_OUTOFMEMORY : E_UNEXPECTED;
        return result;
    }
    if (m_mode == EInstanceMode::Instance) {
        result.hr = m_instance->SetStatus(name.c_str(), v.Get());
    } else {
        result.flat = true;
        result.hr = FromService(m_library.SetStatus(name.c_str(), v.Get()));
    }
    result.value = std::move(v);
    return result;
}

// --- Browse and callbacks ---

HRESULT CDriverSession::Import(CImportRecorder& target)
{
    TComPtr<IIOImportTags> import;
    HRESULT hr = Query(import);
    if (Failed(hr)) return hr;
    return import->ImportTags(&target);
}

HRESULT CDriverSession::Advise(const CTagAddress& tag, std::uint32_t callbackId, std::uint32_t scanMs)
{
    TComPtr<IIOAdviseTag> advise;
    HRESULT hr = Query(advise);
    if (Failed(hr)) return hr;
    SPrepared p;
    hr = Prepare(tag, false, p);
    if (Failed(hr)) return hr;
    // A callback needs the parse result the host keeps for each of its tags; a tag given by texts
    // has it from Prepare, one given by numbers is validated here (the driver's own tags excepted).
    if (!tag.HasTexts() && tag.m_n1 != -1) {
        hr = Validate(tag, p.descriptor);
        if (Failed(hr)) return hr;
        // Prepare leaves the flags at zero for a tag given by numbers, so the parse result has to
        // be announced here.
        p.request.m_flags = kIORequestParsed;
        p.request.m_parseBlob = p.descriptor.m_parseBlob;
    }
    p.request.m_scanPeriod = scanMs;
    hr = advise->Start(&p.request, m_sink.Get(), callbackId);
    // Just the ids that really started are kept, as the list of what Close must end.
    if (Succeeded(hr)) m_callbacks.insert(callbackId);
    return hr;
}

HRESULT CDriverSession::Unadvise(std::uint32_t callbackId)
{
    TComPtr<IIOAdviseTag> advise;
    HRESULT hr = Query(advise);
    if (Failed(hr)) return hr;
    hr = advise->Stop(callbackId);
    // The id is forgotten even when the driver's Stop fails; it stays listed only when the
    // interface could not be obtained.
    m_callbacks.erase(callbackId);
    return hr;
}

// Runs before each Load and from the destructor, so it must cope with a session that has nothing
// loaded. The host object and the sink themselves are kept; the next Load replaces them.
void CDriverSession::Close()
{
    if (m_open) {
        // Iterates over a copy because Unadvise erases from m_callbacks, which would invalidate
        // the iterator in use.
        const std::set<std::uint32_t> callbacks = m_callbacks;
        for (std::uint32_t id : callbacks) Unadvise(id);
        if (m_started) Stop();
    }
    m_callbacks.clear();
    // The instance's code lies in the library, so this reference must be gone before Unload;
    // releasing it afterwards would call into unmapped code.
    m_instance.Reset();
    m_open = false;
    m_started = false;
    // Values still queued are discarded, so they do not turn up under the next driver.
    if (m_sink) m_sink->Drain();
    // Objects of the driver registered with the host go before the driver's code does.
    if (m_host) m_host->RevokeAll();
    m_library.Unload();
    m_settings.Reset();
    m_file = CSettingsFile{};
    m_filePath.clear();
}
