/*
 * Drives a probe station by hand and checks what it returns, logs and leaves in its queues; only
 * the start/stop test asks for the station's thread. Each test applies its settings first, then
 * makes the host, then builds the station on that host. Input enters as a channel state, queued
 * frames, raw ASDU octets or ready-made items, and results are read back as return values,
 * recorded calls and log lines. Host and logger belong to the fixture, so tests that loop over
 * different settings drop the station and then the host at the end of each row.
 */
#include "iec/CStation.h"

#include "iec/CIECBufferReader.h"
#include "iec/CIECFrame.h"
#include "iec/app/CData.h"
#include "iec/app/CDataQueue.h"
#include "kit/CBuffer.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/StationTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using CStationTest = CIECHostFixture;

// The base period handed to RunPass. Rows expect it back unchanged unless the pass has a reason to
// wait longer, so it must differ from the 5000 and 30000 used below.
constexpr std::uint32_t kBase = 100;

// One I/O-thread pass: the state before, what the pass should do.
struct SPassRow {
    // Shown by SCOPED_TRACE on failure, and also compared as text in the test body to pick two
    // rows for extra checks, so renaming a row can silently switch those checks off.
    const char* name;
    bool connected;       // the thread's state before the pass
    int up;               // the channel
    bool request;         // the disconnect-request word was set
    bool listen;          // listen mode
    bool active;          // ACTIVE before
    bool due;             // ACTIVATENOW before
    bool activateResult;  // what Activate answers
    // Expected:
    bool connectedAfter;
    const char* line;     // a log line the pass writes, or ""
    bool activateCalled;
    // The value RunPass returns: the base period, 5000 in listen mode, or 30000 after Activate has
    // answered false.
    std::uint32_t wait;
    // ACTIVE is still expected after the disconnect edge in the request row, so the edge by itself
    // does not clear it.
    bool activeAfter;
};

// Each row changes little from its neighbours to show which input wins. Listen mode beats a due
// activation: ACTIVATENOW is set, yet Activate is not called and the wait is 5000. A request that
// is pending while the thread is unconnected does not stop the connect edge, but the same request
// on a connected thread causes the disconnect edge although the channel is up.
const SPassRow kPassRows[] = {
    {"down, stays down", false, 0, false, false, false, false, true, false, "", false, kBase, false},
    {"connect edge", false, 1, false, false, false, false, true, true, "RUNTHREAD: Connected", false, kBase, false},
    {"connect edge with a request", false, 1, true, false, false, false, true, true, "RUNTHREAD: Connected", false,
     kBase, false},
    {"listen mode waits", true, 1, false, true, false, true, true, true, "", false, 5000, false},
    {"active polls", true, 1, false, false, true, false, true, true, "", false, kBase, true},
    {"due activates", true, 1, false, false, false, true, true, true, "", true, kBase, true},
    {"failed activation waits", true, 1, false, false, false, true, false, true, "", true, 30000, false},
    {"not due, idle", true, 1, false, false, false, false, true, true, "", false, kBase, false},
    {"request runs the disconnect edge", true, 1, true, false, true, false, true, false, "RUNTHREAD: Disconnected",
     false, kBase, true},
    {"down runs the disconnect edge", true, 0, false, false, false, true, true, false, "RUNTHREAD: Disconnected",
     false, kBase, false},
};

TEST_F(CStationTest, OnePassOfTheIoThreadAsATable)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    for (const SPassRow& row : kPassRows) {
        SCOPED_TRACE(row.name);
        // Listen mode belongs to the host, which the rows share, so it is written for each row and
        // not only for the one that needs it.
        host->SetListenMode(row.listen);
        // A new station per row, so flags, requests and recorded calls cannot carry over from the
        // row before.
        TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
        station->SetChannelUp(row.up);
        station->SetActivateResult(row.activateResult);
        {
            // The flags are set through the lock guard, and the inner block ends it before
            // RunPass, so the pass does not run while the test holds the lock.
            CActivationControl::CLockControl guard(station->GetActivation());
            if (row.active) guard.Set(EActivationFlags::Active);
            if (row.due) guard.Set(EActivationFlags::ActivateNow);
        }
        if (row.request) station->RequestDisconnect();
        // Drops what the setup logged, so the RUNTHREAD count below covers this one pass only.
        m_logger->Clear();
        // RunPass takes the state by reference and updates it on an edge; the row is const, so it
        // works on a copy.
        bool connected = row.connected;
        const std::uint32_t wait = station->RunPass(connected, kBase);
        EXPECT_EQ(connected, row.connectedAfter);
        EXPECT_EQ(wait, row.wait);
        if (*row.line) {
            EXPECT_TRUE(LogHas(row.line)) << m_logger->Text();
        }
        // Exactly one line on an edge and none otherwise: a pass never runs both edges, even when
        // a request is waiting at the connect edge.
        EXPECT_EQ(LogCount("RUNTHREAD"), *row.line ? 1u : 0u) << m_logger->Text();
        const std::vector<std::string> calls = station->Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Activate"), row.activateCalled ? 1 : 0);
        EXPECT_EQ(station->GetActivation().Has(EActivationFlags::Active), row.activeAfter);
        EXPECT_EQ(station->TakeDisconnectRequest(), 0u) << "every pass takes the request word";
        // The connect edge only marks the activation as due. Activate itself is not called in this
        // pass (activateCalled is false in the row), so it is left to a later one.
        if (std::string(row.name) == "connect edge") {
            EXPECT_TRUE(station->GetActivation().Has(EActivationFlags::ActivateNow));
            EXPECT_TRUE(LogHas("Station 5: [alwaysactive,active,linkActive,*ACTIVATENOW]"));
        }
        if (std::string(row.name) == "failed activation waits") {
            EXPECT_FALSE(station->GetActivation().TakeActivateNow()) << "the reactivation timer runs, not expired";
        }
    }
    // Puts the shared host back to normal mode after the last row.
    host->SetListenMode(false);
}

TEST_F(CStationTest, BasePeriodIsAtLeastTenMilliseconds)
{
    // Pairs of configured poll time and expected period: 0 and 5 are raised to 10, while 100 is
    // above the floor and stays as it is.
    const std::uint32_t rows[][2] = {{0, 10}, {5, 10}, {100, 100}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        Configure({{"IEC.SlavePollTime", row[0]}});
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        // The station is a temporary that is gone at the end of this statement, before the host is
        // dropped below.
        EXPECT_EQ(MakeProbeStation(*host, 1)->ReadBasePeriod(), row[1]);
        // Lets the next row make a host under its own poll time.
        m_host.Reset();
    }
}

TEST_F(CStationTest, TheReceiveQueueDropsTheOldestBeyondItsCapAndThePassLogsTheCountOnce)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    // With the channel down and connected false, the passes cross no edge, so only the queue
    // report is under test.
    station->SetChannelUp(0);
    CBuffer frame;
    // A fixed-length frame for station 5: start 10, control 49, address 05, checksum 49 + 05 = 4E,
    // end 16. The length of 5 leaves out the literal's closing null.
    ASSERT_EQ(frame.AppendBytes("\x10\x49\x05\x4E\x16", 5), S_OK);
    // Three frames more than the cap, which gives the dropped count of 3 checked below. Queueing
    // still answers S_OK when it has to drop an old frame.
    for (std::size_t i = 0; i < CStation::kMaxReceivedFrames + 3; ++i) {
        // The qualified name calls CStation's own version, whatever the probe class may override.
        ASSERT_EQ(station->CStation::QueueReceivedFrame(frame), S_OK);
    }
    EXPECT_EQ(station->GetReceivedFrameCount(), CStation::kMaxReceivedFrames);
    EXPECT_EQ(station->GetReceivedFramesDropped(), 3u);
    bool connected = false;
    station->RunPass(connected, kBase);
    // The second pass must not repeat the message, which is why the count below is exactly 1 after
    // two passes.
    station->RunPass(connected, kBase);
    EXPECT_EQ(LogCount("Station 5: receive queue full, 3 oldest frames dropped"), 1u);
}

TEST_F(CStationTest, APassFlushesTheSendQueueAndTheConnectEdgeDiscardsIt)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    station->SetChannelUp(1);
    auto item = MakeItem(*station, 45, 11, 6);
    ASSERT_TRUE(hvSetU8(item->GetValue(), 1));
    // No pass has run yet, so the three frames pile up in the send queue. A return of true here
    // means accepted, not sent.
    ASSERT_TRUE(station->SendUserData(item.get(), -1));
    ASSERT_TRUE(station->SendUserData(item.get(), -1));
    ASSERT_TRUE(station->SendUserData(item.get(), -1));
    bool connected = false;
    // The channel is up while connected is false, so this pass is the connect edge and throws the
    // three waiting frames away.
    station->RunPass(connected, kBase);
    EXPECT_TRUE(LogHas("Discarded 3 unsent frames!"));
    // The connected flag is now true, so the next pass crosses no edge and flushes this frame
    // instead of discarding it.
    ASSERT_TRUE(station->SendUserData(item.get(), -1));
    station->RunPass(connected, kBase);
    EXPECT_EQ(station->GetUnsentFrameCount(), 0u) << "sent (and failed: the host is offline), not kept";
}

// --- ParseASDU ---

struct SParseRow {
    const char* name;
    // Width of an object address in octets. It sets how many octets each address takes and the
    // largest address a sequence may reach.
    std::uint32_t ioaOctets;
    std::vector<std::uint8_t> asdu;
    // What ParseASDU returns. False does not imply an empty queue: see the short object row.
    bool ok;
    // Addresses of the items left in the queue, in order, including those parsed before a failure.
    std::vector<std::uint32_t> ioas;
    const char* line;
};

// Addresses are little endian, so 2C 01 is 300. In VSQ 83 the top bit marks a sequence and the
// rest is a count of 3, so a start of 64 gives 100, 101 and 102. The short object row fails at the
// second object but keeps the first, 100. With one address octet, three objects from FD end at 255
// and pass; from FE they would need 256, so the whole sequence is refused before an item is
// queued.
TEST_F(CStationTest, ParseASDUReadsTheStructureOfTheStandard)
{
    // M_SP_NA_1 (1): type, VSQ (SQ bit 7, count), COT, common address (1 octet), then per object
    // its IOA (SQ = 0, or the first of a sequence) and the SIQ octet.
    const SParseRow rows[] = {
        {"SQ 0, two objects", 2, {0x01, 0x02, 0x03, 0x05, 0x64, 0x00, 0x01, 0x2C, 0x01, 0x00}, true, {100, 300}, ""},
        {"SQ 1, three objects from 100", 2, {0x01, 0x83, 0x03, 0x05, 0x64, 0x00, 0x01, 0x00, 0x01}, true,
         {100, 101, 102}, ""},
        {"common address mismatch", 2, {0x01, 0x01, 0x03, 0x06, 0x64, 0x00, 0x01}, false, {},
         "ASDU Common Address mismatch (expected 5, received 6)"},
        {"short header", 2, {0x01, 0x01}, false, {}, "ASDU dropped, short data unit identifier"},
        {"short object", 2, {0x01, 0x02, 0x03, 0x05, 0x64, 0x00, 0x01, 0x65}, false, {100}, ""},
        {"sequence reaching the top, 1 octet", 1, {0x01, 0x83, 0x03, 0x05, 0xFD, 0x01, 0x00, 0x01}, true,
         {253, 254, 255}, ""},
        {"sequence past the top, 1 octet", 1, {0x01, 0x83, 0x03, 0x05, 0xFE, 0x01, 0x00, 0x01}, false, {},
         "passes the largest address 255"},
        {"sequence past the top, 2 octets", 2, {0x01, 0x83, 0x03, 0x05, 0xFE, 0xFF, 0x01, 0x00, 0x01}, false, {},
         "passes the largest address 65535"},
        {"sequence past the top, 3 octets", 3, {0x01, 0x82, 0x03, 0x05, 0xFF, 0xFF, 0xFF, 0x01, 0x00}, false, {},
         "passes the largest address 16777215"},
    };
    for (const SParseRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The address width varies per row; common address and cause stay at one octet each, which
        // is what the octet lists above are laid out for.
        Configure({{"IEC.Octets.INFOOBJ", row.ioaOctets}, {"IEC.Octets.CommonAddress", 1}, {"IEC.Octets.COT", 1}});
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        // Address 5 matches the fourth octet of the rows, except in the mismatch row, which
        // carries 6.
        TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
        m_logger->Clear();
        CIECBufferReader reader(row.asdu.data(), static_cast<std::uint32_t>(row.asdu.size()), 3);
        CDataQueue items;
        EXPECT_EQ(station->ParseASDU(reader, items), row.ok);
        std::vector<std::uint32_t> ioas;
        // RemoveHead hands the item over to the caller, so each one is deleted here; null ends the
        // loop.
        while (CData* item = items.RemoveHead()) {
            ioas.push_back(item->GetIOA());
            delete item;
        }
        EXPECT_EQ(ioas, row.ioas);
        if (*row.line) {
            EXPECT_TRUE(LogHas(row.line)) << m_logger->Text();
        }
        // The station was built on the host, so it is let go before the host.
        station.Reset();
        m_host.Reset();
    }
}

TEST_F(CStationTest, ParseASDUGivesAddresslessTypesIoaZero)
{
    // 102: P_MP_NA_2 (71) carries no object address: type, VSQ, COT, common address (1 octet),
    // record address, then the product information: its date, manufacturer code and a 4-octet product code.
    Configure({{"IEC.Protocol", 102}, {"IEC.Octets.CommonAddress", 1}, {"IEC.Octets.COT", 1}});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    // The first octet, 47 hex, is type 71, and the fourth is common address 5, matching the
    // station. After the record address come six octets: one for the date, one for the
    // manufacturer code and four for the product code.
    const std::vector<std::uint8_t> asdu = {0x47, 0x01, 0x05, 0x05, 0x00, 0x62, 0x09, 0x01, 0x00, 0x00, 0x00};
    CIECBufferReader reader(asdu.data(), static_cast<std::uint32_t>(asdu.size()));
    CDataQueue items;
    ASSERT_TRUE(station->ParseASDU(reader, items)) << m_logger->Text();
    ASSERT_EQ(items.GetCount(), 1u);
    EXPECT_EQ(items.GetHead()->GetIOA(), 0u);
    EXPECT_EQ(items.GetHead()->GetObjectType(), 71u);
}

// --- Offering ---

TEST_F(CStationTest, OfferingWalksThePrimitivesNewestFirstUntilOneTakesIt)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    struct SRow {
        const char* name;
        // What each primitive answers when offered the request. kNotMine passes it on to the next
        // older one; 0 or another positive value takes it; a negative value ends the walk and
        // makes the result false.
        std::vector<HRESULT> answers; // oldest primitive first
        bool result;
        std::vector<std::string> calls;
    };
    const SRow rows[] = {
        {"1 then 0", {0, CTagPrimitive::kNotMine}, true, {"P1 Read", "P0 Read"}},
        {"0 stops the walk", {CTagPrimitive::kNotMine, 0}, true, {"P1 Read"}},
        {"positive", {5}, true, {"P0 Read"}},
        {"negative stops and fails", {0, E_FAIL}, false, {"P1 Read"}},
        {"nobody takes it", {CTagPrimitive::kNotMine, CTagPrimitive::kNotMine}, false, {"P1 Read", "P0 Read"}},
        {"empty", {}, false, {}},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
        SOfferLog log;
        std::vector<std::unique_ptr<CRecordingPrimitive>> primitives;
        for (std::size_t i = 0; i < row.answers.size(); ++i) {
            // Constructing a primitive on the station adds it to the station's list, so P1, built
            // after P0, is asked first.
            primitives.push_back(
                std::make_unique<CRecordingPrimitive>(*station, "P" + std::to_string(i), log, row.answers[i]));
        }
        CValueHolder value;
        // N2 = 2: neither of the station's own primitives takes it.
        SIORequest request = Request(EIOOperation::ReadValue, 5, 2);
        EXPECT_EQ(station->CStation::ReadTag(value, &request), row.result);
        // Take also empties the log, so the calls of the WriteTag below do not mix with these.
        EXPECT_EQ(log.Take(), row.calls);
        // Writing follows the same rule as reading, but only its result is compared.
        EXPECT_EQ(station->CStation::WriteTag(value, &request), row.result);
        // Destroying the primitives must take them off the list while the station lives on. Only
        // the station's own two, statistics and spontaneous data, may remain.
        primitives.clear();
        const std::vector<CTagPrimitive*> own = {&station->GetStationStats(), &station->GetSpontaneousData()};
        EXPECT_EQ(station->GetPrimitives(), own) << "each primitive left the list";
    }
}

TEST_F(CStationTest, AReceivedItemGoesToTheCommandThenThePrimitivesUntilOneConsumesIt)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    SOfferLog log;
    // The last argument is the answer to a received item: 0 lets it go on to the next primitive, 1
    // consumes it.
    CRecordingPrimitive first(*station, "A", log, CTagPrimitive::kNotMine, 0);
    CRecordingPrimitive second(*station, "B", log, CTagPrimitive::kNotMine, 1);
    CRecordingPrimitive third(*station, "C", log, CTagPrimitive::kNotMine, 0);
    auto item = MakeItem(*station, 1, 100);
    const std::uint64_t before = station->GetLastActivity();
    station->OfferReceivedItem(*item);
    // C is newest and declines, B consumes, so A is never asked. No command is started in this
    // test, so the primitives are the first to record the item.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"C Receive", "B Receive"}));
    // Greater or equal, because both readings can fall on the same clock tick.
    EXPECT_GE(station->GetLastActivity(), before);

    // Activation is a notice and not an offer: nobody can consume it, so it reaches A as well.
    station->OnActivated();
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"C Active", "B Active", "A Active"}));
}

TEST_F(CStationTest, StartAndStopReachEveryPrimitiveInListOrderAndStopIsIdempotent)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    SOfferLog log;
    CRecordingPrimitive first(*station, "A", log);
    CRecordingPrimitive second(*station, "B", log);
    ASSERT_TRUE(station->StartThread());
    EXPECT_TRUE(station->IsThreadRunning());
    station->StopThread();
    // The second stop must add no calls, so the log below holds one Stop per primitive.
    station->StopThread();
    EXPECT_FALSE(station->IsThreadRunning());
    // Both start and stop go newest first, so stopping is not the reverse of starting.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"B Start", "A Start", "B Stop", "A Stop"}));
    EXPECT_FALSE(station->StartThread()) << "a removed station starts no thread";
}

TEST_F(CStationTest, AutoResetEventIsTheResetStateOneMillisecondLaterWithLocalOverride)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    CValueHolder value;
    ASSERT_TRUE(hvSetU8(value, 1));
    // 999 ms is chosen so that adding one millisecond has to carry into the seconds.
    ASSERT_TRUE(hvSetTimeStamp(value, TIME{1000000000u, 999, 0}));
    // C1 is good quality (C0) with limit bits 01. The event must carry D9, which is good with
    // local override (D8) plus the same limit bits.
    ASSERT_TRUE(hvSetQuality(value, 0xC1));
    // The second argument is the reset state the new event takes; the value passed in is 1, so the
    // 0 read back shows it was replaced.
    HVALUE reset = station->MakeAutoResetEvent(value, 0);
    ASSERT_NE(reset, 0u);
    // A start value that is not a valid result, so a read that stores nothing cannot pass as 0.
    std::int32_t number = -1;
    EXPECT_TRUE(hvGetI32(reset, &number));
    EXPECT_EQ(number, 0);
    TIME stamp{};
    ASSERT_EQ(station->SafeHVGetTimeStamp(reset, stamp), S_OK);
    EXPECT_EQ(stamp.seconds, 1000000001u);
    EXPECT_EQ(stamp.milliseconds, 0u);
    EXPECT_EQ(hvGetQuality(reset), 0xD9) << "good, local override, limit bits kept";
    // The caller owns the returned handle and must release it.
    hvRelease(reset);
    // A null handle gives a null event and a log line, not an event made from nothing.
    EXPECT_EQ(station->MakeAutoResetEvent(0, 0), 0u);
    EXPECT_TRUE(LogHas("[HVALUE] SafeHVCloneOf failed, HVALUE is NULL"));
}

} // namespace

namespace {

// Collects the numbers of a list value in order, which makes it comparable with a plain vector. An
// empty list gives an empty vector.
std::vector<std::int32_t> ListNumbers(HVALUE list)
{
    std::vector<std::int32_t> numbers;
    HVPOSITION position{};
    // The position is carried from call to call, and a zero handle ends the walk. Each element
    // handle is released here once its number has been read.
    for (HVALUE item = hvGetListFirst(list, &position); item; item = hvGetListNext(list, &position)) {
        // Shows up in the result if an element cannot be read as a number, so such an element is
        // not skipped unseen.
        std::int32_t number = -99;
        hvGetI32(item, &number);
        numbers.push_back(number);
        hvRelease(item);
    }
    return numbers;
}

// The companion's value depends on how the point is expressed. A single point that is set (1) is
// followed by 0. A double point uses 2 for ON and 1 for OFF, so ON is followed by 1; with the
// boolean setting on, 1 means set and is followed by 0. A point already in its reset state gets no
// companion.
TEST_F(CStationTest, ReadPointEventsAddsAutoResetEventsForSetStates)
{
    struct SRow {
        const char* name;
        std::uint16_t type;
        std::int32_t value;
        std::uint32_t useBoolean;
        std::vector<std::int32_t> list;
    };
    const SRow rows[] = {
        {"SP set", 1, 1, 0, {1, 0}},
        {"SP reset gets no companion", 1, 0, 0, {0}},
        {"DP ON", 3, 2, 0, {2, 1}},
        {"DP OFF", 3, 1, 0, {1}},
        {"DP boolean set", 3, 1, 1, {1, 0}},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        Configure({{"IEC.UseBoolean.DIQ", row.useBoolean}});
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
        auto item = MakeItem(*station, row.type, 100);
        ASSERT_TRUE(hvSetI32(item->GetValue(), row.value));
        ASSERT_TRUE(hvSetTimeStamp(item->GetValue(), TIME{1000000000u, 999, 0}));
        // Offering the item is what stores the event that ReadPointEvents then finds under the
        // same type and address.
        station->OfferReceivedItem(*item);
        CValueHolder list;
        // The result is 1 whether the list holds one event or two, so it is a success flag and not
        // a count. The last argument, true, asks for the companion events.
        EXPECT_EQ(station->ReadPointEvents(row.type, 100, list, true), 1);
        EXPECT_EQ(ListNumbers(list), row.list);
        // Two entries mean that a companion was made, and only then is the log line expected.
        if (row.list.size() == 2) {
            EXPECT_TRUE(LogHas("Generated auto-reset event for point"));
        }
        station.Reset();
        m_host.Reset();
    }
}

TEST_F(CStationTest, ReadPointEventsWithoutEventsDependsOnActivityAndListenMode)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CProbeStation> station = MakeProbeStation(*host, 5);
    {
        // ACTIVE is set directly, without a pass or an activation, because the result for an empty
        // read depends on it.
        CActivationControl::CLockControl guard(station->GetActivation());
        guard.Set(EActivationFlags::Active);
    }
    CValueHolder list;
    EXPECT_EQ(station->ReadPointEvents(1, 100, list, false), 1) << "active: an empty list";
    EXPECT_TRUE(ListNumbers(list).empty());
    host->SetListenMode(true);
    // Gives the station a last receive time other than zero, so the 0.0 below can only come from
    // the read.
    station->SetLastReceiveTime(hvGetCurrentTimeStamp());
    // Called for its effect on the last receive time; its result is not checked.
    station->ReadPointEvents(1, 100, list, false);
    EXPECT_EQ(station->GetLastReceiveTime(), 0.0) << "listen mode with the link down forgets the last frame";
    host->SetListenMode(false);
}

} // namespace
