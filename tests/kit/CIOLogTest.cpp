/*
 * Checks, character by character, the log lines that one I/O call leaves behind, given its
 * request, value, result and duration. Each test builds a request and hands it to the fixture's
 * Trace, which lets a CIOLog object live for the length of a pretend call and returns what reached
 * the recording logger. Two clocks are held still: one gives values their printed time, the other
 * gives the call its duration. Both must be in place before a value or a trace is made, or the
 * expected texts would not match.
 */
#include "kit/CIOLog.h"

#include "kit/CIOGlobals.h"
#include "kit/ReleaseHeldHVALUE.h"
#include "kit/TComPtr.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/TestGlobals.h"
#include "tests/support/TestRequest.h"
#include "tests/support/ValueBuilders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Takes the operation as a plain number so that tests can also pass codes without a name, such as
// 7 and 12. n1 is signed: the -1 of special tags is printed as 65535.
SIORequest Request(std::uint16_t operation, std::int16_t n1, std::uint16_t n4)
{
    return MakeTestRequest(static_cast<EIOOperation>(operation), n1, 0, 0, n4, 1, 1, 0, kIORequestCurrentVersion);
}

// Values are made "now", frozen at a time whose text is "(10:00:00)" in any time zone's today.
class CIOLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TIMEX x{};
        x.year = 2015;
        x.month = 3;
        x.day = 7;
        x.hour = 10;
        TIME now{};
        ASSERT_TRUE(hvXToTime(&x, &now));
        // Has to come before a test makes its values, because the expected lines carry this time
        // as "(10:00:00)".
        hvSetNowForTesting(now.seconds);
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger());
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
    }
    // The frozen time is set through a free function and not held by the fixture, so it would
    // outlast the test without this reset.
    void TearDown() override { hvResetNowForTesting(); }

    // Runs one traced call: the trace is made, the call (body) runs, the clock moves by ms, the
    // trace ends. Returns the lines it logged.
    std::vector<std::string> Trace(SIORequest& request, HVALUE& value, HRESULT result, std::uint64_t ms = 0,
                                   const std::function<void()>& body = nullptr, bool secret = false)
    {
        // Drops the lines of earlier calls, so a test can trace repeatedly and compare each call
        // by itself.
        m_logger->Clear();
        // The trace gets the address of outcome, not its value. A line showing E_UNEXPECTED would
        // mean that the result was read too early.
        HRESULT outcome = E_UNEXPECTED;
        {
            TIOApi<CIOGlobals> owner(m_globals.Get());
            CIOLog trace(owner, request, &value, &outcome, secret);
            if (body) body();
            // Moves the clock while the trace is alive, so ms is the duration it measures: 12
            // gives "(0.012)".
            m_clock.AdvanceMs(ms);
            // Must be set before the closing brace, where the trace is destroyed and writes its
            // lines from the final result.
            outcome = result;
        }
        std::vector<std::string> texts;
        for (const auto& line : m_logger->Lines()) {
            EXPECT_EQ(line.category, ELogCategory::Tag);
            texts.push_back(line.text);
        }
        return texts;
    }

    platform::CManualClock m_clock;
    // Declared after m_clock, which it refers to: members are built in this order and destroyed in
    // reverse.
    platform::CScopedClock m_useClock{m_clock};
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
};

using Lines = std::vector<std::string>;

TEST_F(CIOLogTest, TheNineOutcomes)
{
    struct SCase {
        const char* name;
        std::uint16_t operation;
        // A function, so that each row makes its value only when it runs and releases it at the
        // end of its turn.
        std::function<HVALUE()> value;  // the drvIO value argument
        // Null and "" differ: null leaves the error-text value empty and no status is logged,
        // while "" is a text of length zero and is logged as ''.
        const char* status;             // error-text value of the request, or null
        HRESULT result;
        Lines expected;
    };
    // A list of one stays on the call's line, a list of three gets a line per element, and an
    // empty list logs nothing at all. kIECPointForced counts as success although it is not S_OK.
    const SCase cases[] = {
        {"read fails", 5, [] { return hvCreate(); }, nullptr, E_FAIL,
         {"<== (0.012) Tag(1.0.0.7).ReadValue = ERROR (hr=80004005)"}},
        {"write fails with a status", 6, [] { return U32(3); }, "no such point", kIECErrNoData,
         {"==> (0.012) Tag(1.0.0.7).WriteValue (10:00:00) 3 = ERROR (hr=8004EF05) (status = (10:00:00) 'no such "
          "point')"}},
        {"write fails without a status", 6, [] { return U32(3); }, nullptr, E_FAIL,
         {"==> (0.012) Tag(1.0.0.7).WriteValue (10:00:00) 3 = ERROR (hr=80004005)"}},
        {"read of a value", 5, [] { return U32(42); }, nullptr, S_OK, {"<== (0.012) Tag(1.0.0.7).ReadValue = (10:00:00) 42"}},
        {"read of a list of one", 5, [] { return List({U32(1)}); }, nullptr, S_OK,
         {"<== (0.012) Tag(1.0.0.7).ReadValue = list(1) (10:00:00) 1"}},
        {"read of a list of three", 5, [] { return List({U32(1), Text("two"), U32(3)}); }, nullptr, S_OK,
         {"<== (0.012) Tag(1.0.0.7).ReadValue = list(3)", "    - list[0] (10:00:00) 1",
          "    - list[1] (10:00:00) 'two'", "    - list[2] (10:00:00) 3"}},
        {"read of an empty list", 5, [] { return List({}); }, nullptr, S_OK, {}},
        {"write succeeds with a status", 6, [] { return U32(3); }, "", S_OK,
         {"==> (0.012) Tag(1.0.0.7).WriteValue (10:00:00) 3 = SUCCESS (status = (10:00:00) '')"}},
        {"write succeeds without a status", 6, [] { return U32(3); }, nullptr, kIECPointForced,
         {"==> (0.012) Tag(1.0.0.7).WriteValue (10:00:00) 3 = SUCCESS"}},
    };
    for (const SCase& row : cases) {
        SCOPED_TRACE(row.name);
        SIORequest request = Request(row.operation, 1, 7);
        ReleaseHeldHVALUE status(row.status ? Text(row.status) : hvCreate());
        // The request only borrows the handle; status owns it and lives until the row is done.
        request.m_errorText = status.Get();
        HVALUE value = row.value();
        ReleaseHeldHVALUE hold(value);
        EXPECT_EQ(Trace(request, value, row.result, 12), row.expected);
    }
}

TEST_F(CIOLogTest, BlockWriteAndUnknownOperation)
{
    SIORequest request = Request(26, 1, 3);
    request.m_blockSize = 10;
    request.m_elementIndex = 4;
    ReleaseHeldHVALUE held(U32(9));
    HVALUE value = held.Get();
    EXPECT_EQ(Trace(request, value, S_OK), (Lines{"==> (0.000) Tag(1.0.0.3[10].4).WriteBlockElement (10:00:00) 9 = SUCCESS"}));

    // Code 7 has the read and the write bit: the value is shown, and the line is a read's.
    request = Request(7, 1, 3);
    EXPECT_EQ(Trace(request, value, E_FAIL),
              (Lines{"<== (0.000) Tag(1.0.0.3).<unknown driver service(7,0007)> (10:00:00) 9 = ERROR (hr=80004005)"}));
    request = Request(12, 1, 3);
    // 12 is 8 + 4 and has neither the read bit nor the write bit, so the value is left out
    // although one is passed. The new request also puts the block size back to 1, shown as [1].
    EXPECT_EQ(Trace(request, value, S_OK), (Lines{"==> (0.000) Tag(1.0.0.3[1]).<unknown driver service(12,000C)> = SUCCESS"}));
}

TEST_F(CIOLogTest, CallTextThatFillsItsBufferEndsInDots)
{
    // "Tag('" item "').WriteValue" takes the item's length + 18 characters; the value's part " (10:00:00) 3"
    // 13 more. room is what the value's part finds of the 1,023 characters.
    ReleaseHeldHVALUE held(U32(3));
    HVALUE value = held.Get();
    // With room 14 the whole text has 1,022 characters and stays as it is. With 13 it has exactly
    // 1,023 and already counts as cut: 1,020 characters and the dots. With 0 the dots replace the
    // end of the call's own name, leaving ".WriteVa...".
    for (const std::size_t room : {0u, 1u, 2u, 3u, 12u, 13u, 14u}) {
        SCOPED_TRACE(room);
        const std::u16string item(CIOLog::kCallTextSize - 1 - 18 - room, u'i');
        SIORequest request = Request(6, 0, 0);
        request.m_itemText = item.c_str();
        const std::string whole = "Tag('" + std::string(item.size(), 'i') + "').WriteValue (10:00:00) 3";
        const std::string text = whole.size() < CIOLog::kCallTextSize - 1
                                     ? whole
                                     : whole.substr(0, CIOLog::kCallTextSize - 1 - 3) + "...";
        EXPECT_EQ(Trace(request, value, S_OK), (Lines{"==> (0.000) " + text + " = SUCCESS"}));
    }
}

TEST_F(CIOLogTest, SpecialTagReadsAreTracedOnlyWhenSlow)
{
    // N4 = 2, the channel state, read into the request's own value.
    SIORequest request = Request(5, -1, 2);
    ReleaseHeldHVALUE state(U32(2));
    request.m_value = state.Get();
    ReleaseHeldHVALUE argument(Text("not what the tag read"));
    HVALUE value = argument.Get();
    // The limit is 100 ms, inclusive: 99 logs nothing, 100 logs the line. The argument's text must
    // not appear, since this tag's value is in the request.
    EXPECT_EQ(Trace(request, value, S_OK, 99), Lines{});
    EXPECT_EQ(Trace(request, value, S_OK, 100), (Lines{"<== (0.100) Tag(65535.0.0.2).ReadValue = (10:00:00) 2"}));
    EXPECT_EQ(Trace(request, value, S_OK, 200), (Lines{"<== (0.200) Tag(65535.0.0.2).ReadValue = (10:00:00) 2"}));
    // Failures are traced whatever they took.
    EXPECT_EQ(Trace(request, value, E_FAIL, 1), (Lines{"<== (0.001) Tag(65535.0.0.2).ReadValue = ERROR (hr=80004005)"}));

    // Statistics (N4 = 1002) read into the value argument.
    request = Request(5, -1, 1002);
    ReleaseHeldHVALUE seconds(hvCreate());
    ASSERT_TRUE(hvSetR64(seconds.Get(), 3.5));
    value = seconds.Get();
    // Here the request has no value of its own, so 3.5 can only come from the argument.
    EXPECT_EQ(Trace(request, value, S_OK, 250), (Lines{"<== (0.250) Tag(65535.0.0.1002).ReadValue = (10:00:00) 3.5"}));
}

TEST_F(CIOLogTest, SpecialTagsTwoToFiveShowTheRequestValue)
{
    // A decoy: its text would show up in the line if the trace picked the argument where the
    // request's value is due.
    ReleaseHeldHVALUE argument(Text("unused argument"));
    HVALUE value = argument.Get();

    // N4 = 4 written with 1 in the request value.
    SIORequest online = Request(6, -1, 4);
    ReleaseHeldHVALUE one(U32(1));
    online.m_value = one.Get();
    // Logged at 0 ms, as the time limit holds back successful reads of special tags, not writes.
    EXPECT_EQ(Trace(online, value, S_OK), (Lines{"==> (0.000) Tag(65535.0.0.4).WriteValue (10:00:00) 1 = SUCCESS"}));

    // N4 = 5 addressed by its item text: validation fills in the numbers during the call.
    SIORequest named = Request(6, 0, 0);
    named.m_itemText = u"IO.Log.Enable";
    ReleaseHeldHVALUE enable(U32(0));
    named.m_value = enable.Get();
    // The body changes the numbers while the trace is alive. The line still shows the item text
    // alone, so the address was written down at the start, yet it shows the request's 0, so the
    // choice of value was made at the end, with N1 = -1 and N4 = 5.
    EXPECT_EQ(Trace(named, value, S_OK, 0, [&] {
                  named.m_n1 = -1;
                  named.m_n4 = 5;
              }),
              (Lines{"==> (0.000) Tag('IO.Log.Enable').WriteValue (10:00:00) 0 = SUCCESS"}));

    // A read of N4 = 5 that took long enough shows the setting the tag read.
    SIORequest read = Request(5, -1, 5);
    read.m_itemText = u"IO.Type";
    ReleaseHeldHVALUE type(Text("Serial"));
    read.m_value = type.Get();
    EXPECT_EQ(Trace(read, value, S_OK, 150), (Lines{"<== (0.150) Tag('IO.Type'65535.0.0.5).ReadValue = (10:00:00) 'Serial'"}));

    // N3 = 4 (a channel's tags) uses the value argument.
    SIORequest channel = Request(5, -1, 0);
    channel.m_n3 = 4;
    EXPECT_EQ(Trace(channel, value, S_OK, 150),
              (Lines{"<== (0.150) Tag(65535.0.4.0).ReadValue = (10:00:00) 'unused argument'"}));
}

TEST_F(CIOLogTest, SecretSettingIsHidden)
{
    ReleaseHeldHVALUE argument(U32(0));
    HVALUE value = argument.Get();
    ReleaseHeldHVALUE password(U32(4711));

    SIORequest write = Request(6, -1, 5);
    write.m_itemText = u"IEC.Ziv.Password";
    write.m_value = password.Get();
    // <hidden> stands in for the time as well as the value.
    EXPECT_EQ(Trace(write, value, S_OK),
              (Lines{"==> (0.000) Tag('IEC.Ziv.Password'65535.0.0.5).WriteValue <hidden> = SUCCESS"}));

    SIORequest read = Request(5, -1, 5);
    // Lower case on purpose: the secret setting is recognised whatever the case of its name.
    read.m_itemText = u"iec.ziv.password";
    read.m_value = password.Get();
    EXPECT_EQ(Trace(read, value, S_OK, 300),
              (Lines{"<== (0.300) Tag('iec.ziv.password'65535.0.0.5).ReadValue = <hidden>"}));

    // N4 = 3 sets several settings at once: the secret's value inside the array is hidden.
    SIORequest several = Request(6, -1, 3);
    ReleaseHeldHVALUE settings(hvCreate());
    // Names and values alternate in the array, so only the element after the secret's name is
    // hidden and '500' stays readable.
    ASSERT_TRUE(hvSetArray(settings.Get(), MORVEL_TYPE_ARRAY_STR, 4));
    ASSERT_TRUE(hvSetAtSTR(settings.Get(), 0, "IO.TimeoutMs") && hvSetAtSTR(settings.Get(), 1, "500") &&
                hvSetAtSTR(settings.Get(), 2, "IEC.Ziv.Password") && hvSetAtSTR(settings.Get(), 3, "4711"));
    several.m_value = settings.Get();
    EXPECT_EQ(Trace(several, value, S_OK),
              (Lines{"==> (0.000) Tag(65535.0.0.3).WriteValue (10:00:00) "
                     "array(4;STR) {'IO.TimeoutMs','500','IEC.Ziv.Password',<hidden>} = SUCCESS"}));

    // The protocol's property tag of the same setting.
    SIORequest property = Request(5, 0, 0);
    property.m_itemText = u"IEC.Ziv.Password";
    ReleaseHeldHVALUE read4711(U32(4711));
    value = read4711.Get();
    // N1 is 0, so this is no special tag: the value comes from the argument and the read is logged
    // at 0 ms. The item text alone marks it as secret.
    EXPECT_EQ(Trace(property, value, S_OK), (Lines{"<== (0.000) Tag('IEC.Ziv.Password').ReadValue = <hidden>"}));
}

TEST_F(CIOLogTest, SecretRequestIsHidden)
{
    // The factory tells the trace that a request's value is secret (the meter password's tag).
    ReleaseHeldHVALUE password(U32(4711));
    HVALUE value = password.Get();
    SIORequest write = Request(6, 1, 0);
    write.m_n2 = 1183;
    write.m_value = password.Get();
    EXPECT_EQ(Trace(write, value, S_OK, 0, nullptr, true),
              (Lines{"==> (0.000) Tag(1.1183.0.0).WriteValue <hidden> = SUCCESS"}));
    // The same request without the flag shows 4711: nothing in its numbers tells the trace to hide
    // the value, so the caller has to say so.
    EXPECT_EQ(Trace(write, value, S_OK), (Lines{"==> (0.000) Tag(1.1183.0.0).WriteValue (10:00:00) 4711 = SUCCESS"}));
}

} // namespace
