/*
 * Pins the exact text that values and tag references are turned into, together with the fixed-size
 * writer's rule for cutting long text. Table rows build a value or edit a request, the formatter
 * runs on it, and the result is compared with a literal. The value tests run under a frozen clock,
 * because the clock supplies both the stamp in a value's prefix and the day that counts as today.
 * Builders return handles that the caller must release, so the test bodies hand them to a holder
 * before formatting. Expected lengths at the cut follow from the buffer size less one octet for
 * the terminator.
 */
#include "kit/ValueText.h"

#include "kit/CTextWriter.h"
#include "kit/IIOParseBlob.h"
#include "kit/ReleaseHeldHVALUE.h"
#include "platform/Format.h"
#include "tests/support/ValueBuilders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The local time as a timestamp of the value library (seconds since 1970 UTC).
double LocalStamp(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                  double fraction = 0.0)
{
    // The fields are read as local time and converted by the value library, so the expected texts
    // do not depend on the time zone of the machine. Just the whole seconds are taken from the
    // result; a part of a second comes solely from the fraction argument.
    const TIMEX x = Timex(year, month, day, hour, minute, second);
    TIME time{};
    EXPECT_TRUE(hvXToTime(&x, &time));
    return time.seconds + fraction;
}

// Seconds and milliseconds are separate fields here, unlike the single double of a stamp. The trip
// through a double loses nothing, since whole seconds of 32 bits are exact in it.
TIME LocalTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
               unsigned ms)
{
    TIME time{};
    time.seconds = static_cast<std::uint32_t>(LocalStamp(year, month, day, hour, minute, second));
    time.milliseconds = static_cast<std::uint16_t>(ms);
    return time;
}

// Every value of these tests is made "now", which is frozen at 7 March 2015 17:03:22.125 local time.
class ValueTextTest : public ::testing::Test {
protected:
    // The fraction 0.125 is exact in binary, so the milliseconds come out as 125 without any
    // rounding. The stamp must be set before a value is built, as the expected prefixes rely on
    // values taking this time.
    void SetUp() override { hvSetNowForTesting(LocalStamp(2015, 3, 7, 17, 3, 22, 0.125)); }
    // The frozen time is process-wide state, so it is undone after each test to keep it from
    // reaching tests outside this fixture.
    void TearDown() override { hvResetNowForTesting(); }
};

using Builder = std::function<HVALUE()>;

// The setter passed in decides the value's type. A failed setter is reported without ending the
// test, so the new handle is still returned and the caller can release it.
HVALUE Scalar(const std::function<bool(HVALUE)>& set)
{
    HVALUE value = hvCreate();
    EXPECT_TRUE(set(value));
    return value;
}

// Type and count are fixed before the elements are filled. A fill may leave elements unset: the I8
// row sets indexes 0 and 2 and expects {-1,0,1}.
HVALUE Array(std::uint32_t type, std::uint32_t count, const std::function<bool(HVALUE)>& fill)
{
    HVALUE value = hvCreate();
    EXPECT_TRUE(hvSetArray(value, type, count));
    EXPECT_TRUE(fill(value));
    return value;
}

// Returns the handle it was given, not a new one, so it can wrap a builder call and there is still
// one handle to release. With the default quality the prefix shows the time alone; 64 gives "(64;
// 17:03:22.125) ".
HVALUE Stamped(HVALUE value, double stamp, int quality = MORVEL_QUALITY_GOOD)
{
    EXPECT_TRUE(hvSetTimeStampR64(value, stamp));
    EXPECT_TRUE(hvSetQuality(value, static_cast<std::uint8_t>(quality)));
    return value;
}

HVALUE U16(std::uint16_t number)
{
    return Scalar([=](HVALUE v) { return hvSetU16(v, number); });
}

// The row keeps a function instead of a handle, so each value is created just before the loop's
// holder takes charge of it and no handles wait in the table.
struct SValueCase {
    const char* name;
    Builder build;
    std::uint8_t flags;
    std::string expected;
};

// The prefix of a value made at the frozen time with good quality. Neither a quality nor a date
// appears in it, because the quality is good and the stamp lies on today's date.
constexpr char P[] = "(17:03:22.125) ";

TEST_F(ValueTextTest, TextOfEveryKindOfValue)
{
    const std::string p = P;
    // With its two quotes this text needs 2047 characters, which already counts as full: the
    // quote, 2043 letters and three dots are expected. The text one shorter needs 2046 and stays
    // whole.
    const std::string longText2045(2045, 't');
    const std::string longText2044(2044, 't');
    // The rounding rows fix the order of steps. A fraction of 0.9994 gives 999 milliseconds, while
    // 0.9996 gives 1000 and carries into the next second. At 23:59:59 that carry reaches 8 March,
    // and the date is then printed, so the comparison with today has to use the rounded time.
    const SValueCase cases[] = {
        {"null handle", [] { return HVALUE{}; }, 0, "<null>"},
        {"null type", [] { return hvCreate(); }, 0, p + "null"},
        {"I8", [] { return Scalar([](HVALUE v) { return hvSetI8(v, -5); }); }, 0, p + "-5"},
        {"U8", [] { return Scalar([](HVALUE v) { return hvSetU8(v, 200); }); }, 0, p + "200"},
        {"I16", [] { return Scalar([](HVALUE v) { return hvSetI16(v, -300); }); }, 0, p + "-300"},
        {"U16", [] { return U16(42); }, 0, p + "42"},
        {"I32", [] { return Scalar([](HVALUE v) { return hvSetI32(v, -123456); }); }, 0, p + "-123456"},
        {"U32", [] { return Scalar([](HVALUE v) { return hvSetU32(v, 4000000000u); }); }, 0, p + "4000000000"},
        {"R32", [] { return Scalar([](HVALUE v) { return hvSetR32(v, 1.5f); }); }, 0, p + "1.5"},
        {"R32 seven digits", [] { return Scalar([](HVALUE v) { return hvSetR32(v, 0.1f); }); }, 0, p + "0.1"},
        {"R64", [] { return Scalar([](HVALUE v) { return hvSetR64(v, 3.14159265358979); }); }, 0,
         p + "3.14159265358979"},
        {"R64 large", [] { return Scalar([](HVALUE v) { return hvSetR64(v, 1e300); }); }, 0, p + "1e+300"},
        {"STR", [] { return Text("abc"); }, 0, p + "'abc'"},
        {"STR empty", [] { return Text(""); }, 0, p + "''"},
        {"HVAL shows the held value's body",
         [] {
             // The inner value has a handle of its own, released once it has been stored, so just
             // the outer handle goes back to the loop. The expected text has one prefix, the outer
             // value's, followed by the bare 5.
             HVALUE held = Scalar([](HVALUE v) { return hvSetU32(v, 5); });
             HVALUE value = Scalar([=](HVALUE v) { return hvSetHVALUE(v, held); });
             hvRelease(held);
             return value;
         },
         0, p + "5"},
        {"TIME today without milliseconds",
         [] { return Scalar([](HVALUE v) { return hvSetTIME(v, LocalTime(2015, 3, 7, 8, 0, 0, 0)); }); }, 0,
         p + "08:00:00"},
        {"TIME of another day",
         [] { return Scalar([](HVALUE v) { return hvSetTIME(v, LocalTime(2015, 3, 6, 8, 0, 0, 250)); }); }, 0,
         p + "2015.03.06 08:00:00.250"},
        {"LIST", [] { return List({U16(1), Text("x")}); }, 0, p + "list(2) { " + p + "1, " + p + "'x' }"},
        {"LIST without prefixes", [] { return List({U16(1), Text("x")}); }, kTextNoValuePrefix, "list(2) { 1, 'x' }"},
        {"LIST empty", [] { return List({}); }, 0, p + "list(0) { }"},
        {"array U16", [] { return Array(MORVEL_TYPE_ARRAY_U16, 3, [](HVALUE v) {
             return hvSetAtU16(v, 0, 1) && hvSetAtU16(v, 1, 2) && hvSetAtU16(v, 2, 3); }); },
         0, p + "array(3;U16) {1,2,3}"},
        {"array without header", [] { return Array(MORVEL_TYPE_ARRAY_U16, 3, [](HVALUE v) {
             return hvSetAtU16(v, 0, 1) && hvSetAtU16(v, 1, 2) && hvSetAtU16(v, 2, 3); }); },
         kTextNoArrayHeader, p + "{1,2,3}"},
        {"array without prefix and header", [] { return Array(MORVEL_TYPE_ARRAY_U16, 3, [](HVALUE v) {
             return hvSetAtU16(v, 0, 1) && hvSetAtU16(v, 1, 2) && hvSetAtU16(v, 2, 3); }); },
         kTextNoValuePrefix | kTextNoArrayHeader, "{1,2,3}"},
        {"array I8", [] { return Array(MORVEL_TYPE_ARRAY_I8, 3, [](HVALUE v) {
             // Index 1 is left out on purpose to show that an unset element prints as 0.
             return hvSetAtI8(v, 0, -1) && hvSetAtI8(v, 2, 1); }); },
         kTextNoValuePrefix, "array(3;I8) {-1,0,1}"},
        {"array I32", [] { return Array(MORVEL_TYPE_ARRAY_I32, 2, [](HVALUE v) { return hvSetAtI32(v, 1, -7); }); },
         kTextNoValuePrefix, "array(2;I32) {0,-7}"},
        {"array U32", [] { return Array(MORVEL_TYPE_ARRAY_U32, 1, [](HVALUE v) { return hvSetAtU32(v, 0, 9); }); },
         kTextNoValuePrefix, "array(1;U32) {9}"},
        {"array R32", [] { return Array(MORVEL_TYPE_ARRAY_R32, 1, [](HVALUE v) { return hvSetAtR32(v, 0, 2.25f); }); },
         kTextNoValuePrefix, "array(1;R32) {2.25}"},
        {"array R64", [] { return Array(MORVEL_TYPE_ARRAY_R64, 2, [](HVALUE v) {
             return hvSetAtR64(v, 0, 0.5) && hvSetAtR64(v, 1, 2); }); },
         kTextNoValuePrefix, "array(2;R64) {0.5,2}"},
        {"array STR", [] { return Array(MORVEL_TYPE_ARRAY_STR, 2, [](HVALUE v) {
             return hvSetAtSTR(v, 0, "a") && hvSetAtSTR(v, 1, "b"); }); },
         kTextNoValuePrefix, "array(2;STR) {'a','b'}"},
        {"array HVAL", [] { return Array(MORVEL_TYPE_ARRAY_HVAL, 2, [](HVALUE v) {
             // Elements of different types are set straight into the array. Each prints in the
             // form of its own type, so the number is bare and the text is quoted.
             return hvSetAtU32(v, 0, 7) && hvSetAtSTR(v, 1, "z"); }); },
         kTextNoValuePrefix, "array(2;HVAL) {7,'z'}"},
        {"array HVAL holding a list", [] { return Array(MORVEL_TYPE_ARRAY_HVAL, 1, [](HVALUE v) {
             HVALUE list = List({U16(1)});
             // The result is kept in a variable so that the list is released whether or not
             // storing it worked. The expected text shows where prefixes go: the list as an array
             // element has none, but the number inside the list has one.
             const bool ok = hvSetAtHVALUE(v, 0, list);
             hvRelease(list);
             return ok; }); },
         0, p + "array(1;HVAL) {list(1) { " + p + "1 }}"},
        {"array TIME", [] { return Array(MORVEL_TYPE_ARRAY_TIME, 1, [](HVALUE v) {
             // Milliseconds are padded to three digits, so 4 prints as .004, and the date is left
             // out because the day is the frozen today.
             return hvSetAtTIME(v, 0, LocalTime(2015, 3, 7, 1, 2, 3, 4)); }); },
         kTextNoValuePrefix, "array(1;TIME) {01:02:03.004}"},
        {"array empty", [] { return Array(MORVEL_TYPE_ARRAY_U32, 0, [](HVALUE) { return true; }); },
         kTextNoValuePrefix, "array(0;U32) {}"},
        {"quality not good, no milliseconds", [] { return Stamped(U16(42), LocalStamp(2015, 3, 7, 17, 3, 22), 0); },
         0, "(0; 17:03:22) 42"},
        {"quality not good", [] { return Stamped(U16(42), LocalStamp(2015, 3, 7, 17, 3, 22, 0.125), 64); }, 0,
         "(64; 17:03:22.125) 42"},
        {"another day", [] { return Stamped(U16(42), LocalStamp(2015, 3, 6, 17, 3, 22, 0.125)); }, 0,
         "(2015.03.06 17:03:22.125) 42"},
        {"another day, no milliseconds", [] { return Stamped(U16(42), LocalStamp(2014, 12, 31, 23, 0, 5)); }, 0,
         "(2014.12.31 23:00:05) 42"},
        {"rounding carries into the second", [] { return Stamped(U16(1), LocalStamp(2015, 3, 7, 12, 0, 0, 0.9996)); },
         0, "(12:00:01) 1"},
        {"rounding below the half", [] { return Stamped(U16(1), LocalStamp(2015, 3, 7, 12, 0, 0, 0.9994)); }, 0,
         "(12:00:00.999) 1"},
        {"rounding carries into the next day",
         [] { return Stamped(U16(1), LocalStamp(2015, 3, 7, 23, 59, 59, 0.9996)); }, 0, "(2015.03.08 00:00:00) 1"},
        {"text one below the capacity", [=] { return Text(longText2044.c_str()); }, kTextNoValuePrefix,
         "'" + longText2044 + "'"},
        {"text at the capacity", [=] { return Text(longText2045.c_str()); }, kTextNoValuePrefix,
         "'" + longText2045.substr(0, 2043) + "..."},
        {"text beyond the capacity", [] { return Text(std::string(5000, 't').c_str()); }, kTextNoValuePrefix,
         "'" + std::string(2043, 't') + "..."},
    };
    for (const SValueCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The holder releases the handle at the end of each turn, also when a comparison fails.
        // One row builds a null handle, so the holder is given null as well.
        ReleaseHeldHVALUE value(row.build());
        const SValueText text = FormatValue(value.Get(), row.flags);
        EXPECT_EQ(std::string(text.c_str()), row.expected);
        // The longest permitted text leaves one octet for the terminator. This is checked apart
        // from the expected text, so that a wrong expectation in a row cannot hide an overlong
        // result.
        EXPECT_LE(std::strlen(text.c_str()), kValueTextSize - 1);
    }
}

// An array of names and values as the special tag for a set of settings takes it.
HVALUE Settings(const std::vector<HVALUE>& elements)
{
    HVALUE array = hvCreate();
    EXPECT_TRUE(hvSetArray(array, MORVEL_TYPE_ARRAY_HVAL, static_cast<std::uint32_t>(elements.size())));
    for (std::uint32_t i = 0; i < elements.size(); ++i) {
        EXPECT_TRUE(hvSetAtHVALUE(array, i, elements[i]));
        // The array is filled first and the caller's handle given up afterwards, so this function
        // takes over the elements. Callers pass freshly built handles inline and have no other
        // chance to release them.
        hvRelease(elements[i]);
    }
    return array;
}

// Elements are read as pairs of name and value, and the element after the secret's name is
// replaced as a whole: both the number 4711 and the quoted '1234' become <hidden>, without quotes.
// The name itself stays visible.
TEST_F(ValueTextTest, SecretValuesInArraysOfNamesAndValuesAreHidden)
{
    constexpr std::uint8_t kFlags = kTextNoValuePrefix | kTextHideSecretValues;
    const SValueCase cases[] = {
        {"value after the secret's name", [] { return Settings({Text("IEC.Ziv.Password"), U16(4711)}); }, kFlags,
         "array(2;HVAL) {'IEC.Ziv.Password',<hidden>}"},
        {"name in any case, other settings shown",
         [] { return Settings({Text("IO.Type"), Text("Serial"), Text("iec.ziv.password"), Text("1234")}); }, kFlags,
         "array(4;HVAL) {'IO.Type','Serial','iec.ziv.password',<hidden>}"},
        {"inside an inner array",
         [] { return Settings({Settings({Text("IEC.Ziv.Password"), U16(1)}), Text("IO.A"), U16(2)}); }, kFlags,
         "array(3;HVAL) {array(2;HVAL) {'IEC.Ziv.Password',<hidden>},'IO.A',2}"},
        {"array of texts", [] { return Array(MORVEL_TYPE_ARRAY_STR, 4, [](HVALUE v) {
             // The secret's name stands here twice. At index 0 it is a name, so index 1 is hidden;
             // at index 3 it is the value belonging to 'IO.Type' and is printed as it is.
             return hvSetAtSTR(v, 0, "IEC.Ziv.Password") && hvSetAtSTR(v, 1, "1234") && hvSetAtSTR(v, 2, "IO.Type") &&
                    hvSetAtSTR(v, 3, "IEC.Ziv.Password"); }); },
         kFlags, "array(4;STR) {'IEC.Ziv.Password',<hidden>,'IO.Type','IEC.Ziv.Password'}"},
        // A null element is skipped, so the name after it pairs with the element after the name.
        {"after a skipped null", [] { return Settings({hvCreate(), Text("IEC.Ziv.Password"), U16(9)}); }, kFlags,
         "array(3;HVAL) {null,'IEC.Ziv.Password',<hidden>}"},
        {"secret's name as the last element", [] { return Settings({Text("IEC.Ziv.Password")}); }, kFlags,
         "array(1;HVAL) {'IEC.Ziv.Password'}"},
        {"without the flag", [] { return Settings({Text("IEC.Ziv.Password"), U16(4711)}); }, kTextNoValuePrefix,
         "array(2;HVAL) {'IEC.Ziv.Password',4711}"},
    };
    for (const SValueCase& row : cases) {
        SCOPED_TRACE(row.name);
        ReleaseHeldHVALUE value(row.build());
        // The returned text is a temporary, so it is copied into a string within the same
        // expression.
        EXPECT_EQ(std::string(FormatValue(value.Get(), row.flags).c_str()), row.expected);
    }
}

TEST_F(ValueTextTest, BufferFormIsTheTextWithFlagsZero)
{
    ReleaseHeldHVALUE value(U16(42));
    // The call passes no separate size, so the buffer is declared with the full kValueTextSize.
    char buffer[kValueTextSize];
    FormatValue(value.Get(), buffer);
    EXPECT_STREQ(buffer, (std::string(P) + "42").c_str());
}

TEST_F(ValueTextTest, TodayCanBeGivenExplicitly)
{
    ReleaseHeldHVALUE value(U16(42));
    // Just the date is filled in. With 8 March as today, the value stamped on 7 March counts as
    // another day and gets its date, although the frozen clock still says the 7th.
    TIMEX otherToday{};
    otherToday.year = 2015;
    otherToday.month = 3;
    otherToday.day = 8;
    EXPECT_STREQ(FormatValue(value.Get(), 0, &otherToday).c_str(), "(2015.03.07 17:03:22.125) 42");
}

TEST_F(ValueTextTest, DeeplyNestedValueIsCappedNotOverflowed)
{
    HVALUE value = U16(1);
    // Each turn hands the current handle to a new list and keeps the new outer one, so after 60
    // turns a single handle is left to release.
    for (int i = 0; i < 60; ++i) value = List({value});
    ReleaseHeldHVALUE held(value);
    const std::string text = FormatValue(held.Get(), kTextNoValuePrefix).c_str();
    // The marker shows that formatting stopped at a depth limit before it reached the innermost
    // number. The next check makes sure the outer levels were still written: rfind from position 0
    // is a test of how the text starts.
    EXPECT_NE(text.find("?DEPTH?"), std::string::npos);
    EXPECT_EQ(text.rfind("list(1) {", 0), 0u);
}

// The capacity is the buffer size less the terminator. With 8 octets it is 7, so "1234567" fills
// it and is treated as cut: four characters remain and three dots follow. A capacity of 2 has no
// room for the dots, so "ab" stays without them.
TEST(CTextWriterTest, FullTextEndsInDotsAndOneLessDoesNot)
{
    struct SCase {
        std::size_t size;
        const char* text;
        const char* expected;
    };
    const SCase cases[] = {
        {8, "123456", "123456"},    // one below the capacity of 7
        {8, "1234567", "1234..."},  // exactly the capacity
        {8, "123456789", "1234..."}, // cut
        {3, "ab", "ab"},            // capacity 2: too small for the mark
        {1, "x", ""},
    };
    for (const SCase& row : cases) {
        SCOPED_TRACE(row.text);
        // The buffer starts out filled with '#' instead of zeros, so the terminator must come from
        // the writer and cannot be there by luck.
        std::vector<char> buffer(row.size, '#');
        CTextWriter writer(buffer.data(), buffer.size());
        writer.Append(row.text);
        writer.Finish();
        EXPECT_STREQ(buffer.data(), row.expected);
    }
}

TEST(CTextWriterTest, PartThatDoesNotFitEndsTheText)
{
    char buffer[8];
    CTextWriter writer(buffer, sizeof buffer);
    EXPECT_TRUE(writer.AppendFormat("%u", 12345u));
    // Five of the seven places are taken, so six more characters do not fit. From then on the
    // writer also refuses later parts. The dots occupy the last three places, which is why the 5
    // that had fitted is missing from the result.
    EXPECT_FALSE(writer.AppendFormat("%s", "abcdef"));
    EXPECT_FALSE(writer.Append("more"));
    writer.Finish();
    EXPECT_STREQ(buffer, "1234...");
}

// The tests use just the address of this object. It lives on the stack, so the counts are
// constants and Release never deletes it; copying is disabled, so the address stays that of the
// one object.
class CFakeBlob final : public IIOParseBlob {
public:
    CFakeBlob() = default;
    CFakeBlob(const CFakeBlob&) = delete;
    CFakeBlob& operator=(const CFakeBlob&) = delete;
    virtual ~CFakeBlob() = default;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

SIORequest Request(std::uint16_t operation, std::int16_t n1, std::int16_t n2, std::uint16_t n3, std::uint16_t n4)
{
    // Starting from zeros leaves the texts and the blob null and the block size, element index and
    // masks at zero. A row then sets just the fields it is about.
    SIORequest request{};
    request.m_version = kIORequestCurrentVersion;
    request.m_operation = operation;
    request.m_size = 1;
    request.m_n1 = n1;
    request.m_n2 = n2;
    request.m_n3 = n3;
    request.m_n4 = n4;
    return request;
}

TEST(TagReferenceTest, RequestForms)
{
    CFakeBlob blob;
    // The address differs from run to run, so the expected text is made from the live object. It
    // is padded to at least eight upper-case hexadecimal digits and grows longer for larger
    // addresses.
    const std::string blobText =
        platform::Format(".Blob:%08llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&blob)));
    const std::u16string longItem(1100, u'i');
    // Each of these characters takes two octets in UTF-8, so the result has 600 octets and two
    // quotes. That is below the 1023 at which the longer item in the last row is cut.
    const std::u16string umlauts(300, u'\u00e4');
    std::string umlautsUtf8;
    for (int i = 0; i < 300; ++i) umlautsUtf8 += "\xc3\xa4";
    // A high surrogate without its low half, and a low half alone.
    static const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    struct SCase {
        const char* name;
        // The edit stores bare pointers in the request. The long strings and the blob are
        // therefore locals of the test that outlive the loop, and the lambdas capture them by
        // reference.
        std::function<void(SIORequest&)> edit;
        std::string expected;
    };
    // The four numbers are left out when a text is present and all of them are zero, but with no
    // text they are printed even as 0.0.0.0. A device without an item still gets an empty pair of
    // quotes. A negative first number is shown as unsigned, so -1 gives 65535.
    const SCase cases[] = {
        {"block element", [](SIORequest& r) {
             // Request replaces the whole record, so it has to come before the single fields; set
             // earlier, they would be lost. Operation 25 addresses one element, so the index 3
             // follows the block size 10.
             r = Request(25, 1, 0, 2, 5);
             r.m_blockSize = 10;
             r.m_elementIndex = 3; }, "1.0.2.5[10].3"},
        {"no texts, all zero", [](SIORequest& r) { r = Request(5, 0, 0, 0, 0); }, "0.0.0.0"},
        {"device and item", [](SIORequest& r) {
             r = Request(5, 0, 0, 0, 0);
             r.m_deviceText = u"D1";
             r.m_itemText = u"X"; }, "{D1}'X'"},
        {"item alone", [](SIORequest& r) {
             r = Request(5, 0, 0, 0, 0);
             r.m_itemText = u"X"; }, "'X'"},
        {"device alone", [](SIORequest& r) {
             r = Request(5, 0, 0, 0, 0);
             r.m_deviceText = u"D1"; }, "{D1}''"},
        {"texts and numbers", [](SIORequest& r) {
             r = Request(5, 1, 0, 0, 0);
             r.m_itemText = u"X"; }, "'X'1.0.0.0"},
        {"non-ASCII item", [](SIORequest& r) {
             r = Request(5, 0, 0, 0, 0);
             r.m_itemText = u"Z\u00e4hler"; }, "'Z\xc3\xa4hler'"},
        {"three- and four-octet forms", [](SIORequest& r) {
             r = Request(5, 0, 0, 0, 0);
             r.m_deviceText = u"\u20ac";
             // This character is a surrogate pair in UTF-16. The two halves must be joined before
             // conversion to give the four octets expected.
             r.m_itemText = u"\U0001F600"; }, "{\xe2\x82\xac}'\xf0\x9f\x98\x80'"},
        {"multi-octet text longer than a conversion piece", [&](SIORequest& r) {
             r = Request(5, 0, 0, 0, 0);
             r.m_itemText = umlauts.c_str(); }, "'" + umlautsUtf8 + "'"},
        {"lone surrogates", [](SIORequest& r) {
             r = Request(5, 0, 0, 0, 0);
             // Each unpaired half becomes the replacement character U+FFFD, in UTF-8 the octets EF
             // BF BD. The expected literal is split before the b, because a hexadecimal escape
             // would otherwise take that letter in as a further digit.
             r.m_itemText = lone; }, "'a\xef\xbf\xbd" "b\xef\xbf\xbd'"},
        {"special tag", [](SIORequest& r) { r = Request(5, -1, 0, 0, 4); }, "65535.0.0.4"},
        {"block", [](SIORequest& r) {
             // A whole-block operation shows the size but no index, unlike the element operations
             // 25, 26 and 58.
             r = Request(9, 1, 2, 3, 4);
             r.m_blockSize = 4; }, "1.2.3.4[4]"},
        {"block element write", [](SIORequest& r) {
             r = Request(26, 1, 0, 0, 0);
             r.m_blockSize = 8;
             r.m_elementIndex = 2; }, "1.0.0.0[8].2"},
        {"masked", [](SIORequest& r) {
             // Masks appear for the masked operations 38 and 58, as at least four upper-case
             // hexadecimal digits, so 0x10 prints as 0010.
             r = Request(38, 1, 0, 0, 0);
             r.m_andMask = 0x00FF;
             r.m_orMask = 0x0010; }, "1.0.0.0;and=00FF;or=0010"},
        {"masked block element", [](SIORequest& r) {
             r = Request(58, 1, 0, 0, 0);
             r.m_blockSize = 8;
             r.m_elementIndex = 2;
             r.m_andMask = 0xFFFF;
             r.m_orMask = 1; }, "1.0.0.0[8].2;and=FFFF;or=0001"},
        {"parse blob", [&](SIORequest& r) {
             r = Request(5, 1, 0, 0, 7);
             r.m_parseBlob = &blob; }, "1.0.0.7" + blobText},
        {"cut", [&](SIORequest& r) {
             r = Request(5, 0, 0, 0, 0);
             r.m_itemText = longItem.c_str(); }, "'" + std::string(1019, 'i') + "..."},
    };
    for (const SCase& row : cases) {
        SCOPED_TRACE(row.name);
        SIORequest request{};
        row.edit(request);
        EXPECT_EQ(std::string(FormatTagReference(request).c_str()), row.expected);
    }
}

TEST(TagReferenceTest, DescriptorAndCacheDefinitionForms)
{
    SIOTagDescriptor descriptor{};
    descriptor.m_type = kTagTypeValueHandle;
    descriptor.m_n1 = 1;
    descriptor.m_n3 = 2;
    descriptor.m_n4 = 5;
    // One element is a plain value and gets no brackets; a count of 5 adds [5].
    descriptor.m_elementCount = 1;
    EXPECT_STREQ(FormatTagReference(descriptor, nullptr, nullptr).c_str(), "1.0.2.5");
    descriptor.m_elementCount = 5;
    EXPECT_STREQ(FormatTagReference(descriptor, nullptr, nullptr).c_str(), "1.0.2.5[5]");
    // The numbers are cleared so that the next text shows the device and item alone.
    descriptor.m_n1 = 0;
    descriptor.m_n3 = 0;
    descriptor.m_n4 = 0;
    descriptor.m_elementCount = 0;
    EXPECT_STREQ(FormatTagReference(descriptor, u"Dev", u"M_ME_NC_1.100").c_str(), "{Dev}'M_ME_NC_1.100'");

    EXPECT_STREQ(FormatTagReference("D", "I", 0, 0, 0, 0, nullptr, 1).c_str(), "{D}'I'");
    // This form takes the parts one by one, with the element count last. It follows the same rule
    // as the descriptor: 3 is shown, while 1 in the call before is not.
    EXPECT_STREQ(FormatTagReference("D", "I", 0, 0, 0, 0, nullptr, 3).c_str(), "{D}'I'[3]");
    EXPECT_STREQ(FormatTagReference("", "", 2, 0, 9, 1, nullptr, 0).c_str(), "2.0.9.1");
    EXPECT_STREQ(FormatTagReference(nullptr, "IO.Type", 0, 0, 0, 0, nullptr, 0).c_str(), "'IO.Type'");
}

TEST(TagReferenceTest, DriverServiceNames)
{
    const std::pair<std::uint16_t, const char*> cases[] = {
        {5, "ReadValue"},         {6, "WriteValue"},         {9, "ReadBlock"},        {10, "WriteBlock"},
        {25, "ReadBlockElement"}, {26, "WriteBlockElement"}, {38, "MaskWriteValue"}, {58, "MaskWriteBlockElement"},
    };
    for (const auto& [code, name] : cases) EXPECT_STREQ(DriverServiceName(code), name) << code;
    // A code without a name gives a null pointer and not an empty text, so callers have to test
    // for it before printing.
    EXPECT_EQ(DriverServiceName(7), nullptr);
    EXPECT_EQ(DriverServiceName(0), nullptr);
}

} // namespace
