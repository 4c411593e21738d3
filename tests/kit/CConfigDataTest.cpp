/*
 * Checks the store of named driver settings together with the functions that apply parameter
 * arrays to it and recognise secret names. Settings enter through setters, through a settings
 * array (a header text followed by name and value pairs) or through nested parameter arrays. They
 * leave as typed values, as log lines or as a settings array again. Each test gets globals with a
 * recording logger, so log output is compared text by text. Value handles are reference counted:
 * the array builder takes over the references of its elements, and a holder releases what a test
 * keeps.
 */
#include "kit/CConfigData.h"

#include "kit/CIOGlobals.h"
#include "kit/ReleaseHeldHVALUE.h"
#include "kit/TComPtr.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/TestGlobals.h"
#include "tests/support/ValueBuilders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// An array of value handles from the given elements (each element's reference is given up).
HVALUE ValueArray(const std::vector<HVALUE>& elements)
{
    // The caller owns the returned handle and has to release it.
    HVALUE array = hvCreate();
    EXPECT_TRUE(hvSetArray(array, MORVEL_TYPE_ARRAY_HVAL, static_cast<std::uint32_t>(elements.size())));
    for (std::uint32_t i = 0; i < elements.size(); ++i) {
        // An empty handle leaves its element as hvSetArray made it; that is how the tests get null
        // elements.
        if (elements[i]) {
            EXPECT_TRUE(hvSetAtHVALUE(array, i, elements[i]));
            // The array keeps the element alive from here on, so callers must not use a handle
            // after passing it in, unless they hold another reference.
            hvRelease(elements[i]);
        }
    }
    return array;
}

// Drops the category of each line; a test that cares about it has to look at the lines themselves.
std::vector<std::string> Texts(const std::vector<CRecordingLogger::SLine>& lines)
{
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(line.text);
    return texts;
}

// Asks for the size first and then expects exactly that many octets to be written. Comparing the
// results shows differences that reading the plain values would miss, such as in quality or time
// stamp.
std::vector<std::uint8_t> Serialized(HVALUE value)
{
    std::vector<std::uint8_t> octets(hvGetSerializedSize(value));
    EXPECT_FALSE(octets.empty());
    EXPECT_EQ(hvSerialize(value, octets.data(), static_cast<std::uint32_t>(octets.size())), octets.size());
    return octets;
}

// The logger is declared before the globals that were created with it, so it is destroyed after
// them.
class CConfigDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger());
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
    }
    // Runs even if a test stops at a failed ASSERT, so a clock fixed by one test can't leak into
    // the next.
    void TearDown() override { hvResetNowForTesting(); }

    CIOGlobals* Globals() const { return m_globals.Get(); }

    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
};

TEST_F(CConfigDataTest, GettersOverStoredTypesAndTexts)
{
    struct SCase {
        const char* name;
        std::function<HVALUE()> stored; // null: no setting
        std::uint32_t number;           // GetNumber with default 1000
        std::int32_t boolean;           // GetBool
        std::string text;               // GetString with default "dflt"
        // What GetString returns: true when the setting is a text, even an empty one, and false
        // when the default was used.
        bool textIsOwn;
    };
    // The getters fail differently. GetNumber falls back to its default for anything that is no
    // unsigned number, such as -1 or "1000x". GetBool has no default and gives 0, but it does hand
    // out the -1. GetString does not turn numbers into text.
    const SCase cases[] = {
        {"unsigned number", [] { return U32(7); }, 7, 7, "dflt", false},
        {"negative number", [] { return I32(-1); }, 1000, -1, "dflt", false},
        {"numeric text converts", [] { return Text("1500"); }, 1500, 1500, "1500", true},
        {"numeric text with blanks", [] { return Text(" 12 "); }, 12, 12, " 12 ", true},
        {"text 1000x gives the default", [] { return Text("1000x"); }, 1000, 0, "1000x", true},
        {"empty text", [] { return Text(""); }, 1000, 0, "", true},
        {"real rounds", [] {
             // A half is rounded up here: 2.5 gives 3, where rounding to even would give 2.
             HVALUE v = hvCreate();
             EXPECT_TRUE(hvSetR64(v, 2.5));
             return v; }, 3, 3, "dflt", false},
        {"null value", [] { return hvCreate(); }, 1000, 0, "dflt", false},
        {"absent", nullptr, 1000, 0, "dflt", false},
    };
    for (const SCase& row : cases) {
        SCOPED_TRACE(row.name);
        CConfigData store(Globals());
        if (row.stored) {
            // The holder gives up its reference at the end of this block, while the getters below
            // still read the setting, so the store must have a hold of its own.
            ReleaseHeldHVALUE value(row.stored());
            ASSERT_TRUE(store.SetValue("IO.TimeoutMs", value.Get()));
        }
        // Names compare case-insensitively.
        EXPECT_EQ(store.GetNumber("io.timeoutms", 1000), row.number);
        EXPECT_EQ(store.GetBool("IO.TIMEOUTMS"), row.boolean);
        // The old content shows that the text is overwritten in every case, with the default if
        // there is no text.
        std::string text = "left over";
        EXPECT_EQ(store.GetString("Io.TimeoutMs", text, "dflt"), row.textIsOwn);
        EXPECT_EQ(text, row.text);
        // A null default counts as an empty text, so the text of the call before must not remain.
        EXPECT_EQ(store.GetString("IO.TimeoutMs", text, nullptr), row.textIsOwn);
        EXPECT_EQ(text, row.textIsOwn ? row.text : "");
    }
}

TEST_F(CConfigDataTest, SettersStoreTheirTypesAndGetValueHandsOutAClone)
{
    CConfigData store(Globals());
    EXPECT_FALSE(store.IsModified());
    EXPECT_TRUE(store.SetNumber("IO.A", 5));
    EXPECT_TRUE(store.IsModified());
    EXPECT_TRUE(store.SetBool("IO.B", -2));
    EXPECT_TRUE(store.SetString("IO.C", "Serial"));
    // A null text, an empty handle and a null name are each refused with false.
    EXPECT_FALSE(store.SetString("IO.D", nullptr));
    EXPECT_FALSE(store.SetValue("IO.E", HVALUE{}));
    EXPECT_FALSE(store.SetNumber(nullptr, 1));

    ReleaseHeldHVALUE a(store.GetValue("io.a"));
    ReleaseHeldHVALUE b(store.GetValue("IO.B"));
    ReleaseHeldHVALUE c(store.GetValue("IO.C"));
    EXPECT_EQ(hvGetType(a.Get()), unsigned{MORVEL_TYPE_U32});
    EXPECT_EQ(hvGetType(b.Get()), unsigned{MORVEL_TYPE_I32});
    EXPECT_EQ(hvGetType(c.Get()), unsigned{MORVEL_TYPE_STR});
    // A missing setting gives an empty handle, which differs from a handle that holds a null
    // value.
    EXPECT_EQ(store.GetValue("IO.Missing"), HVALUE{});

    // The clone is the caller's: changing it leaves the store as it was.
    ASSERT_TRUE(hvSetSTR(c.Get(), "Ethernet"));
    EXPECT_EQ(store.GetString("IO.C"), "Serial");

    // The stored handle comes with a reference of its own.
    ReleaseHeldHVALUE stored(store.GetOrCreateValue("IO.New"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(store.HasSetting("io.new"));
    // Drops the store's reference. The one held here must keep the value alive, or the write below
    // would hit a released handle.
    store.Clear();
    EXPECT_TRUE(hvSetU32(stored.Get(), 3)) << "still alive after the store let it go";
    EXPECT_EQ(store.GetCount(), 0u);
}

TEST_F(CConfigDataTest, DefaultsAreTheEightKitSettings)
{
    CConfigData store(Globals());
    // Set beforehand to show that SetDefaults replaces the content: IO.Type is not among the names
    // afterwards.
    store.SetString("IO.Type", "Ethernet");
    store.SetDefaults();
    EXPECT_EQ(store.GetNames(), (std::vector<std::string>{"IO.RecoverEnable", "IO.RecoverPeriodSec",
                                                          "IO.Serial.Baudrate", "IO.Serial.DataBits",
                                                          "IO.Serial.Parity", "IO.Serial.Port",
                                                          "IO.Serial.StopBits", "IO.TimeoutMs"}));
    EXPECT_EQ(store.GetNumber("IO.TimeoutMs", 0), 2000u);
    EXPECT_EQ(store.GetBool("IO.RecoverEnable"), 1);
    EXPECT_EQ(store.GetNumber("IO.RecoverPeriodSec", 0), 20u);
    EXPECT_EQ(store.GetNumber("IO.Serial.Port", 0), 1u);
    EXPECT_EQ(store.GetNumber("IO.Serial.Baudrate", 0), 9600u);
    EXPECT_EQ(store.GetNumber("IO.Serial.DataBits", 0), 8u);
    // The default of 7 differs from the expected 0, so the 0 must come from a stored setting and
    // not from a missing one. The other numbers are read with a default of 0 for the same reason.
    EXPECT_EQ(store.GetNumber("IO.Serial.Parity", 7), 0u);
    EXPECT_EQ(store.GetNumber("IO.Serial.StopBits", 7), 0u);
    // The types matter as well as the values: the switch is stored as a signed number, the
    // time-out as an unsigned one.
    ReleaseHeldHVALUE recover(store.GetValue("IO.RecoverEnable"));
    EXPECT_EQ(hvGetType(recover.Get()), unsigned{MORVEL_TYPE_I32});
    ReleaseHeldHVALUE timeout(store.GetValue("IO.TimeoutMs"));
    EXPECT_EQ(hvGetType(timeout.Get()), unsigned{MORVEL_TYPE_U32});
}

TEST_F(CConfigDataTest, LoadKeepsTheLaterOfTwoNamesAndIgnoresATrailingName)
{
    // Two pairs with the same name make one setting, and the later value wins.
    ReleaseHeldHVALUE twice(ValueArray({Text(kGenericConfigHeader), Text("IO.Type"), Text("Serial"), Text("IO.Type"),
                                        Text("Ethernet")}));
    CConfigData store(Globals(), twice.Get());
    EXPECT_FALSE(store.IsModified()) << "a store constructed from a value is not modified";
    EXPECT_EQ(store.GetCount(), 1u);
    EXPECT_EQ(store.GetString("IO.Type"), "Ethernet");

    // Four elements: the header, one full pair and a name without a value. The lone name is
    // dropped and the load still succeeds.
    ReleaseHeldHVALUE trailing(
        ValueArray({Text(kGenericConfigHeader), Text("IO.Type"), Text("Serial"), Text("IO.Log.Enable")}));
    EXPECT_EQ(store.Load(trailing.Get()), S_OK);
    // Load marks the store as modified, while constructing it from a value does not. It also
    // replaces the content: IO.Type is back to "Serial".
    EXPECT_TRUE(store.IsModified());
    EXPECT_EQ(store.GetNames(), std::vector<std::string>{"IO.Type"});
    EXPECT_EQ(store.GetString("IO.Type"), "Serial");

    // A pair whose name is not a text is skipped.
    ReleaseHeldHVALUE skipped(ValueArray({Text(kGenericConfigHeader), U32(5), Text("x"), Text("IO.A"), U32(1)}));
    EXPECT_TRUE(store.LoadGenericConfig(skipped.Get()));
    EXPECT_EQ(store.GetNames(), std::vector<std::string>{"IO.A"});
}

TEST_F(CConfigDataTest, LoadOfAnInvalidValueLeavesTheStoreEmpty)
{
    struct SCase {
        const char* name;
        std::function<HVALUE()> build;
    };
    // The header is compared with its case, unlike the setting names. The array must hold value
    // handles: an array of texts is refused here, although ApplyParameters accepts one.
    const SCase cases[] = {
        {"header in lower case", [] { return ValueArray({Text("generic config data v1.00"), Text("IO.A"), U32(1)}); }},
        {"no elements", [] { return ValueArray({}); }},
        {"not an array", [] { return Text(kGenericConfigHeader); }},
        {"array of texts", [] {
             HVALUE v = hvCreate();
             EXPECT_TRUE(hvSetArray(v, MORVEL_TYPE_ARRAY_STR, 1));
             EXPECT_TRUE(hvSetAtSTR(v, 0, kGenericConfigHeader));
             return v; }},
        {"null handle", [] { return HVALUE{}; }},
    };
    for (const SCase& row : cases) {
        SCOPED_TRACE(row.name);
        CConfigData store(Globals());
        // Shows that a refused load does not keep the old settings: the store is empty afterwards.
        store.SetNumber("IO.Old", 1);
        ReleaseHeldHVALUE value(row.build());
        EXPECT_EQ(store.Load(value.Get()), E_INVALIDARG);
        EXPECT_EQ(store.GetCount(), 0u);
    }
}

TEST_F(CConfigDataTest, SaveOfAnEmptyStoreIsTheHeaderAlone)
{
    CConfigData store(Globals());
    // Starts as a number, so the save has to replace the type of the caller's value as well as its
    // content.
    ReleaseHeldHVALUE value(U32(99));
    ASSERT_TRUE(store.SaveGenericConfig(value.Get()));
    EXPECT_EQ(hvGetType(value.Get()), unsigned{MORVEL_TYPE_ARRAY_HVAL});
    ASSERT_EQ(hvGetCount(value.Get()), 1u);
    const char* header = nullptr;
    ASSERT_TRUE(hvGetAtSTR(value.Get(), 0, &header));
    EXPECT_STREQ(header, kGenericConfigHeader);
    // Without a target handle there is nothing to write to, and the save returns false.
    EXPECT_FALSE(store.SaveGenericConfig(HVALUE{}));
}

TEST_F(CConfigDataTest, LoadAndSaveRoundTripByteForByte)
{
    hvSetNowForTesting(1425729600.25); // every new value gets the same timestamp
    // Gets a quality and a time stamp of its own, unlike a freshly made value. Both must come
    // through the store, so a save that rebuilt the value from its number would fail the
    // comparison.
    HVALUE odd = U32(3);
    ASSERT_TRUE(hvSetQuality(odd, 0));
    ASSERT_TRUE(hvSetTimeStampR64(odd, 1000.5));
    HVALUE list = hvCreate();
    ASSERT_TRUE(hvSetArray(list, MORVEL_TYPE_LIST, 0));
    HVALUE item = Text("in a list");
    ASSERT_TRUE(hvListAppend(list, item));
    // The list holds the item by itself now; this gives up the reference from creating it.
    hvRelease(item);
    HVALUE array = hvCreate();
    ASSERT_TRUE(hvSetArray(array, MORVEL_TYPE_ARRAY_U16, 2));
    // Element 0 stays as hvSetArray left it, so an untouched element is part of the round trip
    // too.
    ASSERT_TRUE(hvSetAtU16(array, 1, 77));
    // The names in the store's order (case-insensitive ascending).
    ReleaseHeldHVALUE host(ValueArray({Text(kGenericConfigHeader), Text("IEC.Protocol"), U32(104),
                                       Text("IEC.Ziv.Password"), U32(4711), Text("io.log.Enable"), I32(1),
                                       Text("IO.Log.Filename"), Text("/var/log/drv_%DATE%.log"), Text("IO.Odd"), odd,
                                       Text("IO.Q.Array"), array, Text("IO.Q.List"), list, Text("IO.Type"),
                                       Text("Ethernet")}));
    // Taken before the store sees the value, as the same handle is overwritten at the end.
    const std::vector<std::uint8_t> original = Serialized(host.Get());

    CConfigData store(Globals(), host.Get());
    EXPECT_EQ(store.GetCount(), 8u);
    ReleaseHeldHVALUE written(hvCreate());
    ASSERT_TRUE(store.SaveGenericConfig(written.Get()));
    EXPECT_EQ(Serialized(written.Get()), original);

    // Written back over the host's own value, which held the same settings.
    ASSERT_TRUE(store.SaveGenericConfig(host.Get()));
    EXPECT_EQ(Serialized(host.Get()), original);
}

TEST_F(CConfigDataTest, FailedSaveLeavesTheHostsValueAsItWas)
{
    // A setting nested as deep as the library allows can be stored, but not inside the settings array.
    HVALUE deep = U32(1);
    // Starts at depth 1 and adds a list around the value on each pass, so the result is exactly
    // MORVEL_MAX_DEPTH deep. The settings array would add one more level, which is why the save
    // must fail.
    for (int i = 1; i < MORVEL_MAX_DEPTH; ++i) {
        HVALUE list = hvCreate();
        ASSERT_TRUE(hvSetArray(list, MORVEL_TYPE_LIST, 0));
        ASSERT_TRUE(hvListAppend(list, deep)) << i;
        // The new list keeps the inner value alive; from here the outer list is the one handle to
        // release.
        hvRelease(deep);
        deep = list;
    }
    ReleaseHeldHVALUE held(deep);
    CConfigData store(Globals());
    ASSERT_TRUE(store.SetString("IO.Type", "Serial"));
    ASSERT_TRUE(store.PutClone("IO.Deep", held.Get()));

    // Holds "Ethernet" while the store holds "Serial", so a save that wrote into the host's value
    // before failing would change the octets.
    ReleaseHeldHVALUE host(ValueArray({Text(kGenericConfigHeader), Text("IO.Type"), Text("Ethernet")}));
    const std::vector<std::uint8_t> before = Serialized(host.Get());
    EXPECT_FALSE(store.SaveGenericConfig(host.Get()));
    EXPECT_EQ(Serialized(host.Get()), before);
}

TEST_F(CConfigDataTest, RenameAndDeleteWithTheirLogLines)
{
    CConfigData store(Globals());
    store.SetNumber("IO.msTimeout", 3000);
    store.SetNumber("IO.TimeoutMs", 1000);
    EXPECT_TRUE(store.HasLegacyKeys());
    // Forgets the log so far, so that the lines compared below come from the rename alone.
    m_logger->Clear();

    // The target exists already with 1000. It is deleted first, which gives its own log line, and
    // then the setting moves over with its 3000.
    EXPECT_TRUE(store.RenameParameter("IO.msTimeout", "IO.TimeoutMs"));
    EXPECT_EQ(store.GetNumber("IO.TimeoutMs", 0), 3000u);
    EXPECT_FALSE(store.HasSetting("IO.msTimeout"));
    EXPECT_FALSE(store.HasLegacyKeys());
    EXPECT_EQ(Texts(m_logger->Lines()), (std::vector<std::string>{"DELETE_PARAMETER:  IO.TimeoutMs (success)",
                                                                   "RENAME_PARAMETER:  IO.msTimeout to IO.TimeoutMs"}));
    for (const auto& line : m_logger->Lines()) EXPECT_EQ(line.category, ELogCategory::Driver);

    m_logger->Clear();
    // Here the target does not exist. The delete is still tried and logged as failed, but the
    // rename succeeds. The log shows the name as the caller spelled it, not as it was stored.
    EXPECT_TRUE(store.RenameParameter("io.timeoutms", "IO.RecoverPeriodSec"));
    EXPECT_EQ(Texts(m_logger->Lines()),
              (std::vector<std::string>{"DELETE_PARAMETER:  IO.RecoverPeriodSec (failed, does not exist)",
                                        "RENAME_PARAMETER:  io.timeoutms to IO.RecoverPeriodSec"}));
    EXPECT_EQ(store.GetNames(), std::vector<std::string>{"IO.RecoverPeriodSec"});

    m_logger->Clear();
    // Without a source setting the call returns before the target is touched, so not even a delete
    // is logged.
    EXPECT_FALSE(store.RenameParameter("IO.Absent", "IO.Other"));
    EXPECT_FALSE(store.RenameParameter(nullptr, "IO.Other"));
    EXPECT_TRUE(m_logger->Lines().empty());

    EXPECT_TRUE(store.DeleteParameter("io.recoverperiodsec"));
    EXPECT_FALSE(store.DeleteParameter("IO.RecoverPeriodSec"));
    EXPECT_EQ(Texts(m_logger->Lines()),
              (std::vector<std::string>{"DELETE_PARAMETER:  io.recoverperiodsec (success)",
                                        "DELETE_PARAMETER:  IO.RecoverPeriodSec (failed, does not exist)"}));
    EXPECT_EQ(store.GetCount(), 0u);
}

TEST_F(CConfigDataTest, ApplyParametersResultsAndErrorTexts)
{
    // Nested arrays [[[... ["IO.Deep", 1] ...]]], levels deep in all.
    auto nested = [](int levels) {
        // The innermost array counts as the first level: nested(1) is just the pair, nested(3)
        // puts two arrays around it.
        HVALUE value = ValueArray({Text("IO.Deep"), U32(1)});
        for (int i = 1; i < levels; ++i) value = ValueArray({value});
        return value;
    };
    std::string deepError;
    // Each array around the failing one puts its own prefix in front of the message. With one
    // level more than the limit, the innermost array is refused and the 16 around it add 16
    // prefixes.
    for (int i = 1; i < static_cast<int>(kApplyParametersMaxDepth) + 1; ++i) deepError += "[element 0] ";
    deepError += "Arrays nested deeper than 16 levels";

    struct SCase {
        const char* name;
        std::function<HVALUE()> build;
        bool result;
        std::string error;
        // The names applied, in order. They are reported for a failed call too, as settings made
        // before the error are not taken back.
        std::vector<std::string> names;
        std::vector<std::string> lines;
    };
    // The error texts quote the library's type numbers: 6 for an unsigned number, 5 for a signed
    // one, 133 for an array of signed ones. An inner array may stand where a name is expected, and
    // its errors are prefixed with its position in the outer array.
    const SCase cases[] = {
        {"names and values, nested", [] {
             return ValueArray({ValueArray({Text("IO.Log.Enable"), U32(1)}), Text("IO.TimeoutMs"), U32(500)}); },
         true, "", {"IO.Log.Enable", "IO.TimeoutMs"},
         {"SET_PARAMETER: IO.Log.Enable = 1", "SET_PARAMETER: IO.TimeoutMs = 500"}},
        {"array ends after a name", [] { return ValueArray({Text("IO.TimeoutMs")}); }, false,
         "Array ended after string 'IO.TimeoutMs' (element 0)", {}, {}},
        {"null value", [] { return HVALUE{}; }, false, "NULL HVALUE passed", {}, {}},
        {"not an array", [] { return U32(5); }, false, "HVALUE is not a valid array (type is 6)", {}, {}},
        {"array of numbers", [] {
             HVALUE v = hvCreate();
             EXPECT_TRUE(hvSetArray(v, MORVEL_TYPE_ARRAY_I32, 2));
             return v; }, false, "HVALUE is not a valid array (type is 133)", {}, {}},
        {"element of another type", [] { return ValueArray({I32(5)}); }, false, "Element 0 type is 5", {}, {}},
        {"null elements are skipped", [] { return ValueArray({HVALUE{}, Text("IO.A"), Text("x")}); }, true, "",
         {"IO.A"}, {"SET_PARAMETER: IO.A = 'x'"}},
        {"error inside an inner array", [] { return ValueArray({Text("IO.A"), U32(2), ValueArray({Text("IO.B")})}); },
         false, "[element 2] Array ended after string 'IO.B' (element 0)", {"IO.A"}, {"SET_PARAMETER: IO.A = 2"}},
        {"applied before a failure stay", [] { return ValueArray({Text("IO.A"), U32(1), U32(7)}); }, false,
         "Element 2 type is 6", {"IO.A"}, {"SET_PARAMETER: IO.A = 1"}},
        {"array of texts", [] {
             // An array of texts needs no value handles: element 0 is taken as the name and
             // element 1 as its value.
             HVALUE v = hvCreate();
             EXPECT_TRUE(hvSetArray(v, MORVEL_TYPE_ARRAY_STR, 2));
             EXPECT_TRUE(hvSetAtSTR(v, 0, "IO.Type"));
             EXPECT_TRUE(hvSetAtSTR(v, 1, "Serial"));
             return v; }, true, "", {"IO.Type"}, {"SET_PARAMETER: IO.Type = 'Serial'"}},
        {"a secret is hidden in the log", [] { return ValueArray({Text("iec.ziv.password"), U32(4711)}); }, true, "",
         {"iec.ziv.password"}, {"SET_PARAMETER: iec.ziv.password = <hidden>"}},
        {"nesting at the limit", [=] { return nested(static_cast<int>(kApplyParametersMaxDepth)); }, true, "",
         {"IO.Deep"}, {"SET_PARAMETER: IO.Deep = 1"}},
        {"nesting beyond the limit", [=] { return nested(static_cast<int>(kApplyParametersMaxDepth) + 1); }, false,
         deepError, {}, {}},
    };
    for (const SCase& row : cases) {
        SCOPED_TRACE(row.name);
        CConfigData store(Globals());
        m_logger->Clear();
        ReleaseHeldHVALUE value(row.build());
        // Must be emptied by a successful call, so that a caller can't mistake an old text for a
        // new error.
        std::string error = "left over";
        std::vector<std::string> names;
        EXPECT_EQ(ApplyParameters(store, value.Get(), error, names), row.result);
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(names, row.names);
        EXPECT_EQ(Texts(m_logger->Lines()), row.lines);
        // Ties the report to the store: it holds as many settings as names were reported, in the
        // failing rows too.
        EXPECT_EQ(store.GetNames().size(), row.names.size());
    }

    // Hiding concerns the log only; the stored number has to stay usable.
    CConfigData store(Globals());
    ReleaseHeldHVALUE secret(ValueArray({Text("IEC.Ziv.Password"), U32(4711)}));
    std::string error;
    std::vector<std::string> names;
    ASSERT_TRUE(ApplyParameters(store, secret.Get(), error, names));
    EXPECT_EQ(store.GetNumber("IEC.Ziv.Password", 0), 4711u) << "the store keeps the secret itself";
}

TEST_F(CConfigDataTest, DumpListsSettingsOmitsZerosAndHidesSecrets)
{
    // Zeros count in the total of the first line but get no line of their own; they are summed up
    // at the end.
    CConfigData store(Globals());
    store.SetNumber("IO.A", 0);
    store.SetNumber("IO.B", 0);
    m_logger->Clear();
    store.DumpConfiguration();
    EXPECT_EQ(Texts(m_logger->Lines()), (std::vector<std::string>{"Current configuration (2 parameters):",
                                                                   "  - 2 parameters with value = 0 were omitted"}));

    store.SetString("IO.Type", "Ethernet");
    // A secret of 0 is listed as hidden and not counted among the omitted zeros, since that would
    // give its value away. So the five settings are three listed ones and two omitted ones.
    store.SetNumber("IEC.Ziv.Password", 0);
    store.SetNumber("IO.TimeoutMs", 2000);
    m_logger->Clear();
    store.DumpConfiguration();
    EXPECT_EQ(Texts(m_logger->Lines()),
              (std::vector<std::string>{"Current configuration (5 parameters):", "  - IEC.Ziv.Password = <hidden>",
                                        "  - IO.TimeoutMs = 2000", "  - IO.Type = 'Ethernet'",
                                        "  - 2 parameters with value = 0 were omitted"}));
}

// The whole name must match, apart from its case and blanks around it: a further character, as in
// "Password2", makes it another setting. An empty or null name is simply not secret.
TEST(IsSecretSettingTest, MatchesThePasswordInAnyCase)
{
    EXPECT_TRUE(IsSecretSetting("IEC.Ziv.Password"));
    EXPECT_TRUE(IsSecretSetting("iec.ziv.password"));
    EXPECT_TRUE(IsSecretSetting("  IEC.ZIV.PASSWORD "));
    EXPECT_FALSE(IsSecretSetting("IEC.Ziv.Password2"));
    EXPECT_FALSE(IsSecretSetting("IO.Type"));
    EXPECT_FALSE(IsSecretSetting(""));
    EXPECT_FALSE(IsSecretSetting(nullptr));
}

// Three threads read while the test's own thread writes, deletes and renames. The store has to do
// its own locking, as the test takes no lock around any call.
TEST_F(CConfigDataTest, ReadersSeeWholeValuesWhileAnotherThreadChangesTheStore)
{
    CConfigData store(Globals());
    store.SetString("IO.Type", "Serial");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            std::string text;
            while (!stop) {
                // The default is one of the two texts the writer stores, so a read while the
                // setting is deleted counts as good.
                store.GetString("IO.Type", text, "Serial");
                // The two texts differ in length and content, so a read that mixed them would
                // equal neither and be counted.
                if (text != "Serial" && text != "Ethernet-with-a-longer-text") ++bad;
                // This result and the two below are not checked; the calls are there to overlap
                // with the writer, and each clone is released on every pass.
                store.GetNumber("IO.Counter", 0);
                ReleaseHeldHVALUE clone(store.GetValue("IO.Type"));
                store.GetNames();
            }
        });
    }
    for (int i = 0; i < 3000; ++i) {
        store.SetString("IO.Type", (i % 2) ? "Serial" : "Ethernet-with-a-longer-text");
        store.SetNumber("IO.Counter", static_cast<std::uint32_t>(i));
        // On each tenth pass the text is removed until the next pass stores it again, and the
        // counter moves to another name and back. Readers therefore also meet missing settings and
        // a changing list of names.
        if (i % 10 == 0) {
            store.DeleteParameter("IO.Type");
            store.RenameParameter("IO.Counter", "IO.Moved");
            store.RenameParameter("IO.Moved", "IO.Counter");
        }
    }
    // Must come before the joins, as the readers loop until they see it.
    stop = true;
    // The readers use the store and the counters by reference, so they must end before these go
    // out of scope; destroying a thread that was not joined would also end the program.
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
