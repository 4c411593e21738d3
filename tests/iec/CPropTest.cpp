// The descriptors' operations through the real settings table: texts, ranges, value hand-over and its
// failures, one table per operation.

#include "iec/CProp.h"

#include "iec/SIECPropertyTable.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/TComPtr.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace {

const SIECPropertyTable& Table()
{
    return SIECPropertyTable::Get();
}

class CPropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger());
        // A failed assertion in SetUp keeps the test body from running, so no test sees a fixture
        // without globals.
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_store = std::make_unique<CConfigData>(m_globals.Get());
    }

    CConfigData& Store() { return *m_store; }

    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    // Declared last, so it is destroyed first, while the globals it was given and their logger
    // still exist.
    std::unique_ptr<CConfigData> m_store;
};

// ToText of each kind, with the setting absent or stored as the row says.
TEST_F(CPropTest, ToTextShowsEachKindsValue)
{
    struct SCase {
        const char* what;
        const CProp& prop;
        // Prepares the row's store. It is a function because every row gets a store of its own,
        // made inside the loop.
        std::function<void(CConfigData&)> store;
        const char* expected;
    };
    const auto none = [](CConfigData&) {};
    const SCase cases[] = {
        {"ulong default", Table().SlavePollTime, none, "100"},
        {"ulong stored", Table().SlavePollTime, [](CConfigData& s) { s.SetNumber("IEC.SlavePollTime", 4000000000u); },
         "4000000000"},
        {"ulong stored as text", Table().AppTimeout, [](CConfigData& s) { s.SetString("iec.apptimeout", "12"); }, "12"},
        {"ulong stored as unreadable text", Table().AppTimeout,
         [](CConfigData& s) { s.SetString("IEC.AppTimeout", "12x"); }, "4"},
        {"int kind absent prints signed", Table().OctetsCommonAddress, none, "-1"},
        {"int kind stored unsigned", Table().OctetsCommonAddress,
         [](CConfigData& s) { s.SetNumber("IEC.Octets.CommonAddress", 4294967295u); }, "-1"},
        {"int kind stored 2", Table().OctetsCommonAddress,
         [](CConfigData& s) { s.SetNumber("IEC.Octets.CommonAddress", 2); }, "2"},
        {"uchar keeps the low 8 bits", Table().OctetsCOT, [](CConfigData& s) { s.SetNumber("IEC.Octets.COT", 258); }, "2"},
        {"ushort keeps the low 16 bits", Table().MaxPacketSize,
         [](CConfigData& s) { s.SetNumber("IEC.MaxPacketSize", 70000); }, "4464"},
        {"option text", Table().Protocol, [](CConfigData& s) { s.SetNumber("IEC.Protocol", 104); }, "IEC 870-5-104 MASTER"},
        {"option without text", Table().Protocol, [](CConfigData& s) { s.SetNumber("IEC.Protocol", 7); }, "??? (7)"},
        {"bool default text", Table().ListenMode, none, "Disabled"},
        {"bool without text", Table().ListenMode, [](CConfigData& s) { s.SetNumber("IEC.ListenMode", 2); }, "??? (2)"},
        {"bool own text 1", Table().WaitEI, [](CConfigData& s) { s.SetNumber("IEC.WaitEI", 1); }, "Wait"},
        {"bool own text 0 (U+00B4)", Table().WaitEI, none, "Don\xC2\xB4t Wait"},
        {"bool texts swapped", Table().LinkLayerStartsDisabled, none, "Enabled"},
        {"handle mode option 0", Table().CommandHandleModeSelectExecute, none, "default (pass to application)"},
        {"handle mode option 3", Table().CommandHandleModeTest,
         [](CConfigData& s) { s.SetNumber("IEC.CommandHandleMode.Test", 3); }, "handle automatically"},
        {"send flags default", Table().SendFlagsBO, none, "Send with LOW priority"},
        {"timestamp format default", Table().TimestampFormatMEf, none, "Full timestamp (7 octets)"},
        {"respond using default", Table().RespondAckOrData, none, "(default)"},
        {"string absent", Table().CyclicRange, none, ""},
        {"string stored", Table().CyclicRange, [](CConfigData& s) { s.SetString("IEC.CyclicRange", "SP:1-5"); }, "SP:1-5"},
        {"string stored as a number reads the default", Table().CyclicRange,
         [](CConfigData& s) { s.SetNumber("IEC.CyclicRange", 5); }, ""},
        {"double absent", Table().AnalogDeadband, none, "0"},
        {"double stored", Table().AnalogDeadband, [](CConfigData& s) { s.SetString("IEC.AnalogDeadband", "2.5"); }, "2.5"},
        {"double unreadable", Table().AnalogDeadband,
         [](CConfigData& s) { s.SetString("IEC.AnalogDeadband", "much"); }, "0"},
        {"indexed ulong shows its default", Table().StationsN1B1,
         [](CConfigData& s) { s.SetNumber("IEC.Stations(0).N1B1", 9); }, "0"},
        {"indexed string shows its default", Table().StationsName,
         [](CConfigData& s) { s.SetString("IEC.Stations(0).Name", "north"); }, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CConfigData store(m_globals.Get());
        c.store(store);
        // Not empty at the start, so the rows that expect "" prove that the text is overwritten.
        std::string text = "old";
        EXPECT_EQ(c.prop.ToText(text, store), c.expected);
        EXPECT_EQ(text, c.expected);
        // Text has to agree with ToText, which both fills its argument and returns the text.
        EXPECT_EQ(c.prop.Text(store), c.expected);
    }
}

TEST_F(CPropTest, GetRangeGivesTheBoundsOrTheWidth)
{
    struct SCase {
        const CProp& prop;
        bool ranged;
        std::int64_t minimum;
        std::int64_t maximum;
    };
    // A kind with only a minimum is bounded above by its type, and a number without a range
    // reports the full width of its type. Text and real kinds return false and set both bounds to
    // 0.
    const SCase cases[] = {
        {Table().AppTimeout, true, 1, 4294967295},         // min only
        {Table().OctetsCOT, true, 1, 2},                   // uchar
        {Table().OctetsCommonAddress, true, -1, 2},        // the signed kind
        {Table().MaxPacketSize, true, 0, 261},             // 0 is inside
        {Table().SlavePollTime, true, 10, 60000},
        {Table().IEC104K, true, 1, 32767},                 // ushort
        {Table().ZivPassword, true, 0, 4294967295},        // no range: the width
        {Table().Protocol, true, 0, 4294967295},           // option kinds report a range as well
        {Table().ListenMode, true, 0, 4294967295},
        {Table().StationsDataLinkAddress, true, 0, 4294967295},
        {Table().CyclicRange, false, 0, 0},
        {Table().StationsName, false, 0, 0},
        {Table().AnalogDeadband, false, 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.prop.Text(Store()) + " of " + c.prop.GetCaption());
        // 77 is no expected bound, so the rows that return false show that the outputs are written
        // there as well.
        std::int64_t minimum = 77;
        std::int64_t maximum = 77;
        EXPECT_EQ(c.prop.GetRange(minimum, maximum), c.ranged);
        EXPECT_EQ(minimum, c.minimum);
        EXPECT_EQ(maximum, c.maximum);
    }
    // A numeric kind without any range reports the width of its type.
    CPropRegistry registry;
    // These are built here with a registry of their own, which leaves the shared table unchanged.
    // Their widths give 2^16 - 1 = 65535 and 2^8 - 1 = 255.
    CUShortProp plainShort(registry, "s", "IEC.Test.Short", 1, 1);
    CUCharProp plainChar(registry, "c", "IEC.Test.Char", 1, 1);
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    EXPECT_TRUE(plainShort.GetRange(minimum, maximum));
    EXPECT_EQ(maximum, 65535);
    EXPECT_TRUE(plainChar.GetRange(minimum, maximum));
    EXPECT_EQ(maximum, 255);
}

// What GetValue hands over for each kind.
TEST_F(CPropTest, GetValueHandsOverTheValueInTheKindsType)
{
    Store().SetNumber("IEC.Octets.COT", 2);
    Store().SetString("IEC.InterrogationRange", "SP:1");
    Store().SetString("IEC.AnalogDeadband", "1.25");
    Store().SetNumber("IEC.Stations(3).DataLinkAddress", 17);
    Store().SetString("IEC.Stations(3).Name", "three");

    CValueHolder number;
    ASSERT_EQ(Table().OctetsCOT.GetValue(Store(), number, -1), S_OK);
    // Even a kind that keeps only 8 bits hands its value over as a 32-bit unsigned number.
    EXPECT_EQ(hvGetType(number), static_cast<std::uint32_t>(MORVEL_TYPE_U32));
    EXPECT_EQ(number.I32(), 2);

    CValueHolder absent;
    // An absent setting is no failure: the call returns S_OK with the default.
    ASSERT_EQ(Table().IEC104T1.GetValue(Store(), absent, -1), S_OK);
    EXPECT_EQ(absent.I32(), 15);

    CValueHolder text;
    ASSERT_EQ(Table().InterrogationRange.GetValue(Store(), text, -1), S_OK);
    EXPECT_EQ(text.Text(), "SP:1");

    CValueHolder real;
    ASSERT_EQ(Table().AnalogDeadband.GetValue(Store(), real, -1), S_OK);
    EXPECT_EQ(hvGetType(real), static_cast<std::uint32_t>(MORVEL_TYPE_R64));
    EXPECT_DOUBLE_EQ(real.R64(), 1.25);

    CValueHolder indexedNumber;
    // Index 3 is put into the key pattern and so reads "IEC.Stations(3).DataLinkAddress". For a
    // descriptor that is not indexed, -1 is passed instead.
    ASSERT_EQ(Table().StationsDataLinkAddress.GetValue(Store(), indexedNumber, 3), S_OK);
    EXPECT_EQ(indexedNumber.I32(), 17);
    CValueHolder indexedText;
    ASSERT_EQ(Table().StationsName.GetValue(Store(), indexedText, 3), S_OK);
    EXPECT_EQ(indexedText.Text(), "three");
    CValueHolder indexedAbsent;
    // Station 4 has no name stored, so the default comes back and station 3's name does not leak
    // in.
    ASSERT_EQ(Table().StationsName.GetValue(Store(), indexedAbsent, 4), S_OK);
    EXPECT_EQ(indexedAbsent.Text(), "");
}

// SetValue stores what it is given, without a range check; the failures store nothing.
TEST_F(CPropTest, SetValueStoresOrFailsWithoutChangingTheStore)
{
    struct SCase {
        const char* what;
        const CProp& prop;
        std::int32_t index;
        std::function<HVALUE()> value; // null: a null handle
        HRESULT result;
        const char* key;      // the setting to look at afterwards
        const char* expected; // its text afterwards (null: absent)
    };
    // The helpers return a function that creates the handle, so each row's handle exists only
    // while that row runs. The inner function copies its argument, because it is called long after
    // the helper has returned.
    const auto u32 = [](std::uint32_t n) {
        return [n] {
            HVALUE v = hvCreate();
            hvSetU32(v, n);
            return v;
        };
    };
    const auto i32 = [](std::int32_t n) {
        return [n] {
            HVALUE v = hvCreate();
            hvSetI32(v, n);
            return v;
        };
    };
    // Only the pointer is copied, so the text has to live as long as the table; the rows pass
    // string literals.
    const auto str = [](const char* t) {
        return [t] {
            HVALUE v = hvCreate();
            hvSetSTR(v, t);
            return v;
        };
    };
    const auto r64 = [](double d) {
        return [d] {
            HVALUE v = hvCreate();
            hvSetR64(v, d);
            return v;
        };
    };
    // An empty function, which the loop turns into a null handle. That is not the same as a handle
    // without a value: the first gives E_POINTER, the second E_INVALIDARG.
    const std::function<HVALUE()> null;
    // Values that are too wide are cut, not refused: 300 - 256 = 44 and 70000 - 65536 = 4464.
    // SlavePollTime takes 5 although its range starts at 10. What does fail is an index that does
    // not suit the descriptor (-1 belongs to the plain ones, 0 and up to the indexed ones), a null
    // handle, a negative number on an unsigned kind, and a value that cannot be turned into the
    // kind's type.
    const SCase cases[] = {
        {"uchar 300 stores 44", Table().OctetsINFOOBJ, -1, u32(300), S_OK, "IEC.Octets.INFOOBJ", "44"},
        {"ushort 70000 stores 4464", Table().IEC104W, -1, u32(70000), S_OK, "IEC.IEC104.W", "4464"},
        {"ulong outside its range", Table().SlavePollTime, -1, u32(5), S_OK, "IEC.SlavePollTime", "5"},
        {"number from a text", Table().LinkRetries, -1, str("7"), S_OK, "IEC.LinkRetries", "7"},
        {"option value without text", Table().Protocol, -1, u32(103), S_OK, "IEC.Protocol", "??? (103)"},
        {"bool", Table().EnableCallbacks, -1, u32(1), S_OK, "IEC.EnableCallbacks", "Enabled"},
        {"text", Table().CyclicRange2, -1, str("ME:1"), S_OK, "IEC.CyclicRange2", "ME:1"},
        {"real", Table().AnalogDeadband, -1, r64(0.5), S_OK, "IEC.AnalogDeadband", "0.5"},
        {"real from an integer", Table().AnalogDeadband, -1, u32(3), S_OK, "IEC.AnalogDeadband", "3"},
        {"indexed number", Table().StationsCommonAddress, 2, u32(9), S_OK, "IEC.Stations(2).CommonAddress", "9"},
        {"indexed text", Table().StationsName, 0, str("zero"), S_OK, "IEC.Stations(0).Name", "zero"},
        // Failures: the store stays as it was (absent).
        {"non-indexed with index 0", Table().SlavePollTime, 0, u32(5), E_INVALIDARG, "IEC.SlavePollTime", nullptr},
        {"indexed with index -1", Table().StationsN1B1, -1, u32(5), E_INVALIDARG, "IEC.Stations(0).N1B1", nullptr},
        {"null handle", Table().SlavePollTime, -1, null, E_POINTER, "IEC.SlavePollTime", nullptr},
        {"null handle, indexed", Table().StationsName, 1, null, E_POINTER, "IEC.Stations(1).Name", nullptr},
        {"negative on an unsigned kind", Table().AppTimeout, -1, i32(-1), E_INVALIDARG, "IEC.AppTimeout", nullptr},
        {"text that is no number", Table().AppTimeout, -1, str("ten"), E_INVALIDARG, "IEC.AppTimeout", nullptr},
        {"number on a text kind", Table().CyclicRange, -1, u32(1), E_INVALIDARG, "IEC.CyclicRange", nullptr},
        {"text on the real kind", Table().AnalogDeadband, -1, str("a lot"), E_INVALIDARG, "IEC.AnalogDeadband",
         nullptr},
        {"empty value", Table().ListenMode, -1, [] { return hvCreate(); }, E_INVALIDARG, "IEC.ListenMode", nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh store per row, so the count below speaks for this row alone.
        CConfigData store(m_globals.Get());
        CValueHolder value(c.value ? c.value() : HVALUE{});
        EXPECT_EQ(c.prop.SetValue(store, value, c.index), c.result);
        if (!c.expected) {
            // Checks the whole store and not just the row's key, so a value written under another
            // key would be noticed too.
            EXPECT_EQ(store.GetCount(), 0u);
            continue;
        }
        ASSERT_TRUE(store.HasSetting(c.key));
        if (c.prop.IsIndexed()) {
            // Text would show only the default of an indexed descriptor, so the value is read back
            // through GetValue with the same index.
            CValueHolder back;
            ASSERT_EQ(c.prop.GetValue(store, back, c.index), S_OK);
            EXPECT_EQ(c.prop.IsString() ? back.Text() : std::to_string(back.I32()), c.expected);
        } else {
            EXPECT_EQ(c.prop.Text(store), c.expected);
        }
    }
}

TEST_F(CPropTest, SetValueLogsAValueThatDidNotFitItsField)
{
    CValueHolder value;
    hvSetU32(value, 300);
    ASSERT_EQ(Table().OctetsCOT.SetValue(Store(), value, -1), S_OK);
    // The store holds the cut value, not the 300 that was passed in.
    EXPECT_EQ(Store().GetNumber("IEC.Octets.COT", 0), 44u);
    EXPECT_TRUE(m_logger->Has(ELogCategory::Driver, "IEC.Octets.COT: 300 stored as 44"));

    hvSetU32(value, 2);
    ASSERT_EQ(Table().OctetsCOT.SetValue(Store(), value, -1), S_OK);
    // The log still has the line about 300, so the search is for the wording that the value 2
    // would have caused.
    EXPECT_FALSE(m_logger->Has(ELogCategory::Driver, "2 stored as"));
}

// The one signed kind: -1 is read, handed over and taken as -1 (also when it comes as 4294967295).
TEST_F(CPropTest, IntKindRoundTripsSigned)
{
    const CIntProp& prop = Table().OctetsCommonAddress;
    CValueHolder out;
    ASSERT_EQ(prop.GetValue(Store(), out, -1), S_OK);
    // Both readers are tried on one handle: the signed one has to succeed and the unsigned one has
    // to refuse a negative number.
    std::int32_t signedNumber = 0;
    std::uint32_t unsignedNumber = 0;
    EXPECT_TRUE(hvGetI32(out, &signedNumber));
    EXPECT_EQ(signedNumber, -1);
    EXPECT_FALSE(hvGetU32(out, &unsignedNumber)) << "-1 is handed over signed, not as 4294967295";

    for (const bool asUnsigned : {false, true}) {
        SCOPED_TRACE(asUnsigned ? "4294967295" : "-1");
        CConfigData store(m_globals.Get());
        // Starts from 2 because -1 is also the default; without a stored value a SetValue that did
        // nothing would pass.
        store.SetNumber("IEC.Octets.CommonAddress", 2);
        CValueHolder in;
        if (asUnsigned) hvSetU32(in, 4294967295u);
        else hvSetI32(in, -1);
        ASSERT_EQ(prop.SetValue(store, in, -1), S_OK);
        EXPECT_EQ(prop.GetNumber(store), -1);
        EXPECT_EQ(prop.Text(store), "-1");
        CValueHolder back;
        ASSERT_EQ(prop.GetValue(store, back, -1), S_OK);
        // A value that came in as 4294967295 is handed out signed again, so both forms end up the
        // same.
        EXPECT_EQ(back.I32(), -1);
        // A reader that asks the store for a number with the descriptor's default sees -1 as well.
        EXPECT_EQ(static_cast<std::int32_t>(store.GetNumber(prop.GetKey(), prop.GetDefault())), -1);
    }

    CValueHolder two;
    hvSetU32(two, 2);
    ASSERT_EQ(prop.SetValue(Store(), two, -1), S_OK);
    EXPECT_EQ(prop.GetNumber(Store()), 2);
    EXPECT_EQ(Store().GetNumber(prop.GetKey(), prop.GetDefault()), 2u);
    // GetDefault is unsigned for every kind, so the signed default -1 appears here as 4294967295
    // and needs the same cast.
    EXPECT_EQ(prop.GetDefault(), 4294967295u);
}

TEST_F(CPropTest, ReadTextAndGetDefault)
{
    EXPECT_EQ(Table().CyclicRange.ReadText(Store()), "");
    // The fallback is used only while the setting is absent; once a text is stored it wins, as
    // shown two lines on.
    EXPECT_EQ(Table().CyclicRange.ReadText(Store(), "fallback"), "fallback");
    Store().SetString("IEC.CyclicRange", "SP:2");
    EXPECT_EQ(Table().CyclicRange.ReadText(Store(), "fallback"), "SP:2");
    EXPECT_EQ(Table().SlavePollTime.ReadText(Store()), "") << "numbers are not texts";

    // Text and real kinds have no numeric default of their own and report 0.
    EXPECT_EQ(Table().CyclicRange.GetDefault(), 0u);
    EXPECT_EQ(Table().AnalogDeadband.GetDefault(), 0u);
    EXPECT_EQ(Table().CyclidPeriodMs.GetDefault(), 5000u);
    EXPECT_EQ(Table().SendFlagsSP.GetDefault(), 1u);
    EXPECT_EQ(Table().TimestampFormatDP.GetDefault(), 2u);
    // Code that handles descriptors through the base type tells them apart by these two flags. An
    // option kind is no text kind, although ToText shows it as words.
    EXPECT_TRUE(Table().CyclicRange.IsString());
    EXPECT_FALSE(Table().CyclicRange.IsDouble());
    EXPECT_TRUE(Table().AnalogDeadband.IsDouble());
    EXPECT_FALSE(Table().Protocol.IsString());
}

} // namespace
