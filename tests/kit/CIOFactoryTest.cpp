/*
 * Tests CIOFactory without a protocol object: interface lookup, settings, tag validation,
 * requests, import and callbacks. The fixture builds the globals and then the factory, and the
 * tests judge by return codes, reference counts and the joined log text. Requests go through Run,
 * which hands ProcessRequest a static callback; the callback stores a copy of the record in
 * m_seen, so an empty m_seen means that nothing was dispatched. Settings tests pass a value to the
 * factory and load it into a second store with Reload, which shows what was really written back.
 */
#include "kit/CIOFactory.h"

#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/CInterfaceImpl.h"
#include "kit/EIOOperation.h"
#include "kit/IIOLogger.h"
#include "kit/IIOParseBlob.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "tests/support/TestGlobals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

// A logger that keeps every message as text.
class CRecordingLogger : public CInterfaceImpl<IIOLogger> {
public:
    void Open(const char*) override {}
    std::uint32_t SetFlags(std::uint32_t flags) override { return flags; }
    void Log(ELogCategory category, std::uint32_t reserved, const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        // The text is formatted and stored in LogV, so both entry points fill the same list.
        LogV(category, reserved, format, args);
        va_end(args);
    }
    void LogV(ELogCategory, std::uint32_t, const char* format, va_list args) override
    {
        // Text beyond 4095 characters is cut by vsnprintf, which keeps the last byte for the
        // terminator. The buffer is local, so only the append needs the lock.
        char text[4096];
        std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard lock(m_lock);
        m_lines.emplace_back(text);
    }
    void Dump(ELogCategory, std::uint32_t, const void*, std::uint32_t) override {}
    void Close() override {}
    void Lock() override {}
    void Unlock() override {}

    std::string All() const
    {
        // The messages are joined without a separator, so a substring search over the result can
        // also match across the end of one message and the start of the next.
        std::lock_guard lock(m_lock);
        std::string all;
        for (const auto& line : m_lines) all += line;
        return all;
    }

private:
    // Mutable because All is const but still has to lock.
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A parse blob that counts its references.
class CCountedBlob : public CInterfaceImpl<IIOParseBlob> {};

// A factory with the protocol's parse operations observed, and the drvIO road reachable without a
// protocol object.
class CTestFactory : public CIOFactory {
public:
    using CIOFactory::CIOFactory;

    HRESULT ParseTagStrings(const char16_t* device, const char16_t* item, SIOTagDescriptor* tag) override
    {
        // Only the count is added here; the base class gives the answer, and the validation tests
        // expect E_NOTIMPL from it.
        ++m_parseStringsCalls;
        return CIOFactory::ParseTagStrings(device, item, tag);
    }
    HRESULT ParseTagNumbers(SIOTagDescriptor* tag) override
    {
        ++m_parseNumbersCalls;
        // With m_blob set, this acts as a parser that attaches a blob and rewrites N4; without it
        // the descriptor is left alone. m_parseNumbersResult is returned in both cases.
        if (m_blob) {
            tag->SetParseBlob(m_blob);
            tag->m_n4 = 77; // a parser may change the numbers
        }
        return m_parseNumbersResult;
    }
    // The key is set nowhere else in these tests, so finding it in a written value proves that
    // this hook ran.
    void SetDefaults(CConfigData& config) override { config.SetString("IEC.Test", "protocol default"); }
    HRESULT ImportDriverTags(IIOImportTarget*) override
    {
        ++m_importDriverCalls;
        return E_FAIL; // ignored by ImportTags
    }

    // Runs the drvIO road with a dispatch that records what the protocol would see.
    HRESULT Run(SIORequest* request, HVALUE value)
    {
        // The factory travels as the untyped context pointer, because Record is static and has to
        // cast it back to reach m_seen.
        return ProcessRequest(request, value, &CTestFactory::Record, this);
    }

    struct SSeen {
        // A copy, not a pointer: ProcessRequest puts the host's blob field back after the call,
        // and for an older record it passes a converted copy.
        SIORequest request;
        HVALUE value;
        // Sampled inside the callback, because the error-text value is released once the call ends
        // and could not be checked later.
        bool errorTextValid;
    };
    std::vector<SSeen> m_seen;
    HRESULT m_dispatchResult = S_OK;
    int m_parseStringsCalls = 0;
    int m_parseNumbersCalls = 0;
    int m_importDriverCalls = 0;
    HRESULT m_parseNumbersResult = S_OK;
    // Borrowed: this class does not release it, so the test that sets it keeps and drops its own
    // reference.
    IIOParseBlob* m_blob = nullptr;

private:
    static HRESULT Record(void* context, SIORequest* request, HVALUE value)
    {
        auto* self = static_cast<CTestFactory*>(context);
        self->m_seen.push_back({*request, value, request->m_errorText != 0 && hvGetRefCount(request->m_errorText) > 0});
        return self->m_dispatchResult;
    }
};

class CIOFactoryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_factory = new CTestFactory(m_globals.Get());
        m_value = hvCreate();
    }
    void TearDown() override
    {
        hvRelease(m_value);
        m_factory->Release();
    }

    // A settings value written from a store filled by fill.
    template <class Fill>
    HVALUE MakeSettings(Fill fill)
    {
        // The returned value carries a reference that the caller must release. The check below is
        // an EXPECT because the ASSERT macros need a function that returns void.
        CConfigData store(m_globals.Get());
        fill(store);
        HVALUE value = hvCreate();
        EXPECT_TRUE(store.SaveGenericConfig(value));
        return value;
    }
    // The settings the value holds now.
    std::unique_ptr<CConfigData> Reload(HVALUE value)
    {
        // Loading into a separate store shows the content of the value itself, independent of what
        // the factory holds in its own configuration.
        auto store = std::make_unique<CConfigData>(m_globals.Get());
        EXPECT_EQ(store->Load(value), S_OK);
        return store;
    }
    SIORequest Request(std::int16_t n1, std::int16_t n2, std::uint16_t n3, std::uint16_t n4,
                       EIOOperation operation = EIOOperation::ReadValue)
    {
        SIORequest request;
        // Zeroing leaves the flags, texts, blob and error text empty, so a request counts as
        // unparsed unless the test sets kIORequestParsed.
        std::memset(static_cast<void*>(&request), 0, sizeof request);
        request.m_version = 3;
        request.m_operation = static_cast<std::uint16_t>(operation);
        request.m_size = 1;
        request.m_blockSize = 1;
        request.m_n1 = n1;
        request.m_n2 = n2;
        request.m_n3 = n3;
        request.m_n4 = n4;
        return request;
    }

    TComPtr<CRecordingLogger> m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
    CIOGlobalsPtr m_globals;
    CTestFactory* m_factory = nullptr;
    HVALUE m_value = 0;
};

TEST_F(CIOFactoryTest, AnswersItsFourInterfacesAndIUnknown)
{
    // Under multiple inheritance the base parts have different addresses, so the expected pointers
    // come from static_cast. IUnknown could be reached through several parts and must be answered
    // with the IIODriverInstance one.
    struct SCase {
        const GUID* iid;
        void* expected;
    };
    const SCase cases[] = {
        {&IID_IUnknown, static_cast<IIODriverInstance*>(m_factory)},
        {&IID_IIODriverInstance, static_cast<IIODriverInstance*>(m_factory)},
        {&IID_IIOParseTag, static_cast<IIOParseTag*>(m_factory)},
        {&IID_IIOImportTags, static_cast<IIOImportTags*>(m_factory)},
        {&IID_IIOAdviseTag, static_cast<IIOAdviseTag*>(m_factory)},
    };
    for (const SCase& c : cases) {
        void* out = nullptr;
        // Asked through another part: every part answers for the whole object.
        ASSERT_EQ(static_cast<IIOImportTags*>(m_factory)->QueryInterface(*c.iid, &out), S_OK);
        EXPECT_EQ(out, c.expected);
        // Gives back the reference that QueryInterface added; after the five rounds the count must
        // be 1 again.
        static_cast<IUnknown*>(out)->Release();
    }
    EXPECT_EQ(m_factory->GetRefCount(), 1u);

    // Starts non-null, so that the check below can see a refused lookup clear the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_factory->QueryInterface(IID_IIOLogger, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m_factory->QueryInterface(IID_IIODriverInstance, nullptr), E_POINTER);
}

TEST_F(CIOFactoryTest, NameAndCaps)
{
    EXPECT_STREQ(m_factory->GetDriverName(), "Driver Pelorin v2.22.54 (TalvikLib v2.0.39)");
    EXPECT_EQ(m_factory->GetCaps(), 63u);
}

TEST_F(CIOFactoryTest, AValueThatIsNoSettingsValueGetsTheDefaultsWrittenBack)
{
    HVALUE settings = hvCreate();
    // A plain integer cannot be loaded as settings. The call still succeeds: it fills the store
    // with defaults and writes them into this same value.
    ASSERT_TRUE(hvSetI32(settings, 5));
    EXPECT_EQ(m_factory->SetSettingsHandle(settings), S_OK);

    auto written = Reload(settings);
    EXPECT_EQ(written->GetNumber("IO.TimeoutMs", 0), 2000u);
    EXPECT_EQ(written->GetNumber("IO.Serial.Baudrate", 0), 9600u);
    EXPECT_EQ(written->GetString("IEC.Test"), "protocol default") << "the protocol's defaults follow the kit's";
    EXPECT_EQ(m_factory->GetConfig().GetCount(), written->GetCount());
    // The instance keeps a reference of its own.
    EXPECT_EQ(hvGetRefCount(settings), 2u);
    hvRelease(settings);
}

TEST_F(CIOFactoryTest, LegacyNamesAreRenamedWhenIOmsTimeoutExists)
{
    HVALUE settings = MakeSettings([](CConfigData& store) {
        store.SetNumber("IO.msTimeout", 3000);
        store.SetNumber("IO.RecoverPeriod", 15);
        store.SetNumber("IO.RAS.CommandTimeout", 40);
    });
    // IO.msTimeout sets off the renaming of all three names; IO.RecoverPeriod on its own would
    // stay as it is.
    EXPECT_EQ(m_factory->SetSettingsHandle(settings), S_OK);

    auto written = Reload(settings);
    EXPECT_EQ(written->GetNumber("IO.TimeoutMs", 0), 3000u);
    EXPECT_FALSE(written->HasSetting("IO.msTimeout"));
    EXPECT_EQ(written->GetNumber("IO.RecoverPeriodSec", 0), 15u);
    EXPECT_FALSE(written->HasSetting("IO.RecoverPeriod"));
    EXPECT_EQ(written->GetNumber("IO.RAS.CommandTimeoutSec", 0), 40u);
    EXPECT_THAT(m_logger->All(), HasSubstr("IO.msTimeout"));
    hvRelease(settings);
}

TEST_F(CIOFactoryTest, AFailedWriteBackIsLoggedAndLeavesTheHostsValue)
{
    // Old names (so the instance renames and writes back) and one setting nested so deep that the
    // store can load it, but its copy inside a written settings value would nest one level more than
    // the value library copies: the write-back fails.
    HVALUE old = MakeSettings([](CConfigData& store) { store.SetNumber("IO.msTimeout", 3000); });
    const std::uint32_t count = hvGetCount(old);
    HVALUE settings = hvCreate();
    // Names and values alternate in the array, so one more setting takes two elements: its name at
    // count and its value at count + 1.
    ASSERT_TRUE(hvSetArray(settings, MORVEL_TYPE_ARRAY_HVAL, count + 2));
    for (std::uint32_t i = 0; i < count; ++i) {
        HVALUE element{};
        ASSERT_TRUE(hvGetAtHVALUE(old, i, &element));
        ASSERT_TRUE(hvSetAtHVALUE(settings, i, element));
        hvRelease(element);
    }
    hvRelease(old);
    ASSERT_TRUE(hvSetAtSTR(settings, count, "IO.Deep"));
    HVALUE at{};
    ASSERT_TRUE(hvGetAtHVALUE(settings, count + 1, &at));
    constexpr int kLoadableDepth = MORVEL_MAX_DEPTH - 1;
    // Each round turns the current element into a one-element array and steps into it. Together
    // with the outer array this makes 1 + (MORVEL_MAX_DEPTH - 1) = MORVEL_MAX_DEPTH array levels
    // around the number.
    for (int depth = 0; depth < kLoadableDepth; ++depth) {
        ASSERT_TRUE(hvSetArray(at, MORVEL_TYPE_ARRAY_HVAL, 1));
        HVALUE next{};
        ASSERT_TRUE(hvGetAtHVALUE(at, 0, &next));
        // The outer handle is released only after the inner one has been fetched through it.
        hvRelease(at);
        at = next;
    }
    ASSERT_TRUE(hvSetU32(at, 1));
    hvRelease(at);

    // The result is S_OK although the write-back fails, because the store has been loaded and
    // renamed by then; the failure shows only in the log.
    EXPECT_EQ(m_factory->SetSettingsHandle(settings), S_OK);
    EXPECT_EQ(m_factory->GetConfig().GetCount(), 2u) << "the store holds both settings";
    EXPECT_TRUE(m_factory->GetConfig().HasSetting("IO.TimeoutMs"));
    EXPECT_THAT(m_logger->All(), HasSubstr("drvSetSettingsHandle: the settings could not be written back"));
    // The host's value is as it was: the old name is still there.
    auto written = Reload(settings);
    EXPECT_TRUE(written->HasSetting("IO.msTimeout"));
    EXPECT_FALSE(written->HasSetting("IO.TimeoutMs"));
    hvRelease(settings);
}

TEST_F(CIOFactoryTest, OldNamesStayWithoutIOmsTimeout)
{
    HVALUE settings = MakeSettings([](CConfigData& store) { store.SetNumber("IO.RecoverPeriod", 15); });
    EXPECT_EQ(m_factory->SetSettingsHandle(settings), S_OK);
    auto written = Reload(settings);
    EXPECT_EQ(written->GetNumber("IO.RecoverPeriod", 0), 15u);
    EXPECT_FALSE(written->HasSetting("IO.RecoverPeriodSec"));
    EXPECT_EQ(written->GetCount(), 1u) << "no defaults added to a non-empty set";
    hvRelease(settings);
}

TEST_F(CIOFactoryTest, ANewValueReplacesTheOldOneAndNullClears)
{
    HVALUE first = MakeSettings([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    HVALUE second = MakeSettings([](CConfigData& store) { store.SetString("IO.Type", "Ethernet"); });
    m_factory->SetSettingsHandle(first);
    m_factory->SetSettingsHandle(first); // the same value again is kept, not freed
    // The holders are the test and the instance. Setting the same handle twice must leave the
    // count at 2, neither 3 from an extra reference nor 1 from a lost one.
    EXPECT_EQ(hvGetRefCount(first), 2u);
    m_factory->SetSettingsHandle(second);
    EXPECT_EQ(hvGetRefCount(first), 1u);
    EXPECT_EQ(m_factory->GetConfig().GetString("IO.Type"), "Ethernet");
    EXPECT_EQ(m_factory->GetSettingsHandle(), second);

    // Null is a valid argument: it drops the held reference and empties the store, and the call
    // still returns S_OK.
    EXPECT_EQ(m_factory->SetSettingsHandle(0), S_OK);
    EXPECT_EQ(hvGetRefCount(second), 1u);
    EXPECT_EQ(m_factory->GetConfig().GetCount(), 0u);
    EXPECT_EQ(m_factory->GetSettingsHandle(), HVALUE{});
    hvRelease(first);
    hvRelease(second);
}

TEST_F(CIOFactoryTest, AHandleTheValueLibraryRefusesIsReported)
{
    HVALUE gone = hvCreate();
    // This gives up the only reference, so the handle names no live value any more. The instance
    // must refuse it and also not keep it.
    hvRelease(gone);
    EXPECT_EQ(m_factory->SetSettingsHandle(gone), E_INVALIDARG);
    EXPECT_EQ(m_factory->GetSettingsHandle(), HVALUE{});
}

TEST_F(CIOFactoryTest, WithoutAProtocolStartFailsWithItsLogLineAndStopsNothing)
{
    EXPECT_EQ(m_factory->StopComm(0, 0, 0, 0), S_FALSE);
    // No protocol object is supplied here, so the start ends with E_OUTOFMEMORY, which the log
    // prints as 8007000E. Nothing was started, so StopComm answers S_FALSE before and after.
    EXPECT_EQ(m_factory->StartComm(1, 2, 3, 4), E_OUTOFMEMORY);
    EXPECT_THAT(m_logger->All(), HasSubstr("drvStartComm(1,2,3,4) failed, no protocol object (hr = 8007000E)"));
    EXPECT_FALSE(m_factory->IsRunning());
    EXPECT_EQ(m_factory->StopComm(0, 0, 0, 0), S_FALSE);
    m_factory->Shutdown();
}

TEST_F(CIOFactoryTest, StoppedInstanceAnswersNotStarted)
{
    SIORequest request = Request(-1, 0, 0, 4);
    EXPECT_EQ(m_factory->IO(&request, m_value), kIOErrNotStarted);
    // The pointer checks come ahead of the running check: a null request or value gives E_POINTER
    // even on a stopped instance.
    EXPECT_EQ(m_factory->IO(nullptr, m_value), E_POINTER);
    EXPECT_EQ(m_factory->IO(&request, 0), E_POINTER);
    EXPECT_EQ(m_factory->GetStatus("LOG", m_value), kIOErrNotStarted);
    EXPECT_EQ(m_factory->SetStatus("LOG", m_value), kIOErrNotStarted);
    EXPECT_EQ(m_factory->GetStatus(nullptr, m_value), E_POINTER);
    EXPECT_EQ(m_factory->SetStatus("LOG", 0), E_POINTER);
}

TEST_F(CIOFactoryTest, UnparsedRequestWithTextsIsRefusedWithoutTheProtocol)
{
    const char16_t item[] = u"IO.Serial.Port";
    SIORequest request = Request(0, 0, 0, 0);
    // An item text is enough to refuse a request whose parsed flag is clear. The second half shows
    // the same for a host blob, which must come back in its field with its count still 1.
    request.m_itemText = item;
    EXPECT_EQ(m_factory->Run(&request, m_value), kIOErrTagNotParsed);
    EXPECT_TRUE(m_factory->m_seen.empty());

    CCountedBlob blob;
    SIORequest withBlob = Request(0, 0, 0, 0);
    withBlob.m_parseBlob = &blob;
    EXPECT_EQ(m_factory->Run(&withBlob, m_value), kIOErrTagNotParsed);
    EXPECT_TRUE(m_factory->m_seen.empty());
    EXPECT_EQ(withBlob.m_parseBlob, &blob);
    EXPECT_EQ(blob.GetRefCount(), 1u);
}

TEST_F(CIOFactoryTest, ValidatedBlobIsLentForTheCallAndTheHostRecordGetsItsFieldBack)
{
    auto* blob = new CCountedBlob;
    m_factory->m_blob = blob;
    // N4 goes in as 5 and the parser makes it 77. The protocol and the host's record both end up
    // with 77, while the blob field of the record returns to null.
    SIORequest request = Request(3, 1, 0, 5);
    // A result other than S_OK shows that the code from the dispatch is passed back unchanged.
    m_factory->m_dispatchResult = kIECErrNoData;

    EXPECT_EQ(m_factory->Run(&request, m_value), kIECErrNoData);
    ASSERT_EQ(m_factory->m_seen.size(), 1u);
    const SIORequest& seen = m_factory->m_seen[0].request;
    EXPECT_EQ(seen.m_parseBlob, blob) << "the protocol sees the validated blob";
    EXPECT_EQ(seen.m_n4, 77) << "and the validated numbers";
    EXPECT_EQ(m_factory->m_seen[0].value, m_value);

    // After the call the record carries no pointer to a blob released by the driver.
    EXPECT_EQ(request.m_parseBlob, nullptr);
    EXPECT_EQ(request.m_n4, 77);
    EXPECT_EQ(blob->GetRefCount(), 1u) << "the descriptor's reference was released";
    // Drops the reference that came with new, which the test held through the whole call.
    blob->Release();
}

TEST_F(CIOFactoryTest, ParsedRequestKeepsTheHostsBlob)
{
    CCountedBlob blob;
    SIORequest request = Request(3, 1, 0, 5);
    // The flag makes ProcessRequest take the numbers and the blob as they are, so N4 is not run
    // through the parser.
    request.m_flags = kIORequestParsed;
    request.m_parseBlob = &blob;
    EXPECT_EQ(m_factory->Run(&request, m_value), S_OK);
    ASSERT_EQ(m_factory->m_seen.size(), 1u);
    EXPECT_EQ(m_factory->m_seen[0].request.m_parseBlob, &blob);
    EXPECT_EQ(m_factory->m_parseNumbersCalls, 0) << "a parsed tag is not validated again";
    EXPECT_EQ(request.m_parseBlob, &blob);
    EXPECT_EQ(blob.GetRefCount(), 1u);
}

TEST_F(CIOFactoryTest, ValidationFailureIsTheResultAndNothingIsDispatched)
{
    // N1 = -1 with N3 = 2 names no kit tag.
    SIORequest special = Request(-1, 0, 2, 0);
    EXPECT_EQ(m_factory->Run(&special, m_value), E_FAIL);
    // A protocol parser's failure.
    m_factory->m_parseNumbersResult = kIOErrBadN4;
    SIORequest numbers = Request(1, 0, 0, 9);
    // N1 = 1 goes to the protocol's parser, whose code becomes the result and appears in the log
    // as 8004E00B.
    EXPECT_EQ(m_factory->Run(&numbers, m_value), kIOErrBadN4);
    EXPECT_TRUE(m_factory->m_seen.empty());
    EXPECT_THAT(m_logger->All(), HasSubstr("Validate = ERROR (8004E00B)"));
}

TEST_F(CIOFactoryTest, OlderRecordIsDispatchedAsAConvertedCopyWithAnErrorTextForTheCall)
{
    // Version 1, packed, ReadValue of a 4-element block, request value at 28.
    std::uint8_t record[32] = {};
    // Nine 16-bit words fill bytes 0 to 17, and 0xFFFF is -1 when read as a signed number. The
    // four-byte value at 28 ends with the record at 32.
    const std::uint16_t head[] = {1, 5, 4, 0, 4, 0xFFFF, 0, 0, 1};
    std::memcpy(record, head, sizeof head);
    record[28] = 0x55;
    std::uint8_t before[32];
    std::memcpy(before, record, sizeof record);

    EXPECT_EQ(m_factory->Run(reinterpret_cast<SIORequest*>(record), m_value), S_OK);
    ASSERT_EQ(m_factory->m_seen.size(), 1u);
    const auto& seen = m_factory->m_seen[0];
    // The copy arrives as version 6, and the read operation with its 4 elements has become
    // ReadBlock.
    EXPECT_EQ(seen.request.m_version, 6);
    EXPECT_EQ(seen.request.m_operation, static_cast<std::uint16_t>(EIOOperation::ReadBlock));
    EXPECT_EQ(seen.request.m_value, HVALUE{0x55});
    EXPECT_TRUE(seen.errorTextValid) << "an error-text value exists during the call";
    // The value library answers 0 for a released handle, so the handle kept in the copy can still
    // be asked about after the call.
    EXPECT_EQ(hvGetRefCount(seen.request.m_errorText), 0u) << "and is released after it";
    EXPECT_EQ(std::memcmp(record, before, sizeof record), 0) << "the caller's record is not changed";
}

TEST_F(CIOFactoryTest, UndecidableOlderRecordFailsUntraced)
{
    std::uint8_t record[36] = {};
    const std::uint16_t head[] = {1, 5, 1, 0, 1, 1, 0, 0, 1};
    std::memcpy(record, head, sizeof head);
    // Bytes 18 and 28 are both set here, while the record in the test above sets only the one at
    // 28. With both set the conversion gives E_FAIL, before the entry trace line is written.
    record[18] = 1;
    record[28] = 1;
    EXPECT_EQ(m_factory->Run(reinterpret_cast<SIORequest*>(record), m_value), E_FAIL);
    EXPECT_TRUE(m_factory->m_seen.empty());
    EXPECT_THAT(m_logger->All(), testing::Not(HasSubstr("==>")));
    EXPECT_THAT(m_logger->All(), testing::Not(HasSubstr("<==")));
}

TEST_F(CIOFactoryTest, KitTagNamesAreTriedBeforeTheProtocolParser)
{
    SIOTagDescriptor tag;
    std::memset(static_cast<void*>(&tag), 0, sizeof tag);
    // A type set in advance shows that the kit's lookup overwrites it: 10 becomes 6.
    tag.m_type = 10;
    EXPECT_EQ(m_factory->Validate(nullptr, u"IO.Serial.Port", &tag), S_OK);
    EXPECT_EQ(m_factory->m_parseStringsCalls, 0);
    EXPECT_EQ(tag.m_n1, -1);
    EXPECT_EQ(tag.m_n3, 0);
    EXPECT_EQ(tag.m_n4, 5);
    EXPECT_EQ(tag.m_type, 6) << "U32";
    // N1 = -1 is printed as an unsigned 16-bit number, hence the 65535 at the front of
    // 65535.0.0.5.
    EXPECT_THAT(m_logger->All(), HasSubstr("Tag('IO.Serial.Port').Validate = Tag('IO.Serial.Port'65535.0.0.5) (type=6;flags=0)"));

    SIOTagDescriptor other;
    std::memset(static_cast<void*>(&other), 0, sizeof other);
    EXPECT_EQ(m_factory->Validate(u"D1", u"M_ME_NC_1:100", &other), E_NOTIMPL);
    EXPECT_EQ(m_factory->m_parseStringsCalls, 1);
    // The device text is printed in braces before the item, and 80004001 is E_NOTIMPL from the
    // protocol's text parser.
    EXPECT_THAT(m_logger->All(), HasSubstr("Tag({D1}'M_ME_NC_1:100').Validate = ERROR (80004001)"));
    EXPECT_EQ(m_factory->Validate(nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(CIOFactoryTest, NumericTagsGoToTheKitCheckOrTheProtocol)
{
    SIOTagDescriptor event;
    std::memset(static_cast<void*>(&event), 0, sizeof event);
    event.m_n1 = -1;
    event.m_n4 = 1;
    EXPECT_EQ(m_factory->Validate(nullptr, nullptr, &event), E_FAIL) << "the event block needs a block";
    // Only the element count changes, from 0 to 4, and that alone turns E_FAIL into S_OK.
    event.m_elementCount = 4;
    // Empty texts count as no texts, so the numbers are still what is checked, and N1 = -1 keeps
    // the check within the kit.
    EXPECT_EQ(m_factory->Validate(u"", u"", &event), S_OK);
    EXPECT_EQ(m_factory->m_parseNumbersCalls, 0);
    EXPECT_THAT(m_logger->All(), HasSubstr("Validate = SUCCESS (type=0;flags=0)"));

    SIOTagDescriptor numbers;
    std::memset(static_cast<void*>(&numbers), 0, sizeof numbers);
    numbers.m_n1 = 5;
    EXPECT_EQ(m_factory->Validate(nullptr, nullptr, &numbers), S_OK);
    EXPECT_EQ(m_factory->m_parseNumbersCalls, 1);
    // A device text without an item goes to the protocol's text parser.
    EXPECT_EQ(m_factory->Validate(u"D1", nullptr, &numbers), E_NOTIMPL);
    EXPECT_EQ(m_factory->m_parseStringsCalls, 1);
}

class CCountingTarget : public CInterfaceImpl<IIOImportTarget> {
public:
    HRESULT AddItem(const SIOImportItem* item, IIOImportTarget** child, std::uint32_t) override
    {
        // A null name is stored as an empty string, since std::string cannot be built from a null
        // pointer.
        m_names.emplace_back(item->m_name ? item->m_name : "");
        if (child) {
            // The target serves as its own child, so items added through a child land in the same
            // flat list. The reference added here is the importer's to release; one left over
            // would show as a final count above 1.
            AddRef();
            *child = this;
        }
        return S_OK;
    }
    std::vector<std::string> m_names;
};

TEST_F(CIOFactoryTest, ImportAddsTheKitTreeThenTheProtocolsAndAlwaysSucceeds)
{
    EXPECT_EQ(m_factory->ImportTags(nullptr), E_POINTER);
    auto target = TComPtr<CCountingTarget>::Attach(new CCountingTarget);
    EXPECT_EQ(m_factory->ImportTags(target.Get()), S_OK);
    ASSERT_FALSE(target->m_names.empty());
    EXPECT_EQ(target->m_names.front(), "Talvik");
    // The protocol's import ran and returned E_FAIL, yet ImportTags answered S_OK above.
    EXPECT_EQ(m_factory->m_importDriverCalls, 1);
    EXPECT_EQ(target->GetRefCount(), 1u) << "every child target was released";
}

class CNullSink : public CInterfaceImpl<IIOAdviseSink> {
public:
    HRESULT OnTagValue(std::uint32_t, HVALUE, std::uint32_t) override { return S_OK; }
};

TEST_F(CIOFactoryTest, CallbacksNeedASinkAndTheTagCache)
{
    SIORequest request = Request(1, 0, 0, 1);
    CNullSink sink;
    EXPECT_EQ(m_factory->Start(&request, nullptr, 1), E_POINTER);
    // The cache exists, so the E_FAIL that follows does not come from a missing cache.
    ASSERT_NE(m_factory->GetCache(), nullptr);
    EXPECT_EQ(m_factory->Start(&request, &sink, 1), E_FAIL) << "CIOFactory serves no tag by callbacks";
    EXPECT_EQ(m_factory->Stop(1), E_FAIL);
    EXPECT_EQ(m_factory->SetScan(1, 1000), E_FAIL);
    EXPECT_THAT(m_logger->All(), HasSubstr("Callback[1].Stop = ERROR (80004005)"));
}

TEST_F(CIOFactoryTest, DialogDropsNothingAndReportsThatNoSheetExists)
{
    HVALUE settings = MakeSettings([](CConfigData& store) { store.SetString("IO.Type", "Serial"); });
    m_factory->SetSettingsHandle(settings);
    m_factory->GetConfig().SetString("IO.Type", "Modem"); // an edit not written back
    // The dialog call fails but still reloads the store first: "Modem" is only in the store, the
    // value still says "Serial", and the reload brings that back.
    EXPECT_TRUE(Failed(m_factory->DriverDialog(nullptr)));
    EXPECT_EQ(m_factory->GetConfig().GetString("IO.Type"), "Serial") << "the store is reloaded from the value";
    EXPECT_EQ(Reload(settings)->GetString("IO.Type"), "Serial");
    hvRelease(settings);
}

TEST_F(CIOFactoryTest, TheLastReleaseDeletesTheInstanceAndItsGlobalsReference)
{
    // The fixture and its own factory already hold the globals, so the test compares with this
    // starting count instead of a fixed number.
    const ULONG before = m_globals->GetRefCount();
    auto* second = new CTestFactory(m_globals.Get());
    EXPECT_GT(m_globals->GetRefCount(), before);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(m_globals->GetRefCount(), before);
}

} // namespace
