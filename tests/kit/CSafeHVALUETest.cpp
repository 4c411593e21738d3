/*
 * Checks the CSafeHVALUE wrappers around the hv functions: the result each call gives, what it
 * leaves in its output and the exact text it logs. The fixture puts a recording logger into a
 * CIOGlobals and hands that to the wrapper, so a failure travels from m_safe through the globals
 * to the logger, where TakeLine reads it and empties the log. A failing call therefore needs its
 * own TakeLine before the next one, and an empty answer at the end of a test shows that its
 * successful calls logged nothing. UTC is forced while a fixture lives, so broken-down times
 * compare with fixed hours.
 */
#include "kit/CSafeHVALUE.h"

#include "kit/CIOGlobals.h"
#include "kit/ReleaseHeldHVALUE.h"
#include "kit/ValueText.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/ValueBuilders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// googletest builds a new fixture object for each test, so no test sees the log lines or
// references of another.
class CSafeHVALUETest : public testing::Test {
protected:
    CSafeHVALUETest()
        : m_logger(TComPtr<CRecordingLogger>::Attach(new CRecordingLogger)),
          m_globals(CIOGlobalsPtr::Attach(new CIOGlobals(nullptr, m_logger.Get()))), m_safe(m_globals.Get())
    {
        // Saved before the overwrite. An unset TZ leaves the optional empty, which lets the
        // destructor tell "unset" from "set to an empty string".
        if (const char* zone = std::getenv("TZ")) m_previousZone = zone;
        setenv("TZ", "UTC", 1);
        // setenv changes only the environment; tzset makes the C library read it again.
        tzset();
    }
    ~CSafeHVALUETest() override
    {
        // Takes back the time given to hvSetNowForTesting, also when a failed ASSERT left the test
        // early.
        hvResetNowForTesting();
        // The other suites of this program see the time zone they started with.
        if (m_previousZone) {
            setenv("TZ", m_previousZone->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // The one line logged since the last call (empty when there was none, "<many>" for more).
    std::string TakeLine()
    {
        // Lines returns a copy, so the text outlives the Clear that follows.
        const auto lines = m_logger->Lines();
        m_logger->Clear();
        if (lines.empty()) return "";
        if (lines.size() > 1) return "<many>";
        // Checking the category here lets the callers compare the text alone.
        EXPECT_EQ(lines[0].category, ELogCategory::Driver);
        return lines[0].text;
    }

    // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
    static ReleaseHeldHVALUE NewValue()
    {
        ReleaseHeldHVALUE value(hvCreate());
        EXPECT_TRUE(value);
        return value;
    }

    // The order of these three matters: members are built in declaration order, the globals take
    // the logger and the wrapper takes the globals. They go in reverse.
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    CSafeHVALUE m_safe;
    std::optional<std::string> m_previousZone;
};

} // namespace

TEST_F(CSafeHVALUETest, NullHandleGivesEPointerAndItsText)
{
    // The text is both the expected log line and the trace shown when a case fails.
    struct SCase {
        const char* text;
        HRESULT expected;
        std::function<HRESULT(const CSafeHVALUE&)> call;
    };
    // The lambdas in the table capture these by reference, so they must be declared before it and
    // live as long.
    std::uint32_t u32 = 7;
    std::int32_t i32 = 7;
    float r32 = 7;
    double r64 = 7;
    TIME time{7, 7, 0};
    TIMEX timex = Timex(2015, 3, 7, 12, 0, 0, 0);
    // The logged name is fixed along with the result and is not always that of the called method:
    // SafeHVSetTIME logs hvSetTIME, and CheckTimeStamp logs SafeHVGetTimeStamp.
    const SCase cases[] = {
        {"[HVALUE] SafeHVGetU32 failed, HVALUE is NULL\r\n", E_POINTER, [&](auto& s) { return s.SafeHVGetU32(0, u32); }},
        {"[HVALUE] SafeHVGetI32 failed, HVALUE is NULL\r\n", E_POINTER, [&](auto& s) { return s.SafeHVGetI32(0, i32); }},
        {"[HVALUE] SafeHVGetR32 failed, HVALUE is NULL\r\n", E_POINTER, [&](auto& s) { return s.SafeHVGetR32(0, r32); }},
        {"[HVALUE] SafeHVGetR64 failed, HVALUE is NULL\r\n", E_POINTER, [&](auto& s) { return s.SafeHVGetR64(0, r64); }},
        {"[HVALUE] SafeHVGetTIME failed, HVALUE is NULL\r\n", E_POINTER,
         [&](auto& s) { return s.SafeHVGetTIME(0, time); }},
        {"[HVALUE] hvGetTIMEX failed, HVALUE is NULL\r\n", E_POINTER, [&](auto& s) { return s.hvGetTIMEX(0, timex); }},
        {"[HVALUE] SafeHVGetAtTIMEX failed, HVALUE is NULL\r\n", E_POINTER,
         [&](auto& s) { return s.SafeHVGetAtTIMEX(0, 0, timex); }},
        {"[HVALUE] hvSetTIME failed, HVALUE is NULL\r\n", E_POINTER,
         [&](auto& s) { return s.SafeHVSetTIME(0, TIME{1, 0, 0}); }},
        {"[HVALUE] hvSetTIMEX failed, HVALUE is NULL\r\n", E_POINTER,
         [&](auto& s) { return s.hvSetTIMEX(0, Timex(2015, 3, 7, 12, 0, 0, 0)); }},
        {"[HVALUE] hvSetTimeStamp failed, HVALUE is NULL\r\n", E_POINTER,
         [&](auto& s) { return s.SafeHVSetTimeStamp(0, TIME{1, 0, 0}); }},
        {"[HVALUE] hvSetTimeStampX failed, HVALUE is NULL\r\n", E_POINTER,
         [&](auto& s) { return s.SafeHVSetTimeStampX(0, Timex(2015, 3, 7, 12, 0, 0, 0)); }},
        {"[HVALUE] SafeHVGetTimeStamp failed, HVALUE is NULL\r\n", E_POINTER,
         [&](auto& s) { return s.SafeHVGetTimeStamp(0, time); }},
        {"[HVALUE] SafeHVGetTimeStampX failed, HVALUE is NULL\r\n", E_POINTER,
         [&](auto& s) { return s.SafeHVGetTimeStampX(0, timex); }},
        {"[HVALUE] SafeHVGetTimeStamp failed, HVALUE is NULL\r\n", E_POINTER,
         [&](auto& s) { return s.CheckTimeStamp(0); }},
        {"[HVALUE] SafeHVCloneFrom failed, HVALUE is NULL\r\n", E_POINTER,
         [&](auto& s) { return s.SafeHVCloneFrom(0, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Calls may overwrite these variables, so each case starts again from the same non-zero
        // values.
        u32 = 7, i32 = 7, r32 = 7, r64 = 7, time = TIME{7, 7, 0}, timex = Timex(2015, 3, 7, 12, 0, 0, 0);
        EXPECT_EQ(c.call(m_safe), c.expected);
        EXPECT_EQ(TakeLine(), c.text);
    }

    // The table covered a null target; here the target is valid and the source is null, with the
    // same result and text.
    ReleaseHeldHVALUE value = NewValue();
    EXPECT_EQ(m_safe.SafeHVCloneFrom(value.Get(), 0), E_POINTER);
    EXPECT_EQ(TakeLine(), "[HVALUE] SafeHVCloneFrom failed, HVALUE is NULL\r\n");
    // This one returns a handle instead of an HRESULT, so 0 is its sign of failure.
    EXPECT_EQ(m_safe.SafeHVCloneOf(0), HVALUE{0});
    EXPECT_EQ(TakeLine(), "[HVALUE] SafeHVCloneOf failed, HVALUE is NULL\r\n");
    // Nothing is returned here: the log line is the only trace of the null handle.
    m_safe.SafeHVRelease(0);
    EXPECT_EQ(TakeLine(), "[HVALUE] hvRelease failed, HVALUE is NULL\r\n");
}

TEST_F(CSafeHVALUETest, NullHandleClearsTheOutputs)
{
    // Starts at 7, so the 0 below can only have been written by the failing call.
    std::uint32_t u32 = 7;
    EXPECT_EQ(m_safe.SafeHVGetU32(0, u32), E_POINTER);
    EXPECT_EQ(u32, 0u);
    TIME time{5, 5, 0};
    EXPECT_EQ(m_safe.SafeHVGetTimeStamp(0, time), E_POINTER);
    EXPECT_EQ(time.seconds, 0u);
    EXPECT_EQ(time.milliseconds, 0u);
    TIMEX timex;
    // Fills every octet, so that one the call leaves untouched makes the memcmp below fail.
    std::memset(&timex, 0xAB, sizeof timex);
    EXPECT_EQ(m_safe.SafeHVGetTimeStampX(0, timex), E_POINTER);
    const TIMEX zero{};
    EXPECT_EQ(std::memcmp(&timex, &zero, sizeof(TIMEX)), 0);  // all twelve octets
}

TEST_F(CSafeHVALUETest, UnreadableValueLogsTheValueText)
{
    ReleaseHeldHVALUE text = NewValue();
    ASSERT_TRUE(hvSetSTR(text.Get(), "abc"));
    // Taken from FormatValue and not spelled out, so the test fixes only the wording around the
    // value and follows the formatter for the rest.
    const std::string shown = FormatValue(text.Get()).c_str();

    std::uint32_t u32 = 9;
    // "abc" does not read as a number. The result is E_INVALIDARG, unlike the E_POINTER of a null
    // handle, but the output is cleared in the same way.
    EXPECT_EQ(m_safe.SafeHVGetU32(text.Get(), u32), E_INVALIDARG);
    EXPECT_EQ(u32, 0u);
    EXPECT_EQ(TakeLine(), "[HVALUE] hvGetU32(" + shown + ") failed\r\n");

    std::int32_t i32 = 9;
    EXPECT_EQ(m_safe.SafeHVGetI32(text.Get(), i32), E_INVALIDARG);
    EXPECT_EQ(i32, 0);
    EXPECT_EQ(TakeLine(), "[HVALUE] hvGetI32(" + shown + ") failed\r\n");

    float r32 = 9;
    EXPECT_EQ(m_safe.SafeHVGetR32(text.Get(), r32), E_INVALIDARG);
    EXPECT_EQ(TakeLine(), "[HVALUE] hvGetR32(" + shown + ") failed\r\n");

    double r64 = 9;
    EXPECT_EQ(m_safe.SafeHVGetR64(text.Get(), r64), E_INVALIDARG);
    EXPECT_EQ(TakeLine(), "[HVALUE] hvGetR64(" + shown + ") failed\r\n");

    TIME time{};
    EXPECT_EQ(m_safe.SafeHVGetTIME(text.Get(), time), E_INVALIDARG);
    EXPECT_EQ(TakeLine(), "[HVALUE] hvGetTIME(" + shown + ") failed\r\n");

    TIMEX timex{};
    // The broken-down read differs from its neighbours: it answers E_FAIL, and the line names
    // hvGetTIME.
    EXPECT_EQ(m_safe.hvGetTIMEX(text.Get(), timex), E_FAIL);
    EXPECT_EQ(TakeLine(), "[HVALUE] hvGetTIME(" + shown + ") failed\r\n");
}

TEST_F(CSafeHVALUETest, ReadableValuesSucceedWithoutLogging)
{
    ReleaseHeldHVALUE value = NewValue();
    ASSERT_TRUE(hvSetU32(value.Get(), 1234));
    std::uint32_t u32 = 0;
    double r64 = 0;
    EXPECT_EQ(m_safe.SafeHVGetU32(value.Get(), u32), S_OK);
    EXPECT_EQ(u32, 1234u);
    // The value was stored as an unsigned integer; reading it as a double converts it and does not
    // count as a failure.
    EXPECT_EQ(m_safe.SafeHVGetR64(value.Get(), r64), S_OK);
    EXPECT_EQ(r64, 1234.0);

    ASSERT_TRUE(hvSetTIME(value.Get(), TIME{1425729600, 125, 0}));  // 2015-03-07 12:00:00.125 UTC
    TIMEX timex{};
    EXPECT_EQ(m_safe.hvGetTIMEX(value.Get(), timex), S_OK);
    // The braces refuse a narrowing conversion, so each field reaches the comparison with its
    // value unchanged.
    EXPECT_EQ(unsigned{timex.year}, 2015u);
    EXPECT_EQ(unsigned{timex.month}, 3u);
    EXPECT_EQ(unsigned{timex.day}, 7u);
    EXPECT_EQ(unsigned{timex.hour}, 12u);
    EXPECT_EQ(unsigned{timex.millisecond}, 125u);
    EXPECT_EQ(TakeLine(), "");
}

TEST_F(CSafeHVALUETest, TimeStampIsRoundedToTheNearestMillisecond)
{
    struct SCase {
        double stamp;
        std::uint32_t seconds;
        std::uint16_t milliseconds;
    };
    // Worked in milliseconds: 12.9996 s is 12999.6, which rounds to 13000 and carries into 13 s
    // and 0 ms, while 12.9994 s is 12999.4 and stays at 12 s and 999 ms. The half in 12.0005 goes
    // up. The last case uses the highest second that 32 bits hold and just fits, because it rounds
    // down.
    const SCase cases[] = {
        {12.9996, 13, 0},
        {12.9994, 12, 999},
        {12.0, 12, 0},
        {12.0004, 12, 0},
        {12.0005, 12, 1},
        {0.0, 0, 0},
        {1425729600.125, 1425729600, 125},
        {4294967295.9994, 4294967295u, 999},
    };
    ReleaseHeldHVALUE value = NewValue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        ASSERT_TRUE(hvSetTimeStampR64(value.Get(), c.stamp));
        TIME time{};
        EXPECT_EQ(m_safe.SafeHVGetTimeStamp(value.Get(), time), S_OK);
        EXPECT_EQ(time.seconds, c.seconds);
        EXPECT_EQ(time.milliseconds, c.milliseconds);
    }
    EXPECT_EQ(TakeLine(), "");
}

TEST_F(CSafeHVALUETest, TimeStampBeyondTheTimeRangeIsNotTruncated)
{
    // Rounded up this is 2^32 s: no TIME holds it.
    ReleaseHeldHVALUE value = NewValue();
    ASSERT_TRUE(hvSetTimeStampR64(value.Get(), 4294967295.9996));
    TIME time{5, 5, 0};
    // Cut to 32 bits, 2^32 would become 0 s, which looks like a real time. The outputs are 0 here
    // as well, so only E_FAIL tells a caller that there is no time.
    EXPECT_EQ(m_safe.SafeHVGetTimeStamp(value.Get(), time), E_FAIL);
    EXPECT_EQ(time.seconds, 0u);
    EXPECT_EQ(time.milliseconds, 0u);
    TIMEX timex{};
    EXPECT_EQ(m_safe.SafeHVGetTimeStampX(value.Get(), timex), E_FAIL);
}

TEST_F(CSafeHVALUETest, CheckTimeStampReplacesAnInvalidOne)
{
    // The brackets show 0.0 although the stamps tried below are 4294967295.9996, in step with the
    // zeroed TIME that a failed read leaves.
    constexpr char kReplacing[] =
        "[HVALUE] Invalid timestamp detected(0.0), replacing with current system time.\r\n";
    constexpr char kNotReplaced[] = "[HVALUE] Failed to replace timestamp with current system time.\r\n";
    struct SCase {
        const char* what;
        double stamp;
        double now;  // the library's current time; -1 has no TIME, so the replacement fails
        HRESULT expected;
        double stampAfter;
        std::vector<std::string> lines;
    };
    // The result speaks of the stamp that was found, not of the repair: the second case answers
    // E_FAIL even though the current time was stored. In the third the replacement fails too, and
    // the old stamp stays in the value.
    const SCase cases[] = {
        {"valid", 1000.25, 1425729600.5, S_OK, 1000.25, {}},
        // Rounded up this is 2^32 s, which no TIME holds.
        {"beyond the range", 4294967295.9996, 1425729600.5, E_FAIL, 1425729600.5, {kReplacing}},
        {"no current time", 4294967295.9996, -1.0, E_FAIL, 4294967295.9996, {kReplacing, kNotReplaced}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hvSetNowForTesting(c.now);
        ReleaseHeldHVALUE value = NewValue();
        ASSERT_TRUE(hvSetTimeStampR64(value.Get(), c.stamp));
        // This loop reads Lines directly, since TakeLine would turn the two lines of the last case
        // into "<many>". The log is therefore emptied by hand for each round.
        m_logger->Clear();
        EXPECT_EQ(m_safe.CheckTimeStamp(value.Get()), c.expected);
        // Read from the library itself: SafeHVGetTimeStamp would refuse the stamp left by the
        // third case and give zeros.
        EXPECT_DOUBLE_EQ(hvGetTimeStamp(value.Get()), c.stampAfter);
        std::vector<std::string> lines;
        for (const auto& line : m_logger->Lines()) {
            EXPECT_EQ(line.category, ELogCategory::Driver);
            lines.push_back(line.text);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(CSafeHVALUETest, TimeStampAsBrokenDownTime)
{
    ReleaseHeldHVALUE value = NewValue();
    ASSERT_TRUE(hvSetTimeStampR64(value.Get(), 1425729600.9996));  // rounds to 12:00:01.000
    TIMEX timex{};
    EXPECT_EQ(m_safe.SafeHVGetTimeStampX(value.Get(), timex), S_OK);
    EXPECT_EQ(unsigned{timex.hour}, 12u);
    EXPECT_EQ(unsigned{timex.minute}, 0u);
    // The 999.6 ms round to 1000 and must carry into this field. Rounding the milliseconds alone
    // would leave the second at 0.
    EXPECT_EQ(unsigned{timex.second}, 1u);
    EXPECT_EQ(unsigned{timex.millisecond}, 0u);
    EXPECT_EQ(TakeLine(), "");
}

TEST_F(CSafeHVALUETest, SetFailuresLogTheirArguments)
{
    ReleaseHeldHVALUE value = NewValue();
    // 1000 is the first millisecond count out of range, as a full second belongs in the seconds.
    // The log joins the two numbers with a dot, so "5.1000" means 5 s and 1000 ms, not 5.1 s.
    EXPECT_EQ(m_safe.SafeHVSetTIME(value.Get(), TIME{5, 1000, 0}), E_FAIL);
    EXPECT_EQ(TakeLine(), "[HVALUE] hvSetTIME(5.1000) failed\r\n");

    EXPECT_EQ(m_safe.SafeHVSetTimeStamp(value.Get(), TIME{12, 1500, 0}), E_FAIL);
    EXPECT_EQ(TakeLine(), "[HVALUE] hvSetTimeStamp(12.1500) failed\r\n");

    const TIMEX february31 = Timex(2015, 2, 31, 10, 5, 9, 7);
    // The line names hvXToTime, the conversion, because February 31 fails there before there is a
    // time to store. The time stamp setter below logs its own name for the same date.
    EXPECT_EQ(m_safe.hvSetTIMEX(value.Get(), february31), E_FAIL);
    EXPECT_EQ(TakeLine(), "[HVALUE] hvXToTime(31/02/2015 10:05:09.007) failed\r\n");

    EXPECT_EQ(m_safe.SafeHVSetTimeStampX(value.Get(), february31), E_FAIL);
    EXPECT_EQ(TakeLine(), "[HVALUE] hvSetTimeStampX(31/02/2015 10:05:09.007) failed\r\n");

    // A valid date, yet the answer is E_FAIL: the call reports an error and does not test the
    // date. The text shows the layout, with the day unpadded (1) and the month and clock fields
    // padded with zeros.
    EXPECT_EQ(m_safe.LogXToTimeError(Timex(2024, 12, 1, 0, 0, 0, 0)), E_FAIL);
    EXPECT_EQ(TakeLine(), "[HVALUE] hvXToTime(1/12/2024 00:00:00.000) failed\r\n");
}

TEST_F(CSafeHVALUETest, SetsSucceed)
{
    ReleaseHeldHVALUE value = NewValue();
    EXPECT_EQ(m_safe.hvSetTIMEX(value.Get(), Timex(2015, 3, 7, 12, 0, 0, 250)), S_OK);
    TIME time{};
    // Read back with the plain library call, so a mistake in the wrapper's getter cannot hide one
    // in its setter.
    ASSERT_TRUE(hvGetTIME(value.Get(), &time));
    EXPECT_EQ(time.seconds, 1425729600u);
    EXPECT_EQ(time.milliseconds, 250u);

    EXPECT_EQ(m_safe.SafeHVSetTimeStampX(value.Get(), Timex(2015, 3, 7, 12, 0, 1, 0)), S_OK);
    EXPECT_DOUBLE_EQ(hvGetTimeStamp(value.Get()), 1425729601.0);
    EXPECT_EQ(m_safe.SafeHVSetTimeStamp(value.Get(), TIME{100, 5, 0}), S_OK);
    // 100 s and 5 ms give 100.005, which has no exact binary form, hence a comparison that allows
    // for a few units of rounding.
    EXPECT_DOUBLE_EQ(hvGetTimeStamp(value.Get()), 100.005);
    EXPECT_EQ(TakeLine(), "");
}

TEST_F(CSafeHVALUETest, ArrayElementTimes)
{
    ReleaseHeldHVALUE array = NewValue();
    ASSERT_TRUE(hvSetArray(array.Get(), MORVEL_TYPE_ARRAY_TIME, 2));
    ASSERT_TRUE(hvSetAtTIME(array.Get(), 1, TIME{1425729600, 5, 0}));
    TIMEX timex{};
    // Index 1 is the last of the two elements; counting starts at 0.
    EXPECT_EQ(m_safe.SafeHVGetAtTIMEX(array.Get(), 1, timex), S_OK);
    EXPECT_EQ(unsigned{timex.year}, 2015u);
    EXPECT_EQ(unsigned{timex.millisecond}, 5u);

    // Past the end of the array. The log gives the index instead of a value text, and timex, still
    // holding 2015 from the read above, must be cleared.
    EXPECT_EQ(m_safe.SafeHVGetAtTIMEX(array.Get(), 5, timex), E_INVALIDARG);
    EXPECT_EQ(unsigned{timex.year}, 0u);
    EXPECT_EQ(TakeLine(), "[HVALUE] hvGetAtTIME(5) failed\r\n");
}

TEST_F(CSafeHVALUETest, CloneCarriesTheTimeStamp)
{
    ReleaseHeldHVALUE source = NewValue();
    ASSERT_TRUE(hvSetI32(source.Get(), -5));
    ASSERT_TRUE(hvSetTimeStampR64(source.Get(), 777.125));

    ReleaseHeldHVALUE clone(m_safe.SafeHVCloneOf(source.Get()));
    ASSERT_TRUE(clone);
    // A different handle shows that a copy was made and not just another reference to the source.
    EXPECT_NE(clone.Get(), source.Get());
    EXPECT_DOUBLE_EQ(hvGetTimeStamp(clone.Get()), 777.125);
    std::int32_t number = 0;
    ASSERT_TRUE(hvGetI32(clone.Get(), &number));
    EXPECT_EQ(number, -5);

    ReleaseHeldHVALUE target = NewValue();
    // The target comes first and the source second. The target keeps its handle and takes over
    // both the number and the time stamp.
    EXPECT_EQ(m_safe.SafeHVCloneFrom(target.Get(), source.Get()), S_OK);
    EXPECT_DOUBLE_EQ(hvGetTimeStamp(target.Get()), 777.125);
    ASSERT_TRUE(hvGetI32(target.Get(), &number));
    EXPECT_EQ(number, -5);
    EXPECT_EQ(TakeLine(), "");
}

TEST_F(CSafeHVALUETest, ReleaseGivesUpTheReference)
{
    // A bare handle, because the test gives up both references itself; an owning holder would
    // release once too often.
    const HVALUE value = hvCreate();
    ASSERT_TRUE(hvAddRef(value));
    ASSERT_EQ(hvGetRefCount(value), 2u);
    m_safe.SafeHVRelease(value);
    EXPECT_EQ(hvGetRefCount(value), 1u);
    m_safe.SafeHVRelease(value);
    // The second release ends the value, and the library answers 0 for its handle.
    EXPECT_EQ(hvGetRefCount(value), 0u);
    EXPECT_EQ(TakeLine(), "");
}

TEST_F(CSafeHVALUETest, LogAndDumpForwardToTheLoggerWithTheReservedWord)
{
    m_safe.Log(ELogCategory::Tag, "x=%d", 5);
    m_safe.Log(ELogCategory::Tag, nullptr);  // writes nothing
    const std::uint8_t octets[] = {0x10, 0x49, 0x01};
    m_safe.DumpTraffic(ELogCategory::IoTx, octets, 3);
    const auto lines = m_logger->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].category, ELogCategory::Tag);
    EXPECT_EQ(lines[0].text, "x=5");
    EXPECT_EQ(lines[1].category, ELogCategory::IoTx);
    EXPECT_EQ(lines[1].text, "<dump 3>");
    // Neither call passes a reserved word: the wrapper supplies 14 itself, for text and dumps
    // alike.
    EXPECT_EQ(m_logger->ReservedWords(), (std::vector<std::uint32_t>{14, 14}));
}

TEST_F(CSafeHVALUETest, ObjectWithoutGlobalsLogsNothingAndDoesNotThrow)
{
    const CSafeHVALUE orphan(static_cast<CIOGlobals*>(nullptr));
    EXPECT_EQ(orphan.GetGlobals(), nullptr);
    std::uint32_t u32 = 7;
    // Without globals there is nowhere to log, but the result and the cleared output are the same
    // as with them.
    EXPECT_EQ(orphan.SafeHVGetU32(0, u32), E_POINTER);
    EXPECT_EQ(u32, 0u);
    orphan.Log(ELogCategory::Driver, "x=%d", 5);
    const std::uint8_t octet = 1;
    orphan.DumpTraffic(ELogCategory::IoRx, &octet, 1);
    // The fixture's logger was never given to this object, so a line here would mean that it
    // reached a logger by some other way.
    EXPECT_TRUE(m_logger->Lines().empty());
}

// Has a suite name of its own because googletest does not allow TEST and TEST_F in one suite.
TEST(CSafeHVALUEGlobalsTest, LastObjectDeletesTheGlobalsAndTheirLogger)
{
    auto logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
    CIOGlobals* globals = nullptr;
    ASSERT_EQ(CIOGlobals::Create(nullptr, &globals, logger.Get()), S_OK);
    // One reference is the test's, the other belongs to the globals. This count shows later
    // whether the globals are still alive.
    EXPECT_EQ(logger->GetRefCount(), 2u);
    {
        // On the heap, so that it can be deleted while the copy made from it lives on.
        auto* first = new CSafeHVALUE(globals);
        globals->Release();  // the creator's reference; the object holds the globals now
        EXPECT_EQ(globals->GetRefCount(), 1u);
        // Copying shares the globals and adds a reference, taking the count from 1 to 2.
        CSafeHVALUE second(*first);
        EXPECT_EQ(second.GetGlobals(), globals);
        EXPECT_EQ(globals->GetRefCount(), 2u);
        delete first;
        // The globals are still held by the copy, so the logger keeps both references.
        EXPECT_EQ(logger->GetRefCount(), 2u);
    }
    // The second object was the last: the globals went, and with them their reference to the logger.
    EXPECT_EQ(logger->GetRefCount(), 1u);
}
