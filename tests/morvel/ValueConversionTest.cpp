// Scalar set and get: what each set stores, and how each get converts.
#include "tests/morvel/ValueHolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace {

using Setter = std::function<bool(HVALUE)>;

// A getter that gives the number read as a double, or nothing when the get failed.
using Getter = std::function<std::optional<double>(HVALUE)>;

// Turns one hvGet function into a Getter. The function is a template argument, so each
// instantiation is a plain function without captures. The result is widened to double so that one
// table column can hold results of different number types; each T used below, up to 32-bit
// integers and double, converts exactly.
template <class T, bool (*Get)(HVALUE, T*)>
std::optional<double> Read(HVALUE value)
{
    // Starts nonzero because zero is the cleared state: an output the get never touched would
    // otherwise pass the check below.
    T number = static_cast<T>(1); // a failed get must clear it
    if (!Get(value, &number)) {
        EXPECT_EQ(number, T{}) << "a failed get must clear its output";
        return std::nullopt;
    }
    return static_cast<double>(number);
}

// TIME is a struct and cannot be cast to double, so it gets its own reader instead of Read.
// Seconds and milliseconds are joined into one number: 12 s and 500 ms give 12.5.
std::optional<double> ReadTime(HVALUE value)
{
    TIME time{};
    if (!hvGetTIME(value, &time)) {
        return std::nullopt;
    }
    // The divisor must be a real: an integer division would turn 500 / 1000 into 0 and lose the
    // fraction.
    return time.seconds + time.milliseconds / 1000.0;
}

const Getter kI8 = Read<int8_t, hvGetI8>;
const Getter kU8 = Read<uint8_t, hvGetU8>;
const Getter kI16 = Read<int16_t, hvGetI16>;
const Getter kU16 = Read<uint16_t, hvGetU16>;
const Getter kI32 = Read<int32_t, hvGetI32>;
const Getter kU32 = Read<uint32_t, hvGetU32>;
const Getter kR32 = Read<float, hvGetR32>;
const Getter kR64 = Read<double, hvGetR64>;
const Getter kTime = ReadTime;

// The lambda keeps the pointer, not the characters, so the text must outlive the Setter. The
// string literals passed in Cases() do.
Setter Text(const char* text)
{
    return [text](HVALUE value) { return hvSetSTR(value, text); };
}

// One row of the table: set runs on a value of another type, storedType is compared before any
// read, then get runs and its result is compared with expected.
struct SConversionCase {
    const char* name;
    Setter set;
    uint32_t storedType;
    Getter get;
    // An optional keeps a failed get apart from a get that succeeds with 0.
    std::optional<double> expected; // nothing: the get must fail
};

// Converts to an empty optional, so a row can state failure in the same column that otherwise
// holds a number.
constexpr std::nullopt_t kFails = std::nullopt;

// Builds the table for the first test. A new row needs the type the set itself stores, not the
// type the get asks for: text "1000" read as u32 is still stored as STR.
std::vector<SConversionCase> Cases()
{
    const Setter u8of200 = [](HVALUE v) { return hvSetU8(v, 200); };
    const Setter i32ofMinus1 = [](HVALUE v) { return hvSetI32(v, -1); };
    const Setter u32max = [](HVALUE v) { return hvSetU32(v, 0xFFFFFFFFu); };
    // Exactly halfway between two integers, so it shows the rounding rule: 3 means half goes away
    // from zero, where truncation or half-to-even would give 2. The -2.5 setter checks the same
    // rule below zero, with -3.
    const Setter r64of2_5 = [](HVALUE v) { return hvSetR64(v, 2.5); };
    const Setter r64ofMinus2_5 = [](HVALUE v) { return hvSetR64(v, -2.5); };
    const Setter i8min = [](HVALUE v) { return hvSetI8(v, -128); };
    const Setter i16of300 = [](HVALUE v) { return hvSetI16(v, 300); };
    const Setter u16max = [](HVALUE v) { return hvSetU16(v, 65535); };
    const Setter r32of1_5 = [](HVALUE v) { return hvSetR32(v, 1.5f); };
    // Finite, but above the largest float (about 3.4e38). Reading it as r32 must fail rather than
    // give infinity, while reading it as r64 still works.
    const Setter r64huge = [](HVALUE v) { return hvSetR64(v, 1e39); };
    const Setter r64nan = [](HVALUE v) { return hvSetR64(v, std::nan("")); };
    const Setter time12_5 = [](HVALUE v) { return hvSetTIME(v, TIME{12, 500, 0}); };
    const Setter r64stamp = [](HVALUE v) { return hvSetR64(v, 1700000000.4567); };
    const Setter r64negative = [](HVALUE v) { return hvSetR64(v, -1.0); };
    const Setter u32of5 = [](HVALUE v) { return hvSetU32(v, 5); };
    const Setter clear = [](HVALUE v) { return hvClear(v); };
    // An integer get fails when the number is out of range; it neither wraps nor clamps, so 200 as
    // i8 (at most 127) fails. Reals, times and numeric texts are rounded first: "2.5" as i32 gives
    // 3. A text must be a decimal number as a whole: outer blanks, one sign and an exponent are
    // accepted, but "1000x", "+-7", "0x10", "nan" and blank texts are not.
    return {
        {"u8 200 as u8", u8of200, MORVEL_TYPE_U8, kU8, 200},
        {"u8 200 as i8", u8of200, MORVEL_TYPE_U8, kI8, kFails},
        {"u8 200 as i16", u8of200, MORVEL_TYPE_U8, kI16, 200},
        {"u8 200 as u32", u8of200, MORVEL_TYPE_U8, kU32, 200},
        {"u8 200 as r64", u8of200, MORVEL_TYPE_U8, kR64, 200},
        {"i32 -1 as u32", i32ofMinus1, MORVEL_TYPE_I32, kU32, kFails},
        {"i32 -1 as i8", i32ofMinus1, MORVEL_TYPE_I32, kI8, -1},
        {"i32 -1 as r32", i32ofMinus1, MORVEL_TYPE_I32, kR32, -1},
        {"u32 max as i32", u32max, MORVEL_TYPE_U32, kI32, kFails},
        {"u32 max as u16", u32max, MORVEL_TYPE_U32, kU16, kFails},
        {"u32 max as r64", u32max, MORVEL_TYPE_U32, kR64, 4294967295.0},
        {"i8 min as i16", i8min, MORVEL_TYPE_I8, kI16, -128},
        {"i16 300 as u8", i16of300, MORVEL_TYPE_I16, kU8, kFails},
        {"i16 300 as u16", i16of300, MORVEL_TYPE_I16, kU16, 300},
        {"u16 max as i16", u16max, MORVEL_TYPE_U16, kI16, kFails},
        {"r32 1.5 as r64", r32of1_5, MORVEL_TYPE_R32, kR64, 1.5},
        {"r64 2.5 rounds to i32 3", r64of2_5, MORVEL_TYPE_R64, kI32, 3},
        {"r64 2.5 rounds to u8 3", r64of2_5, MORVEL_TYPE_R64, kU8, 3},
        {"r64 -2.5 rounds to i32 -3", r64ofMinus2_5, MORVEL_TYPE_R64, kI32, -3},
        {"r64 -2.5 as u32", r64ofMinus2_5, MORVEL_TYPE_R64, kU32, kFails},
        {"r64 1e39 as r32", r64huge, MORVEL_TYPE_R64, kR32, kFails},
        {"r64 1e39 as r64", r64huge, MORVEL_TYPE_R64, kR64, 1e39},
        {"r64 NaN as i32", r64nan, MORVEL_TYPE_R64, kI32, kFails},
        {"text 1000 as u32", Text("1000"), MORVEL_TYPE_STR, kU32, 1000},
        {"text 1000x as u32", Text("1000x"), MORVEL_TYPE_STR, kU32, kFails},
        {"text with blanks", Text(" 42 "), MORVEL_TYPE_STR, kI32, 42},
        {"empty text", Text(""), MORVEL_TYPE_STR, kI32, kFails},
        {"blank text", Text("   "), MORVEL_TYPE_STR, kR64, kFails},
        {"text -5 as i32", Text("-5"), MORVEL_TYPE_STR, kI32, -5},
        {"text -5 as u32", Text("-5"), MORVEL_TYPE_STR, kU32, kFails},
        {"text +7 as u8", Text("+7"), MORVEL_TYPE_STR, kU8, 7},
        {"text +-7", Text("+-7"), MORVEL_TYPE_STR, kI32, kFails},
        {"text 2.5 as r64", Text("2.5"), MORVEL_TYPE_STR, kR64, 2.5},
        {"text 2.5 as i32", Text("2.5"), MORVEL_TYPE_STR, kI32, 3},
        {"text 1e3 as u32", Text("1e3"), MORVEL_TYPE_STR, kU32, 1000},
        {"text hex", Text("0x10"), MORVEL_TYPE_STR, kU32, kFails},
        {"text nan", Text("nan"), MORVEL_TYPE_STR, kR64, kFails},
        {"text inf", Text("inf"), MORVEL_TYPE_STR, kR64, kFails},
        {"text 70000 as u16", Text("70000"), MORVEL_TYPE_STR, kU16, kFails},
        {"text beyond int64 as r64", Text("99999999999999999999"), MORVEL_TYPE_STR, kR64, 1e20},
        {"time 12.5 as r64", time12_5, MORVEL_TYPE_TIME, kR64, 12.5},
        {"time 12.5 as u32 rounds", time12_5, MORVEL_TYPE_TIME, kU32, 13},
        {"r64 timestamp as time", r64stamp, MORVEL_TYPE_R64, kTime, 1700000000.457},
        {"negative r64 as time", r64negative, MORVEL_TYPE_R64, kTime, kFails},
        {"u32 5 as time", u32of5, MORVEL_TYPE_U32, kTime, 5},
        {"text as time", Text("60.25"), MORVEL_TYPE_STR, kTime, 60.25},
        {"null as u32", clear, MORVEL_TYPE_NULL, kU32, kFails},
        {"null as r64", clear, MORVEL_TYPE_NULL, kR64, kFails},
        {"null as time", clear, MORVEL_TYPE_NULL, kTime, kFails},
    };
}

TEST(ValueConversion, SetStoresItsOwnTypeAndGetConverts)
{
    for (const SConversionCase& c : Cases()) {
        // The rows share one test, so the name is what identifies the row in a failure message. A
        // failing ASSERT ends the test, and the rows after it do not run.
        SCOPED_TRACE(c.name);
        CValueHolder value;
        // Start from another type: a set replaces whatever was there.
        ASSERT_TRUE(hvSetArray(value, MORVEL_TYPE_ARRAY_I16, 4));
        ASSERT_TRUE(c.set(value));
        // Checked before the get, so a set that stored a converted type is reported as such, not
        // as a wrong number.
        EXPECT_EQ(hvGetType(value), c.storedType);
        const std::optional<double> got = c.get(value);
        // Must be an ASSERT: if only one side had a number, going on would dereference an empty
        // optional below.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got.has_value()) {
            // The relative part scales with the number, as 1e20 read from text needs; the absolute
            // part keeps some tolerance for expectations near zero. For 12.5 the limit is about
            // 1.01e-9.
            EXPECT_NEAR(*got, *c.expected, std::fabs(*c.expected) * 1e-12 + 1e-9);
        }
    }
}

TEST(ValueConversion, ANormalisedValueKeepsItsFractionWhateverTheKindPreset)
{
    // The codec presets the value kind (16-bit) and then stores a double in -1..1.
    CValueHolder value;
    // With a scalar type and count 0 this call only presets the type; no array results, as the
    // next check shows.
    ASSERT_TRUE(hvSetArray(value, MORVEL_TYPE_I16, 0));
    EXPECT_EQ(hvGetType(value), uint32_t{MORVEL_TYPE_I16});
    // The number is 32767/32768, which a double holds exactly, so the test can compare with
    // EXPECT_EQ. If the set kept the I16 preset and converted to it, the fraction would round away
    // to 1.
    ASSERT_TRUE(hvSetR64(value, 0.999969482421875));
    EXPECT_EQ(hvGetType(value), uint32_t{MORVEL_TYPE_R64});
    double number = 0;
    ASSERT_TRUE(hvGetR64(value, &number));
    EXPECT_EQ(number, 0.999969482421875);
}

TEST(ValueConversion, NonFiniteRealsPassBetweenRealTypes)
{
    CValueHolder value;
    // Infinity has a float form, so it passes to r32, unlike the finite 1e39 in the table, which
    // is refused. NaN likewise passes between the real types but fails as an integer.
    ASSERT_TRUE(hvSetR64(value, std::numeric_limits<double>::infinity()));
    float single = 0;
    ASSERT_TRUE(hvGetR32(value, &single));
    EXPECT_TRUE(std::isinf(single));
    ASSERT_TRUE(hvSetR32(value, std::nanf("")));
    double number = 0;
    ASSERT_TRUE(hvGetR64(value, &number));
    EXPECT_TRUE(std::isnan(number));
}

TEST(ValueConversion, TextsAreCopiedAndLentUntilTheNextChange)
{
    CValueHolder value;
    std::string source = "IO.Serial.Port";
    ASSERT_TRUE(hvSetSTR(value, source.c_str()));
    // Changes the caller's buffer after the set. A value that had kept the pointer would now read
    // "XO.Serial.Port".
    source[0] = 'X';
    const char* lent = nullptr;
    ASSERT_TRUE(hvGetSTR(value, &lent));
    EXPECT_STREQ(lent, "IO.Serial.Port");
    ASSERT_TRUE(hvSetSTR(value, "")); // an empty text is a text
    // The pointer is fetched again after each set, because the one lent before belongs to the text
    // that was replaced.
    ASSERT_TRUE(hvGetSTR(value, &lent));
    EXPECT_STREQ(lent, "");
    EXPECT_FALSE(hvSetSTR(value, nullptr));
    // The hex escape ends at 't' because that is no hex digit. A following letter from a to f
    // would be taken into the escape.
    ASSERT_TRUE(hvSetSTR(value, "\xC3\xA9t\xC3\xA9")); // UTF-8 passes as it is
    ASSERT_TRUE(hvGetSTR(value, &lent));
    EXPECT_STREQ(lent, "\xC3\xA9t\xC3\xA9");
}

TEST(ValueConversion, OnlyTextsHaveATextAndNullOutputsFail)
{
    CValueHolder value;
    ASSERT_TRUE(hvSetU32(value, 12));
    // Starts non-null so that the check below can see the failed get clear it.
    const char* lent = "untouched";
    // Conversion between texts and numbers goes one way: a text may read as a number, but a number
    // does not read as a text.
    EXPECT_FALSE(hvGetSTR(value, &lent));
    EXPECT_EQ(lent, nullptr);
    EXPECT_FALSE(hvGetU32(value, nullptr));
    EXPECT_FALSE(hvGetSTR(value, nullptr));
    EXPECT_FALSE(hvGetTIME(value, nullptr));
}

TEST(ValueConversion, TimeSetsRefuseMillisecondsOf1000)
{
    CValueHolder value;
    ASSERT_TRUE(hvSetU8(value, 3));
    // Milliseconds run from 0 to 999. The refused set must leave the earlier U8 in place, so the
    // type is checked right after.
    EXPECT_FALSE(hvSetTIME(value, TIME{10, 1000, 0}));
    EXPECT_EQ(hvGetType(value), uint32_t{MORVEL_TYPE_U8}); // unchanged
    ASSERT_TRUE(hvSetTIME(value, TIME{10, 999, 0}));
    TIME time{};
    ASSERT_TRUE(hvGetTIME(value, &time));
    EXPECT_EQ(time.seconds, 10u);
    EXPECT_EQ(time.milliseconds, 999u);
}

TEST(ValueConversion, AHeldValueReadsAsTheValueItHolds)
{
    CValueHolder inner;
    ASSERT_TRUE(hvSetSTR(inner, "17"));
    CValueHolder value;
    ASSERT_TRUE(hvSetHVALUE(value, inner));
    EXPECT_EQ(hvGetType(value), uint32_t{MORVEL_TYPE_HVAL});
    uint32_t number = 0;
    // The get goes through the holder to the held text: HVAL, then "17", then 17. The type of the
    // outer value stays HVAL.
    ASSERT_TRUE(hvGetU32(value, &number));
    EXPECT_EQ(number, 17u);
    const char* lent = nullptr;
    ASSERT_TRUE(hvGetSTR(value, &lent));
    EXPECT_STREQ(lent, "17");
    // It holds a copy: changing the original does not reach it.
    ASSERT_TRUE(hvSetSTR(inner, "18"));
    ASSERT_TRUE(hvGetU32(value, &number));
    EXPECT_EQ(number, 17u);
    HVALUE held = 0;
    ASSERT_TRUE(hvGetHVALUE(value, &held));
    // Takes over the reference the get handed out, so that it is released at the end of the test.
    CValueHolder heldHolder(held);
    EXPECT_NE(held, inner.Get());
    // Writes through the handle just obtained. The outer value then reads 4, which shows that the
    // get lends the held value itself, while hvSetHVALUE had stored a copy.
    ASSERT_TRUE(hvSetU8(held, 4)); // the live held value
    ASSERT_TRUE(hvGetU32(value, &number));
    EXPECT_EQ(number, 4u);
}

} // namespace
