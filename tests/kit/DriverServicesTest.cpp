// The exports and the driver services, linked statically: the handshake, the process-wide instance
// and drvCreateDriverInstance. The same services through the real libpelorin.so are in
// DriverServicesIntegrationTest.cpp.
#include "kit/DriverServices.h"

#include "kit/CConfigData.h"
#include "kit/CDriverModule.h"
#include "kit/CIOFactory.h"
#include "kit/CIOGlobals.h"
#include "kit/CreateDriverFactory.h"
#include "kit/EIOOperation.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CTestFactory.h"
#include "tests/support/RunTogether.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// One lookup as the host makes it, with the word before and after.
struct SLookupResult {
    FnDrvGetDriverName result;
    HandOverWord before;
    HandOverWord after;
    // The record as EnumServices left it. The call can change it: a name without a match gets an
    // empty query text, and an empty query text gets the driver's name in the service-name field.
    SServiceLookup record;
};

SLookupResult Lookup(const char* query, const char* name)
{
    // The hand-over word is found from the address of the driver-name text, so the pointer must be
    // the one drvGetDriverName returns and not a copy of the text.
    const char* text = drvGetDriverName();
    SLookupResult r{};
    r.record = {query, name};
    // The word is read on both sides of the call because a service's address comes back folded
    // into it. The return value is the same drvGetDriverName pointer for a match and for no match.
    r.before = ReadHandOverWord(text);
    r.result = EnumServices(&r.record);
    r.after = ReadHandOverWord(text);
    return r;
}

// Resolve passes this on to the unfolding, since the entry of EnumServices is folded with its own
// address only, unlike the others. The comparison ignores case, as the lookup itself does.
bool IsEnumServicesName(const char* name)
{
    return strcasecmp(name, kEnumServicesName) == 0;
}

void* Resolve(const char* name)
{
    const SLookupResult r = Lookup("?", name);
    // The marker must be checked before unfolding, because it stands where a folded address would
    // be. So "drvFoo" gives null here, while "drvIO" goes on to be unfolded.
    if (r.after == kHandOverMarker) return nullptr;
    return UnfoldEntryPoint(r.before, r.after, ReadFoldConstant(drvGetDriverName()), IsEnumServicesName(name));
}

template <class Fn>
Fn Service(EDriverService service)
{
    // The enum value is used as the index into kDriverServiceNames, so both must keep the same
    // order. Fn must be the type that belongs to the service, because the cast accepts any
    // function type. A name that does not resolve gives a null function pointer, which callers
    // here use without a check.
    return reinterpret_cast<Fn>(Resolve(kDriverServiceNames[static_cast<int>(service)]));
}

// Atomic because a creator runs on whichever thread makes the first service call. SetUp puts it
// back to 0.
std::atomic<int> g_creations{0};

CIOFactory* CountingCreator(IUnknown* host)
{
    // Counts and then makes the real factory, so the instance behaves as usual and a second
    // creation still shows.
    ++g_creations;
    return CreateDriverFactory(host);
}
CIOFactory* FailingCreator(IUnknown*)
{
    // The attempt is counted before it fails. This lets a test tell a failure that is remembered
    // (the count stays at 1) from one that is tried again.
    ++g_creations;
    return nullptr;
}

// The globals of the instances the creators below make log here.
TComPtr<CRecordingLogger> g_logger;

// Joins the lines with nothing between them, which is enough for the substring checks below. The
// text is empty as long as no logger has been made.
std::string LogText()
{
    std::string all;
    if (g_logger) {
        for (const auto& line : g_logger->Lines()) all += line.text;
    }
    return all;
}

CIOGlobals* MakeGlobals(IUnknown* host)
{
    // The logger is made on first use and then shared by all later globals. TearDown only clears
    // its lines, so it lives on from test to test.
    if (!g_logger) g_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
    CIOGlobals* globals = nullptr;
    // The caller gets a reference it must release, which both callers do by attaching it to a
    // CIOGlobalsPtr. A failure gives null.
    return Succeeded(CIOGlobals::Create(host, &globals, g_logger.Get())) ? globals : nullptr;
}

// Counts the creation and makes a TFactory over new globals that log into g_logger; made borrows it.
template <class TFactory>
CIOFactory* CreateOverLoggedGlobals(IUnknown* host, TFactory*& made)
{
    ++g_creations;
    CIOGlobals* created = MakeGlobals(host);
    if (!created) return nullptr;
    // Takes over the reference from MakeGlobals and gives it back when this function returns, so
    // the factory has to hold the globals itself.
    auto globals = CIOGlobalsPtr::Attach(created);
    // The same pointer goes out twice: the returned one carries the reference, and made is a bare
    // copy that is valid only while the instance lives.
    made = new TFactory(globals.Get());
    return made;
}

// An instance whose driver-instance operations only note their arguments and return m_result, so
// the services' forwarding and result mapping show.
class CScriptedInstance : public CIOFactory {
public:
    using CIOFactory::CIOFactory;

    HRESULT SetSettingsHandle(HVALUE settings) override { return Note("SetSettingsHandle(%u)", settings); }
    HRESULT DriverDialog(IOWindowHandle parent) override { return Note("DriverDialog(%p)", parent); }
    HRESULT StartComm(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override
    {
        return Note("StartComm(%u,%u,%u,%u)", a, b, c, d);
    }
    HRESULT StopComm(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override
    {
        return Note("StopComm(%u,%u,%u,%u)", a, b, c, d);
    }
    HRESULT IO(SIORequest* request, HVALUE value) override
    {
        // A null request is noted as N4=0, so the note itself does not read through a null
        // pointer.
        return Note("IO(N4=%u,%u)", request ? request->m_n4 : 0u, value);
    }
    HRESULT GetStatus(const char* name, HVALUE value) override { return Note("GetStatus(%s,%u)", name, value); }
    HRESULT SetStatus(const char* name, HVALUE value) override { return Note("SetStatus(%s,%u)", name, value); }

    // Empties the notes as it hands them over, so each check sees only the calls made since the
    // last one.
    std::string TakeCalls() { return std::exchange(m_calls, std::string()); }
    // The tests set this before a call to choose what the next operation returns.
    HRESULT m_result = S_OK;

private:
    // The hidden this pointer counts as argument 1 in the attribute, so the format is number 2 and
    // its values start at 3. With it the compiler checks the %u, %p and %s above against their
    // arguments.
    HRESULT Note(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[128];
        va_list args;
        va_start(args, format);
        // A note longer than 127 characters is cut to fit, with its terminating null kept.
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        // Notes are appended, not replaced, so a service that forwards a call twice shows up as a
        // doubled text.
        m_calls += text;
        return m_result;
    }

    std::string m_calls;
};

CScriptedInstance* g_scripted = nullptr; // borrowed: the process-wide instance holds it

// Passes g_scripted by reference, so the test can reach the scripted instance as soon as the first
// service call has made it.
CIOFactory* ScriptedCreator(IUnknown* host) { return CreateOverLoggedGlobals(host, g_scripted); }

CTestFactory* g_testFactory = nullptr; // borrowed: the process-wide instance holds it

// An instance whose protocol object is the kit's test protocol object.
CIOFactory* ProtocolCreator(IUnknown* host) { return CreateOverLoggedGlobals(host, g_testFactory); }

// A settings value with the kit's defaults and no channel ("IO.Type" None), or 0.
HVALUE ChannelNoneSettings()
{
    CIOGlobals* created = MakeGlobals(nullptr);
    if (!created) return 0;
    auto globals = CIOGlobalsPtr::Attach(created);
    CConfigData store(globals.Get());
    // The defaults come first so that they cannot replace the "IO.Type" set after them.
    store.SetDefaults();
    store.SetString("IO.Type", "None");
    HVALUE settings = hvCreate();
    // A failed save releases the value here, since the caller gets 0 and has nothing to release.
    // On success the caller owns the value and must call hvRelease.
    if (!store.SaveGenericConfig(settings)) {
        hvRelease(settings);
        return 0;
    }
    return settings;
}

// Holds no reference and is only compared with other pointers, so it may outlast the host object
// it points to.
IUnknown* g_seenHost = nullptr;
CIOFactory* HostRecordingCreator(IUnknown* host)
{
    ++g_creations;
    g_seenHost = host;
    return CreateDriverFactory(host);
}

// A host object that only counts its references.
class CHostObject final : public IUnknown {
public:
    CHostObject() = default;
    CHostObject(const CHostObject&) = delete;
    CHostObject& operator=(const CHostObject&) = delete;
    virtual ~CHostObject() = default;

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The out pointer is already null here, so a caller that asks for another interface gets
        // null with the error. A match adds a reference that the caller must release.
        if (iid != IID_IUnknown) return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    ULONG AddRef() override { return ++m_count; }
    // Does not delete the object at 0, because the test keeps it on the stack.
    ULONG Release() override { return --m_count; }
    ULONG Count() const { return m_count; }

private:
    // Starts at 1 for the test itself, so a count above 1 means that someone else holds the host
    // object.
    std::atomic<ULONG> m_count{1};
};

class DriverServicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The module is shared by all tests in the process. Without the reset an instance, or a
        // remembered failure, from an earlier test would decide how this one runs.
        CDriverModule::Get().ResetForTesting();
        g_creations = 0;
    }
    void TearDown() override
    {
        // Takes the test's creator away, so the next test gets the ordinary factory unless it sets
        // a creator of its own.
        CDriverModule::Get().SetFactoryCreator(nullptr);
        CDriverModule::Get().ResetForTesting();
        // These pointers are borrowed from an instance that the reset has let go, so they are
        // cleared before a later test can use them.
        g_scripted = nullptr;
        g_testFactory = nullptr;
        g_seenHost = nullptr;
        if (g_logger) g_logger->Clear();
    }
};

TEST_F(DriverServicesTest, TheNameTextIsPrecededByTheHandOverArea)
{
    const char* name = drvGetDriverName();
    EXPECT_STREQ(name, "Driver Pelorin v2.22.54 (TalvikLib v2.0.39)");
    EXPECT_EQ(ReadFoldConstant(name), kHandOverFold);
    EXPECT_EQ(TalvikLibGetVersion(), 0x200u);
    EXPECT_EQ(TalvikLibGetVersionFull(), 0x2000027u);
    EXPECT_EQ(TalvikLib_v2_0_39(), 0x200u);
    // The addresses are compared, not just the results: the versioned name has to be a second name
    // for the same function.
    EXPECT_EQ(reinterpret_cast<void*>(&TalvikLib_v2_0_39), reinterpret_cast<void*>(&TalvikLibGetVersion));
}

TEST_F(DriverServicesTest, EveryServiceNameResolvesToItsOwnEntryPoint)
{
    // A set keeps equal addresses once, so two names that led to the same entry point would leave
    // fewer than the 11 expected below.
    std::set<void*> entries;
    for (const char* name : kDriverServiceNames) {
        SCOPED_TRACE(name);
        const SLookupResult r = Lookup("?", name);
        // This holds for every name, so the return value alone does not tell which service was
        // found.
        EXPECT_EQ(r.result, &drvGetDriverName);
        EXPECT_STREQ(r.record.m_queryText, "?") << "a match leaves the record alone";
        void* entry = UnfoldEntryPoint(r.before, r.after, kHandOverFold, false);
        ASSERT_NE(entry, nullptr);
        entries.insert(entry);
    }
    EXPECT_EQ(entries.size(), 11u);
    EXPECT_EQ(Resolve("drvGetDriverName"), reinterpret_cast<void*>(&drvGetDriverName));
    EXPECT_EQ(Resolve("EnumServices"), reinterpret_cast<void*>(&EnumServices)) << "folded with its own address only";

    // The typed entry points work.
    EXPECT_EQ(Service<FnDrvGetCaps>(EDriverService::GetCaps)(), 63u);
    EXPECT_STREQ(Service<FnDrvGetDriverName>(EDriverService::GetDriverName)(), drvGetDriverName());
}

TEST_F(DriverServicesTest, NamesCompareWithoutRegardToCase)
{
    EXPECT_EQ(Resolve("DRVIO"), Resolve("drvIO"));
    EXPECT_EQ(Resolve("DrvGetCaps"), Resolve("drvGetCaps"));
    EXPECT_EQ(Resolve("enumservices"), reinterpret_cast<void*>(&EnumServices));
}

TEST_F(DriverServicesTest, UnknownNameGivesAnEmptyQueryAndTheMarker)
{
    // Three of the four are near misses: a space at the end, no text at all and a last letter
    // missing. A name therefore has to match over its whole length, and a prefix is not enough.
    for (const char* name : {"drvFoo", "drvIO ", "", "drvGetDriverNam"}) {
        SCOPED_TRACE(name);
        const SLookupResult r = Lookup("?", name);
        EXPECT_EQ(r.result, &drvGetDriverName);
        ASSERT_NE(r.record.m_queryText, nullptr);
        EXPECT_STREQ(r.record.m_queryText, "");
        EXPECT_EQ(r.after, kHandOverMarker);
        // Compares the pointers, not the texts: the caller's name field must be left untouched.
        EXPECT_EQ(r.record.m_serviceName, name);
    }
}

TEST_F(DriverServicesTest, NullNameWithAQueryTextIsNoMatch)
{
    // The query text is neither null nor empty, which keeps this apart from the two special
    // lookups tested next.
    const SLookupResult r = Lookup("?", nullptr);
    EXPECT_EQ(r.result, &drvGetDriverName);
    EXPECT_STREQ(r.record.m_queryText, "");
    EXPECT_EQ(r.after, kHandOverMarker);
}

TEST_F(DriverServicesTest, SpecialLookupsChangeOnlyTheTwoLowOctets)
{
    const char* text = drvGetDriverName();
    // No record at all.
    const HandOverWord before = ReadHandOverWord(text);
    EXPECT_EQ(EnumServices(nullptr), nullptr);
    // With no record to write to and a null return value, the status in the hand-over word is all
    // that tells what happened.
    EXPECT_EQ(ReadHandOverWord(text), MarkHandOverWord(before, kHandOverStatusNoRecord));

    // Both texts null.
    const SLookupResult none = Lookup(nullptr, nullptr);
    EXPECT_EQ(none.result, &drvGetDriverName);
    // The mask clears the low 16 bits and keeps the rest, so a word that ends in 1234ABCD would
    // end in 12340000.
    EXPECT_EQ(none.after, none.before & ~HandOverWord{0xFFFF});

    // An empty query text asks for the driver name.
    const SLookupResult query = Lookup("", "drvIO");
    // The empty query text wins over the service name: "drvIO" is a valid name but is not looked
    // up.
    EXPECT_EQ(query.result, &drvGetDriverName);
    // A pointer comparison: the record receives the driver's own text, which is also where the
    // hand-over word is found.
    EXPECT_EQ(query.record.m_serviceName, text);
    EXPECT_EQ(query.after, MarkHandOverWord(query.before, kHandOverStatusNameQuery));
}

TEST_F(DriverServicesTest, FirstCallsFromManyThreadsCreateOneInstance)
{
    CDriverModule::Get().SetFactoryCreator(&CountingCreator);
    // Both services are resolved before the threads start, so the threads race on the first
    // service call and not on the lookup.
    auto getObject = Service<FnDrvGetDriverObject>(EDriverService::GetDriverObject);
    auto stopComm = Service<FnDrvStopComm>(EDriverService::StopComm);

    constexpr int kThreads = 8;
    std::vector<IIODriverInstance*> seen(kThreads, nullptr);
    std::vector<std::int16_t> results(kThreads, 0);
    // Even threads ask for the object and odd ones stop, so two different services compete to make
    // the instance. Only elements 0, 2, 4 and 6 of seen receive a pointer.
    platform::test::RunTogether(kThreads, [&](int i) { results[i] = (i % 2) ? stopComm(0, 0, 0, 0) : getObject(&seen[i]); });

    EXPECT_EQ(g_creations.load(), 1);
    IIODriverInstance* first = nullptr;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], 1);
        // An odd thread has no pointer, and so no reference to give back.
        if (!seen[i]) continue;
        if (!first) first = seen[i];
        EXPECT_EQ(seen[i], first);
        seen[i]->Release();
    }
    EXPECT_NE(first, nullptr);
}

TEST_F(DriverServicesTest, AfterAFailedCreationEveryFlatServiceFailsForGood)
{
    CDriverModule::Get().SetFactoryCreator(&FailingCreator);
    HVALUE value = hvCreate();
    SIORequest request{};
    request.m_version = 3;
    request.m_operation = 5;
    // A dummy that is not null, so the null found after the first round must have been written by
    // the service.
    IIODriverInstance* object = reinterpret_cast<IIODriverInstance*>(1);

    // Eight calls in each round need the instance, yet the count after both rounds is 1: the first
    // failure is kept and answers the other fifteen.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(Service<FnDrvStartComm>(EDriverService::StartComm)(0, 0, 0, 0), -1);
        EXPECT_EQ(Service<FnDrvStopComm>(EDriverService::StopComm)(0, 0, 0, 0), -1);
        EXPECT_EQ(Service<FnDrvIO>(EDriverService::IO)(&request, value), -1);
        EXPECT_EQ(Service<FnDrvGetStatus>(EDriverService::GetStatus)("LOG", value), -1);
        EXPECT_EQ(Service<FnDrvSetStatus>(EDriverService::SetStatus)("LOG", value), -1);
        EXPECT_EQ(Service<FnDrvDriverDialog>(EDriverService::DriverDialog)(nullptr), -1);
        EXPECT_EQ(Service<FnDrvGetDriverObject>(EDriverService::GetDriverObject)(&object), -1);
        EXPECT_EQ(object, nullptr);
        Service<FnDrvSetSettingsHandle>(EDriverService::SetSettingsHandle)(value); // does nothing
        // The caps and the name need no instance, so they still work after the failure.
        EXPECT_EQ(Service<FnDrvGetCaps>(EDriverService::GetCaps)(), 63u);
        EXPECT_STREQ(Service<FnDrvGetDriverName>(EDriverService::GetDriverName)(), drvGetDriverName());
    }
    EXPECT_EQ(g_creations.load(), 1) << "a failed creation is not retried";
    hvRelease(value);
}

TEST_F(DriverServicesTest, StopBeforeStartSucceeds)
{
    EXPECT_EQ(Service<FnDrvStopComm>(EDriverService::StopComm)(0, 0, 0, 0), 1);
    // Without settings the protocol host of the default role starts offline ("IO.Type" absent);
    // the stop leaves the driver stopped.
    EXPECT_EQ(Service<FnDrvStartComm>(EDriverService::StartComm)(0, 0, 0, 0), 1);
    EXPECT_EQ(Service<FnDrvStopComm>(EDriverService::StopComm)(0, 0, 0, 0), 1);
    SIORequest request{};
    request.m_version = 3;
    request.m_operation = 5;
    request.m_n1 = -1;
    request.m_n4 = 4;
    HVALUE value = hvCreate();
    EXPECT_EQ(Service<FnDrvIO>(EDriverService::IO)(&request, value), -1);
    hvRelease(value);
}

TEST_F(DriverServicesTest, CreatedInstancesAreIndependentOfEachOtherAndOfTheProcessInstance)
{
    auto create = Service<FnDrvCreateDriverInstance>(EDriverService::CreateDriverInstance);
    IIODriverInstance* a = nullptr;
    IIODriverInstance* b = nullptr;
    ASSERT_EQ(create(nullptr, &a), 1);
    ASSERT_EQ(create(nullptr, &b), 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, b);
    EXPECT_EQ(create(nullptr, nullptr), -1);

    IIODriverInstance* process = nullptr;
    ASSERT_EQ(Service<FnDrvGetDriverObject>(EDriverService::GetDriverObject)(&process), 1);
    EXPECT_NE(process, a);
    EXPECT_NE(process, b);
    EXPECT_EQ(Service<FnDrvGetDriverObject>(EDriverService::GetDriverObject)(nullptr), -1);

    // Settings given to one instance are not seen by the other.
    HVALUE settings = hvCreate();
    ASSERT_TRUE(hvSetI32(settings, 0)); // no settings value: the defaults are written back
    EXPECT_EQ(a->SetSettingsHandle(settings), S_OK);
    // The factory made here is a CIOFactory, so the interface pointer can be cast down to read the
    // configuration. The cast is not checked at run time and would be wrong for an instance of
    // another class.
    EXPECT_GT(static_cast<CIOFactory*>(a)->GetConfig().GetCount(), 0u);
    EXPECT_EQ(static_cast<CIOFactory*>(b)->GetConfig().GetCount(), 0u);
    EXPECT_EQ(static_cast<CIOFactory*>(process)->GetConfig().GetCount(), 0u);
    EXPECT_NE(static_cast<CIOFactory*>(a)->GetGlobals(), static_cast<CIOFactory*>(b)->GetGlobals());

    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(b->Release(), 0u);
    // The result is not compared with 0, as it is for the two created instances, because the
    // module still holds its own reference to this one.
    process->Release();
    hvRelease(settings);
}

TEST_F(DriverServicesTest, ServicesResultsAreOneOrMinusOne)
{
    // drvStopComm on a stopped instance returns S_FALSE from the instance: still success, 1.
    EXPECT_EQ(Service<FnDrvStopComm>(EDriverService::StopComm)(1, 2, 3, 4), 1);
    HVALUE value = hvCreate();
    EXPECT_EQ(Service<FnDrvGetStatus>(EDriverService::GetStatus)(nullptr, value), -1);
    EXPECT_EQ(Service<FnDrvIO>(EDriverService::IO)(nullptr, value), -1);
    hvRelease(value);
}

// Every 16-bit service forwards its arguments to the process-wide instance and maps the result: any
// success code (S_FALSE and the kit's positive codes included) gives 1, any failure code -1.
TEST_F(DriverServicesTest, FlatServicesForwardTheirArgumentsAndMapTheResult)
{
    CDriverModule::Get().SetFactoryCreator(&ScriptedCreator);
    HVALUE value = hvCreate();
    SIORequest request{};
    request.m_version = 3;
    request.m_n4 = 1000;
    const auto dialog = Service<FnDrvDriverDialog>(EDriverService::DriverDialog);
    const auto start = Service<FnDrvStartComm>(EDriverService::StartComm);
    const auto stop = Service<FnDrvStopComm>(EDriverService::StopComm);
    const auto io = Service<FnDrvIO>(EDriverService::IO);
    const auto getStatus = Service<FnDrvGetStatus>(EDriverService::GetStatus);
    const auto setStatus = Service<FnDrvSetStatus>(EDriverService::SetStatus);
    const auto setSettings = Service<FnDrvSetSettingsHandle>(EDriverService::SetSettingsHandle);
    // Creates the instance.
    ASSERT_EQ(stop(0, 0, 0, 0), 1);
    ASSERT_NE(g_scripted, nullptr);
    // The stop that created the instance was noted as well. Dropping it lets the first check start
    // from an empty text.
    g_scripted->TakeCalls();

    // The handle is known only at run time, so the table writes # for it. With handle 7,
    // "IO(N4=1000,#)" is expected as "IO(N4=1000,7)".
    const std::string handle = std::to_string(value);
    struct SCall {
        const char* expected;
        std::function<std::int16_t()> call;
    };
    // The arguments differ from one another, so a swapped or dropped one shows in the note. 65535
    // is the largest value a 16-bit argument can carry.
    const SCall calls[] = {
        {"DriverDialog(0x1234)", [&] { return dialog(reinterpret_cast<IOWindowHandle>(0x1234)); }},
        {"StartComm(1,2,3,65535)", [&] { return start(1, 2, 3, 65535); }},
        {"StopComm(5,6,7,8)", [&] { return stop(5, 6, 7, 8); }},
        {"IO(N4=1000,#)", [&] { return io(&request, value); }},
        {"GetStatus(LOG,#)", [&] { return getStatus("LOG", value); }},
        {"SetStatus(LOGFILE,#)", [&] { return setStatus("LOGFILE", value); }},
    };
    const struct {
        HRESULT result;
        std::int16_t service;
    } results[] = {
        {S_OK, 1},           {S_FALSE, 1},       {kIOStatePending, 1},     {kIECWithinDeadband, 1},
        {E_FAIL, -1},        {E_POINTER, -1},    {kIOErrNotStarted, -1},   {E_OUTOFMEMORY, -1},
    };
    // Each of the eight results is tried with each of the six calls, 48 pairs in all, so every
    // service is seen to map both success and failure codes.
    for (const auto& row : results) {
        for (const SCall& call : calls) {
            // Works on a copy, because the table's text with its # is needed again for the next
            // result.
            std::string expected = call.expected;
            if (const auto hash = expected.find('#'); hash != std::string::npos) expected.replace(hash, 1, handle);
            SCOPED_TRACE(expected + " returning " + std::to_string(static_cast<std::uint32_t>(row.result)));
            g_scripted->m_result = row.result;
            EXPECT_EQ(call.call(), row.service);
            // Equality, not a substring check: the service must have called the instance exactly
            // once and with these arguments.
            EXPECT_EQ(g_scripted->TakeCalls(), expected);
        }
        // drvSetSettingsHandle forwards too and reports nothing.
        setSettings(value);
        EXPECT_EQ(g_scripted->TakeCalls(), "SetSettingsHandle(" + handle + ")");
    }
    EXPECT_EQ(g_creations.load(), 1);
    hvRelease(value);
}

// drvGetCaps, drvGetDriverName and drvCreateDriverInstance never make the process-wide instance.
TEST_F(DriverServicesTest, CapsNameAndCreateInstanceLeaveTheProcessInstanceAlone)
{
    CDriverModule::Get().SetFactoryCreator(&HostRecordingCreator);
    EXPECT_EQ(Service<FnDrvGetCaps>(EDriverService::GetCaps)(), 63u);
    EXPECT_NE(Service<FnDrvGetDriverName>(EDriverService::GetDriverName)(), nullptr);
    EXPECT_EQ(g_creations.load(), 0);

    CHostObject host;
    IIODriverInstance* instance = nullptr;
    ASSERT_EQ(Service<FnDrvCreateDriverInstance>(EDriverService::CreateDriverInstance)(&host, &instance), 1);
    EXPECT_EQ(g_creations.load(), 1);
    EXPECT_EQ(g_seenHost, &host) << "the host's object goes to the factory";
    // Only a count above 1 is asked for, since how many references the instance takes is its own
    // affair.
    EXPECT_GT(host.Count(), 1u) << "the new instance keeps the host's object";

    // The first flat service still makes the process-wide instance, with no host object.
    IIODriverInstance* process = nullptr;
    ASSERT_EQ(Service<FnDrvGetDriverObject>(EDriverService::GetDriverObject)(&process), 1);
    // One creation for drvCreateDriverInstance and one for the process-wide instance, which does
    // not reuse the first.
    EXPECT_EQ(g_creations.load(), 2);
    EXPECT_EQ(g_seenHost, nullptr);
    process->Release();

    // The instance must go before the host's count is checked, because it holds the host until
    // then.
    EXPECT_EQ(instance->Release(), 0u);
    EXPECT_EQ(host.Count(), 1u) << "released with the instance";
}

TEST_F(DriverServicesTest, FailedCreateInstanceGivesMinusOneAndANullPointer)
{
    CDriverModule::Get().SetFactoryCreator(&FailingCreator);
    const auto create = Service<FnDrvCreateDriverInstance>(EDriverService::CreateDriverInstance);
    for (int round = 0; round < 2; ++round) {
        // Set anew in each round, so each call has to write the null itself.
        IIODriverInstance* instance = reinterpret_cast<IIODriverInstance*>(1);
        EXPECT_EQ(create(nullptr, &instance), -1);
        EXPECT_EQ(instance, nullptr);
    }
    // Two calls make two attempts, whereas the flat services keep the first failure and stay at
    // one.
    EXPECT_EQ(g_creations.load(), 2) << "every drvCreateDriverInstance tries anew";
}

// A protocol object run through the flat services: start, a special-tag read, the status service and
// stop, each reported as 1.
TEST_F(DriverServicesTest, ProcessInstanceRunsAProtocolThroughTheFlatServices)
{
    CDriverModule::Get().SetFactoryCreator(&ProtocolCreator);
    HVALUE settings = ChannelNoneSettings();
    ASSERT_NE(settings, HVALUE{});
    // This is the first flat call of the test, so it also makes the instance. That is why
    // g_testFactory can be checked only after it.
    Service<FnDrvSetSettingsHandle>(EDriverService::SetSettingsHandle)(settings);
    ASSERT_NE(g_testFactory, nullptr);
    EXPECT_EQ(g_testFactory->GetSettingsHandle(), settings);

    EXPECT_EQ(Service<FnDrvStartComm>(EDriverService::StartComm)(1, 2, 3, 4), 1);
    EXPECT_TRUE(g_testFactory->IsRunning());
    EXPECT_THAT(LogText(), testing::HasSubstr("drvStartComm(1,2,3,4)"));

    HVALUE requestValue = hvCreate();
    HVALUE value = hvCreate();
    SIORequest request{};
    request.m_version = 6;
    request.m_operation = static_cast<std::uint16_t>(EIOOperation::ReadValue);
    request.m_size = 1;
    request.m_blockSize = 1;
    request.m_n1 = -1;
    request.m_n4 = 4; // the online switch
    request.m_value = requestValue;
    // The same request is sent again after the stop and then gives -1, so the difference comes
    // from the running state alone.
    EXPECT_EQ(Service<FnDrvIO>(EDriverService::IO)(&request, value), 1);
    EXPECT_EQ(Service<FnDrvGetStatus>(EDriverService::GetStatus)("LOG", value), 1);

    EXPECT_EQ(Service<FnDrvStopComm>(EDriverService::StopComm)(1, 2, 3, 4), 1);
    EXPECT_FALSE(g_testFactory->IsRunning());
    EXPECT_THAT(LogText(), testing::HasSubstr("drvStopComm(1,2,3,4)"));
    EXPECT_EQ(Service<FnDrvIO>(EDriverService::IO)(&request, value), -1) << "stopped again";
    EXPECT_EQ(g_creations.load(), 1);
    hvRelease(requestValue);
    hvRelease(value);
    hvRelease(settings);
}

// The unload clean-up: the process-wide instance is shut down (its running protocol stopped) and
// released; the creation-attempted flag stays set, so no new instance follows.
TEST_F(DriverServicesTest, ReleaseFactoryStopsTheRunningProtocolAndReleasesTheInstance)
{
    CDriverModule::Get().SetFactoryCreator(&ProtocolCreator);
    HVALUE settings = ChannelNoneSettings();
    ASSERT_NE(settings, HVALUE{});
    Service<FnDrvSetSettingsHandle>(EDriverService::SetSettingsHandle)(settings);
    ASSERT_EQ(Service<FnDrvStartComm>(EDriverService::StartComm)(0, 0, 0, 0), 1);
    ASSERT_NE(g_testFactory, nullptr);
    // Holds a reference of the test's own, so the protocol object can still be examined after the
    // factory has gone.
    TComPtr<CTestProtocolHost> protocol = g_testFactory->LastHost();
    ASSERT_TRUE(protocol);
    // Drops the calls noted during the start, so an "OnAfterStop" found below comes from the
    // clean-up.
    protocol->ClearCalls();
    EXPECT_EQ(hvGetRefCount(settings), 2u) << "the instance holds the settings value";

    CDriverModule::Get().ReleaseFactory();
    // The instance it pointed to has been released, so the pointer must not be used from here on.
    g_testFactory = nullptr;
    EXPECT_THAT(protocol->Calls(), testing::Contains("OnAfterStop")) << "the protocol was stopped";
    EXPECT_EQ(hvGetRefCount(settings), 1u) << "the instance is gone, and its reference with it";
    // AddRef and Release together read the count without changing it: it goes from 1 to 2 and
    // back, and Release returns the 1 that is left.
    protocol->AddRef();
    EXPECT_EQ(protocol->Release(), 1u) << "only the test's reference to the protocol object is left";

    // A stop on an existing but stopped instance would give 1. The -1 shows that there is no
    // instance any more.
    EXPECT_EQ(Service<FnDrvStopComm>(EDriverService::StopComm)(0, 0, 0, 0), -1);
    EXPECT_EQ(g_creations.load(), 1) << "the flag stays set: no instance after the clean-up";
    hvRelease(settings);
}

} // namespace
