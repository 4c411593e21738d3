/*
 * Checks the conversion between a vector of named, typed settings and one HVALUE array, in both
 * directions. The array has the header text at index 0 and then names and values in turn, so
 * setting i has its name at 2 * i + 1 and its value at 2 * i + 2. Build makes the array and Read
 * takes it apart; both report failure through a false result and a text in error. Besides the
 * round trip, arrays made by hand show what Read tolerates and what it refuses.
 */
#include "host/CGenericConfig.h"

#include "kit/ReleaseHeldHVALUE.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The list mixes integer widths, signs, both real widths, a text and a setting without a value, so
// that a type widened or a sign lost shows up in the round trip. 0.5 has an exact 32-bit form;
// 0.001 has none and would come back changed if an R64 were narrowed on the way.
std::vector<SSetting> Sample()
{
    return {
        {"IEC.Protocol", SSettingValue::Integer(ESettingType::U32, 104)},
        {"IO.Ethernet.MainIP", SSettingValue::Text("127.0.0.1")},
        {"IO.RecoverEnable", SSettingValue::Integer(ESettingType::I32, 1)},
        {"IEC.Octets.CommonAddress", SSettingValue::Integer(ESettingType::I32, -1)},
        {"IEC.MaxPacketSize", SSettingValue::Integer(ESettingType::U16, 261)},
        {"IEC.Octets.COT", SSettingValue::Integer(ESettingType::U8, 2)},
        {"IEC.Small", SSettingValue::Integer(ESettingType::I8, -3)},
        {"IEC.Short", SSettingValue::Integer(ESettingType::I16, -300)},
        {"IEC.Scale", SSettingValue::Real(ESettingType::R64, 0.001)},
        {"IEC.ScaleF", SSettingValue::Real(ESettingType::R32, 0.5)},
        {"IO.Nothing", SSettingValue{}},
    };
}

TEST(CGenericConfigTest, BuildsTheSettingsValueLayout)
{
    std::string error;
    ReleaseHeldHVALUE value(CGenericConfig::Build(Sample(), error));
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(hvGetType(value.Get()), static_cast<std::uint32_t>(MORVEL_TYPE_ARRAY_HVAL));
    // Eleven settings give 2 * 11 + 1 = 23 elements; the setting without a value still takes a
    // full pair.
    ASSERT_EQ(hvGetCount(value.Get()), 2 * Sample().size() + 1);
    const char* text = nullptr;
    ASSERT_TRUE(hvGetAtSTR(value.Get(), 0, &text));
    EXPECT_STREQ(text, "Generic Config Data v1.00");
    ASSERT_TRUE(hvGetAtSTR(value.Get(), 1, &text));
    EXPECT_STREQ(text, "IEC.Protocol");
    HVALUE element = 0;
    ASSERT_TRUE(hvGetAtHVALUE(value.Get(), 2, &element));
    // The handle from hvGetAtHVALUE is the caller's to release. The holder takes it before the
    // next ASSERT, which could leave the test early.
    ReleaseHeldHVALUE held(element);
    EXPECT_EQ(hvGetType(element), static_cast<std::uint32_t>(MORVEL_TYPE_U32));
    std::uint32_t n = 0;
    ASSERT_TRUE(hvGetU32(element, &n));
    EXPECT_EQ(n, 104u);
}

TEST(CGenericConfigTest, RoundTripKeepsTypesAndOrder)
{
    std::string error;
    ReleaseHeldHVALUE value(CGenericConfig::Build(Sample(), error));
    ASSERT_TRUE(value) << error;
    std::vector<SSetting> back;
    ASSERT_TRUE(CGenericConfig::Read(value.Get(), back, error)) << error;
    const std::vector<SSetting> sample = Sample();
    // Fatal, because the loop below indexes both vectors with the same i.
    ASSERT_EQ(back.size(), sample.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(sample[i].name);
        EXPECT_EQ(back[i].name, sample[i].name);
        EXPECT_TRUE(back[i].value.SameAs(sample[i].value));
    }
}

TEST(CGenericConfigTest, ReadsAsTheDriverDoes)
{
    // ["Generic Config Data v1.00", "IO.Type", "Serial", 5, "x", "io.type", "Ethernet", "IO.Log.Enable"]:
    // a pair whose name is no text is skipped, a name given twice keeps the later value, a trailing
    // name is ignored.
    ReleaseHeldHVALUE value(hvCreate());
    ASSERT_TRUE(hvSetArray(value.Get(), MORVEL_TYPE_ARRAY_HVAL, 8));
    ASSERT_TRUE(hvSetAtSTR(value.Get(), 0, "Generic Config Data v1.00"));
    ASSERT_TRUE(hvSetAtSTR(value.Get(), 1, "IO.Type"));
    ASSERT_TRUE(hvSetAtSTR(value.Get(), 2, "Serial"));
    ASSERT_TRUE(hvSetAtU32(value.Get(), 3, 5));
    ASSERT_TRUE(hvSetAtSTR(value.Get(), 4, "x"));
    ASSERT_TRUE(hvSetAtSTR(value.Get(), 5, "io.type"));
    ASSERT_TRUE(hvSetAtSTR(value.Get(), 6, "Ethernet"));
    ASSERT_TRUE(hvSetAtSTR(value.Get(), 7, "IO.Log.Enable"));
    std::vector<SSetting> back;
    std::string error;
    ASSERT_TRUE(CGenericConfig::Read(value.Get(), back, error)) << error;
    // The eight elements are the header, three pairs and the trailing name. Names match without
    // regard to case, so "io.type" updates the entry made by "IO.Type": the first spelling stays,
    // with the later value.
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "IO.Type");
    EXPECT_EQ(back[0].value.text, "Ethernet");
}

TEST(CGenericConfigTest, RefusesWhatAFileCannotHold)
{
    struct SCase {
        const char* what;
        void (*make)(HVALUE);
        const char* message;
    };
    const SCase cases[] = {
        {"lower-case header",
         [](HVALUE v) {
             hvSetArray(v, MORVEL_TYPE_ARRAY_HVAL, 1);
             hvSetAtSTR(v, 0, "generic config data v1.00");
         },
         "not a \"Generic Config Data v1.00\" value"},
        {"array of texts", [](HVALUE v) { hvSetArray(v, MORVEL_TYPE_ARRAY_STR, 1); }, "not a"},
        {"a list setting",
         [](HVALUE v) {
             hvSetArray(v, MORVEL_TYPE_ARRAY_HVAL, 3);
             hvSetAtSTR(v, 0, "Generic Config Data v1.00");
             hvSetAtSTR(v, 1, "IEC.List");
             HVALUE e = 0;
             // The handle refers to the array's own element, so making a list of it changes what
             // Read finds at index 2. It still has to be released here.
             hvGetAtHVALUE(v, 2, &e);
             hvSetArray(e, MORVEL_TYPE_LIST, 0);
             hvRelease(e);
         },
         "the setting IEC.List has a value of type 12"},
        {"a name with a blank",
         [](HVALUE v) {
             hvSetArray(v, MORVEL_TYPE_ARRAY_HVAL, 3);
             hvSetAtSTR(v, 0, "Generic Config Data v1.00");
             hvSetAtSTR(v, 1, "IO Type");
             hvSetAtU32(v, 2, 1);
         },
         "cannot be written to a settings file"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        ReleaseHeldHVALUE value(hvCreate());
        c.make(value.Get());
        std::vector<SSetting> back;
        std::string error;
        EXPECT_FALSE(CGenericConfig::Read(value.Get(), back, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(CGenericConfigTest, EmptySettingsGiveTheHeaderOnly)
{
    std::string error;
    // No settings give 2 * 0 + 1 = 1 element, and Read takes such an array as a success with no
    // settings, not as an error.
    ReleaseHeldHVALUE value(CGenericConfig::Build({}, error));
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(hvGetCount(value.Get()), 1u);
    std::vector<SSetting> back;
    EXPECT_TRUE(CGenericConfig::Read(value.Get(), back, error));
    EXPECT_TRUE(back.empty());
}

} // namespace
