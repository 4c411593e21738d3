/*
 * Runs the general interrogation, the group tags and the stack of held values against a station
 * double that records requests and plays back answers. Make builds the station, the scheduler and
 * the interrogation object; Script then sets the causes returned to each request, while the stack
 * tests push answers in by hand. Outcomes are read from the result code, the log, the recorded
 * calls and the point store. The scheduled runs, the stop during a wait and the busy application
 * layer involve further threads, so those tests wait on events or poll with a limit.
 */
#include "iec/app/CTagGeneralInterrogationMaster.h"

#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "iec/app/CTagAppLayerThread.h"
#include "kit/EIOOperation.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/app/CAnsweringStation.h"
#include "platform/Clock.h"
#include "platform/CMutexLock.h"
#include "platform/ThisThread.h"
#include "tests/support/CValueHolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Covers more than a failed send: it is also the result when the request went out but the
// confirmation or the awaited termination did not come.
constexpr HRESULT kNotSent = static_cast<HRESULT>(0x8004EF03u);
constexpr HRESULT kWrongAnswer = static_cast<HRESULT>(0x8004EF04u);
constexpr std::uint16_t kGi = 100;
constexpr std::uint8_t kActCon = 7;
constexpr std::uint8_t kActTerm = 10;
// The activation confirmation 7 with the negative bit 0x40 set, 64 + 7 = 71, which is the number
// the log line shows.
constexpr std::uint8_t kNegActCon = 0x47;
constexpr std::uint8_t kDeactCon = 9;
constexpr std::uint8_t kSpontaneous = 3;
// A cause of transmission. The 20 passed as the last argument of Answer is something else, the
// qualifier of a station interrogation.
constexpr std::uint8_t kInterrogated = 20;
constexpr std::uint16_t kSinglePoint = 1;

class CTagGeneralInterrogationMasterTest : public CIECHostFixture {
protected:
    void Make(std::vector<STestSetting> settings)
    {
        settings.insert(settings.begin(), {"IEC.AppTimeout", 1}); // a later row may set it again
        Configure(settings);
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        m_station = CAnsweringStation::Make(*host, 5);
        m_station->SetActive(true);
        // The interrogation object registers its scheduled operation while it is being
        // constructed, so the scheduler must exist before it.
        m_scheduler = std::make_unique<CTagAppLayerThread>(*m_station);
        m_gi = std::make_unique<CTagGeneralInterrogationMaster>(*m_station, *m_scheduler);
    }
    void TearDown() override
    {
        // Reverse order of Make, because the interrogation object was built on both the scheduler
        // and the station.
        m_gi.reset();
        m_scheduler.reset();
        m_station.Reset();
        CIECHostFixture::TearDown();
    }
    // Answers each request with the causes given (a cause-20 single point after a confirmation).
    void Script(std::vector<std::uint8_t> causes)
    {
        // The causes are captured by value because the station keeps the responder and calls it
        // after Script has returned.
        m_station->SetResponder([causes](CAnsweringStation& s, const CData&, std::int32_t) {
            for (std::uint8_t cause : causes) {
                s.Answer(kGi, 0, cause, 20);
                // Compares with the plain 7, so a negative confirmation, 0x47, brings no data
                // after it.
                if (cause == kActCon) s.Answer(kSinglePoint, 7, kInterrogated, 1);
            }
        });
    }

    TComPtr<CAnsweringStation> m_station;
    std::unique_ptr<CTagAppLayerThread> m_scheduler;
    std::unique_ptr<CTagGeneralInterrogationMaster> m_gi;
};

// One remote behaviour and what GeneralInterrogation must make of it, run with or without waiting
// for the termination.
struct SGiRow {
    const char* name;
    std::vector<std::uint8_t> answers; // empty: no answer at all
    bool waitTermination;
    HRESULT result;
    const char* logLine;   // null: none expected
    // Whether a call recorded as Disconnect 1 is expected.
    bool disconnected;
};

TEST_F(CTagGeneralInterrogationMasterTest, RemoteAnswersAgainstWaitForTermination)
{
    // A termination counts as success even with no confirmation before it. A confirmation alone is
    // enough only when no termination is awaited. Silence after the request forces a
    // disconnection, but silence after the confirmation does not. The negative confirmation names
    // 10 as the expected cause whether or not the wait is on.
    const std::vector<SGiRow> rows = {
        {"confirmation, data, termination", {kActCon, kActTerm}, true, S_OK, nullptr, false},
        {"confirmation, data, termination", {kActCon, kActTerm}, false, S_OK, nullptr, false},
        {"termination only", {kActTerm}, true, S_OK, nullptr, false},
        {"termination only", {kActTerm}, false, S_OK, nullptr, false},
        {"confirmation then silence", {kActCon}, true, kNotSent,
         "GeneralInterrogation: failed to send/receive activation termination", false},
        {"confirmation then silence", {kActCon}, false, S_OK, nullptr, false},
        {"negative confirmation", {kNegActCon, kActTerm}, true, kWrongAnswer,
         "GeneralInterrogation: failed, negative act-con received (71), expected 10", false},
        {"negative confirmation", {kNegActCon}, false, kWrongAnswer,
         "GeneralInterrogation: failed, negative act-con received (71), expected 10", false},
        {"deactivation confirmation", {kDeactCon}, true, kWrongAnswer,
         "GeneralInterrogation: failed, incorrect cause-of-transmission received", false},
        {"deactivation confirmation", {kDeactCon}, false, kWrongAnswer,
         "GeneralInterrogation: failed, incorrect cause-of-transmission received", false},
        {"no answer", {}, true, kNotSent,
         "GeneralInterrogation: failed to send/receive activation command (forcing disconnection)", true},
        {"no answer", {}, false, kNotSent,
         "GeneralInterrogation: failed to send/receive activation command (forcing disconnection)", true},
    };
    for (const SGiRow& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.waitTermination ? " (wait ACTTERM)" : " (no wait)"));
        Make({{"IEC.Interrogate.WaitACTTERM", row.waitTermination ? 1u : 0u}});
        Script(row.answers);
        EXPECT_EQ(m_gi->GeneralInterrogation(), row.result);
        if (row.logLine) {
            EXPECT_TRUE(LogHas(row.logLine)) << m_logger->Text();
        }
        // A lambda called on the spot, so that the search through the recorded calls can end early
        // and still fill a const.
        const bool disconnected = [&] {
            for (const std::string& call : m_station->Calls()) {
                if (call == "Disconnect 1") return true;
            }
            return false;
        }();
        EXPECT_EQ(disconnected, row.disconnected);
        // Holds for the failing rows too: GeneralInterrogation does not repeat the request within
        // the same call.
        ASSERT_EQ(m_station->SentCount(), 1u);
        std::int32_t function = 0;
        std::unique_ptr<CData> sent = m_station->Sent(0, &function);
        EXPECT_EQ(function, -1) << "the station's default link service";
        EXPECT_EQ(sent->DataUnitId().typeId, kGi);
        EXPECT_EQ(sent->DataUnitId().cot, 6);
        EXPECT_EQ(sent->GetIOA(), 0u);
        std::uint32_t qoi = 0;
        EXPECT_TRUE(hvGetU32(sent->GetValue(), &qoi));
        EXPECT_EQ(qoi, 20u);
        // Only the negative confirmation leaves a retry pending; the deactivation confirmation has
        // the same result code but leaves none. The result is tested first, which keeps answers[0]
        // from being read in the rows with no answers.
        EXPECT_EQ(m_gi->IsRetryPending(), row.result == kWrongAnswer && row.answers[0] == kNegActCon);
        // Gives the next row an empty log and a new station, since the checks count requests and
        // search the whole log.
        TearDown();
        SetUp();
    }
}

TEST_F(CTagGeneralInterrogationMasterTest, WrongCauseNamesTheExpectedOne)
{
    Make({{"IEC.Interrogate.WaitACTTERM", 1}});
    Script({kDeactCon});
    EXPECT_EQ(m_gi->GeneralInterrogation(), kWrongAnswer);
    // Built with CotText, so the check follows whatever wording that method gives the two causes.
    // The expected cause is 10 because the wait for the termination is on.
    const std::string line = "GeneralInterrogation: failed, incorrect cause-of-transmission received " +
                             m_gi->CotText(kDeactCon) + ", expected " + m_gi->CotText(kActTerm);
    EXPECT_TRUE(LogHas(line)) << m_logger->Text();
}

TEST_F(CTagGeneralInterrogationMasterTest, NegativeConfirmationThenTerminationRetriesOnce)
{
    Make({{"IEC.Interrogate.WaitACTTERM", 1}});
    Script({kNegActCon});
    EXPECT_EQ(m_gi->GeneralInterrogation(), kWrongAnswer);
    // The negative confirmation alone requests no run; the retry waits until the remote station
    // reports a termination.
    EXPECT_FALSE(m_gi->TakeRunRequest());
    m_station->Answer(kGi, 0, kActTerm, 20);
    // Taking the request also clears it, and the pending retry is used up, so the second
    // termination below finds nothing to start.
    EXPECT_TRUE(m_gi->TakeRunRequest()) << "the scheduler runs it again at once";
    m_station->Answer(kGi, 0, kActTerm, 20);
    EXPECT_FALSE(m_gi->TakeRunRequest()) << "a second termination starts nothing";
    EXPECT_EQ(LogCount("received actterm with no GI active, retrying last GI"), 1u);
}

TEST_F(CTagGeneralInterrogationMasterTest, AutoRunRegistersOnceOrRepeatingOperation)
{
    struct SRow {
        std::uint32_t autoRun, repeat, pollTime;
        bool scheduled, repeating;
        std::uint32_t periodMs;
    };
    // AutoRun decides whether anything is registered: with 0 the Repeat setting has no effect.
    // PollTime is in seconds and the operation in milliseconds, so 30 becomes 30000, and the
    // period is filled in even for an operation that runs once.
    for (const SRow& row : {SRow{0, 1, 60, false, false, 0}, SRow{1, 0, 60, true, false, 60000},
                            SRow{1, 1, 30, true, true, 30000}}) {
        SCOPED_TRACE(row.autoRun * 100 + row.repeat * 10);
        Make({{"IEC.Interrogate.AutoRun", row.autoRun},
              {"IEC.Interrogate.Repeat", row.repeat},
              {"IEC.Interrogate.PollTime", row.pollTime}});
        const auto operations = m_scheduler->GetOperations();
        ASSERT_EQ(operations.size(), row.scheduled ? 1u : 0u);
        if (row.scheduled) {
            EXPECT_EQ(operations[0].primitive, m_gi.get());
            EXPECT_EQ(operations[0].repeat, row.repeating);
            EXPECT_EQ(operations[0].periodMs, row.periodMs);
        }
        m_gi->Stop();
        if (row.scheduled) {
            // The entry stays in the list with a null primitive, so code that walks the operations
            // has to expect null.
            EXPECT_EQ(m_scheduler->GetOperations()[0].primitive, nullptr) << "Stop clears it";
        }
        TearDown();
        SetUp();
    }
}

TEST_F(CTagGeneralInterrogationMasterTest, ScheduledRunAtActivationAndEachPeriod)
{
    Make({{"IEC.Interrogate.AutoRun", 1}, {"IEC.Interrogate.Repeat", 0}, {"IEC.Interrogate.WaitACTTERM", 1}});
    Script({kActCon, kActTerm});
    m_scheduler->OnStationActive();
    // The run happens on another thread, so this polls for at most 500 times 10 ms, about five
    // seconds, and goes on as soon as the request is recorded.
    for (int i = 0; i < 500 && m_station->SentCount() < 1; ++i) platform::SleepMs(10);
    EXPECT_EQ(m_station->SentCount(), 1u) << "one interrogation per activation";
    // Leaves time for an unwanted second run to show up before the count is checked again.
    platform::SleepMs(200);
    EXPECT_EQ(m_station->SentCount(), 1u) << "and none after without Repeat";
}

// The GI stack: what the point store holds after the interrogation, for the orders of arrival.
TEST_F(CTagGeneralInterrogationMasterTest, StackHoldsInterrogatedValuesUntilTheTermination)
{
    struct SRow {
        const char* name;
        std::vector<std::pair<std::uint8_t, std::uint32_t>> point7; // cause, value; between ACTCON and ACTTERM
        bool groupConfirmationInBetween;
        std::vector<std::uint32_t> stored; // values the store has for point 7, oldest first
        const char* logLine;
    };
    // A spontaneous value wins over an interrogated one in whichever order they arrive, as it
    // reports a real event. Between two interrogated values the later one wins: 1 and then 0
    // stores 0. One value per point reaches the store in each row.
    const std::vector<SRow> rows = {
        {"interrogated only", {{kInterrogated, 1}}, false, {1}, "GI data pushed to map"},
        {"spontaneous then interrogated", {{kSpontaneous, 0}, {kInterrogated, 1}}, false, {0},
         "GI data discarded (already received an event)"},
        {"interrogated then spontaneous", {{kInterrogated, 1}, {kSpontaneous, 0}}, false, {0},
         "non-GI data received during GI (replaced GI data already on map)"},
        {"interrogated twice", {{kInterrogated, 1}, {kInterrogated, 0}}, false, {0},
         "GI data pushed to map (replaced old GI data)"},
        {"a group confirmation in between", {{kInterrogated, 1}}, true, {1}, "END GeneralInterrogationStack (1 GI"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        Make({{"IEC.Interrogate.ProcessAtEnd", 1}});
        // The confirmation with qualifier 20 is what starts the stack; no request has to be sent
        // for it.
        m_station->Answer(kGi, 0, kActCon, 20);
        EXPECT_TRUE(m_gi->IsStackActive());
        for (const auto& [cause, value] : row.point7) {
            m_station->Answer(kSinglePoint, 7, cause, value);
            // Qualifier 21 belongs to group 1. If it restarted the stack, the value held for point
            // 7 would be discarded.
            if (row.groupConfirmationInBetween) m_station->Answer(kGi, 0, kActCon, 21);
        }
        if (row.groupConfirmationInBetween) {
            EXPECT_TRUE(m_gi->IsStackActive()) << "a group interrogation does not restart the stack";
            EXPECT_EQ(m_gi->GetHeldCount(), 1u);
        }
        // The termination closes the stack and passes on the values still held.
        m_station->Answer(kGi, 0, kActTerm, 20);
        EXPECT_FALSE(m_gi->IsStackActive());
        std::vector<std::uint32_t> stored;
        // PopEvent hands the event over to the caller, which deletes it, and returns null once the
        // point has no more.
        while (CData* event = m_station->GetPointStore().PopEvent(kSinglePoint, 7)) {
            // A starting value that no row expects, so a number that could not be read does not
            // pass for a stored 0 or 1.
            std::uint32_t number = 99;
            hvGetU32(event->GetValue(), &number);
            stored.push_back(number);
            delete event;
        }
        EXPECT_EQ(stored, row.stored);
        EXPECT_TRUE(LogHas(row.logLine)) << m_logger->Text();
        EXPECT_TRUE(LogHas("***** START GeneralInterrogationStack"));
        TearDown();
        SetUp();
    }
}

TEST_F(CTagGeneralInterrogationMasterTest, StackAbortsAndIsDiscarded)
{
    Make({{"IEC.Interrogate.ProcessAtEnd", 1}});
    // Values held with no termination are dropped by the next interrogation.
    m_station->Answer(kGi, 0, kActCon, 20);
    m_station->Answer(kSinglePoint, 7, kInterrogated, 1);
    // A second confirmation with qualifier 20 counts as a new interrogation: the value of point 7
    // is dropped, not stored, and the stack starts again empty.
    m_station->Answer(kGi, 0, kActCon, 20);
    EXPECT_TRUE(LogHas("GI data discarded (new GI started)"));
    EXPECT_EQ(m_gi->GetHeldCount(), 0u);
    // A deactivation confirmation of the general interrogation aborts it.
    m_station->Answer(kSinglePoint, 8, kInterrogated, 1);
    m_station->Answer(kGi, 0, kDeactCon, 20);
    EXPECT_FALSE(m_gi->IsStackActive());
    EXPECT_TRUE(LogHas("GI data discarded (GI Aborted)"));
    EXPECT_TRUE(LogHas("***** ABORT GeneralInterrogationStack"));
    // Activation and Stop discard it.
    m_station->Answer(kGi, 0, kActCon, 20);
    m_station->Answer(kSinglePoint, 9, kInterrogated, 1);
    // An activation starts with nothing held, so values from before it cannot mix with those of
    // the next interrogation.
    m_gi->OnStationActive();
    EXPECT_TRUE(LogHas("GI data discarded (slave activated)"));
    m_station->Answer(kGi, 0, kActCon, 20);
    m_station->Answer(kSinglePoint, 9, kInterrogated, 1);
    m_gi->Stop();
    EXPECT_TRUE(LogHas("GI data discarded (thread stopped)"));
    // Point 8 was held when the interrogation was aborted, so its value must not have reached the
    // store.
    EXPECT_EQ(m_station->GetPointStore().GetEventCount(kSinglePoint, 8), 0u);
    // Without ProcessAtEnd every item goes on at once.
    TearDown();
    // A new fixture is needed here because Make is about to configure a station without
    // ProcessAtEnd.
    SetUp();
    Make({});
    m_station->Answer(kGi, 0, kActCon, 20);
    // The same confirmation that opened the stack above leaves it closed now, and the interrogated
    // value is in the store without any termination.
    EXPECT_FALSE(m_gi->IsStackActive());
    m_station->Answer(kSinglePoint, 7, kInterrogated, 1);
    EXPECT_EQ(m_station->GetPointStore().GetEventCount(kSinglePoint, 7), 1u);
}

TEST_F(CTagGeneralInterrogationMasterTest, GroupTags)
{
    struct SRow {
        std::int16_t n2;
        std::uint16_t n3, n4, size;
        EIOOperation op;
        HRESULT result;
        std::int32_t function;   // of the request sent, when one is
        std::uint32_t qoi;
        const char* logLine;
    };
    // N2 is 100 plus the group and the qualifier is 20 plus the group, so 103 sends 23 and 116
    // sends 36; 100 and 117 lie outside groups 1 to 16 and are left to others. N4 picks the link
    // service: 0 gives -1, the station's default, 1 gives function 10 and 2 gives function 11. A
    // size other than 1, a nonzero N3 and an N4 above 2 each have their own error code.
    const std::vector<SRow> rows = {
        {103, 0, 2, 1, EIOOperation::ReadValue, S_OK, 11, 23, nullptr},
        {101, 0, 1, 1, EIOOperation::ReadValue, S_OK, 10, 21, nullptr},
        {116, 0, 0, 1, EIOOperation::ReadValue, S_OK, -1, 36, nullptr},
        {117, 0, 0, 1, EIOOperation::ReadValue, CTagPrimitive::kNotMine, 0, 0, nullptr},
        {100, 0, 0, 1, EIOOperation::ReadValue, CTagPrimitive::kNotMine, 0, 0, nullptr},
        {103, 0, 0, 2, EIOOperation::ReadBlock, static_cast<HRESULT>(0x8004E00Cu), 0, 0,
         "GroupInterrogation(3): Size must be 1 (block read not supported)"},
        {103, 1, 0, 1, EIOOperation::ReadValue, static_cast<HRESULT>(0x8004E00Au), 0, 0,
         "GroupInterrogation(3): invalid parameter, N3 must be 0"},
        {103, 0, 3, 1, EIOOperation::ReadValue, static_cast<HRESULT>(0x8004E00Bu), 0, 0,
         "GroupInterrogation(3): invalid parameter, N4 must be 0 (use SEND/CONFIRM), 1 (use REQUEST_DATA1) or 2 "
         "(use REQUEST_DATA2)"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.n2 * 100 + row.n4);
        Make({});
        CValueHolder value;
        SIORequest request = Request(row.op, 5, row.n2, row.n3, row.n4, row.size);
        // Taken before the read, so that the difference below counts just the polls this read
        // caused.
        const std::uint32_t polls = m_station->PollCount();
        EXPECT_EQ(m_gi->Read(value, &request), row.result);
        if (row.logLine) {
            EXPECT_TRUE(LogHas(row.logLine)) << m_logger->Text();
        }
        if (row.result == S_OK) {
            ASSERT_EQ(m_station->SentCount(), 1u);
            std::int32_t function = 0;
            std::unique_ptr<CData> sent = m_station->Sent(0, &function);
            EXPECT_EQ(function, row.function);
            std::uint32_t qoi = 0;
            EXPECT_TRUE(hvGetU32(sent->GetValue(), &qoi));
            EXPECT_EQ(qoi, row.qoi);
            EXPECT_EQ(value.I32(), 1);
            // Functions 10 and 11 ask for data themselves, so no separate poll follows them.
            EXPECT_EQ(m_station->PollCount() - polls, row.function == -1 ? 1u : 0u) << "one poll after SEND/CONFIRM";
        } else {
            EXPECT_EQ(m_station->SentCount(), 0u);
        }
        TearDown();
        SetUp();
    }
    Make({});
    // A refused send surfaces as kNotSent, and the message names group 4, taken from N2 104.
    m_station->SetSendResult(false);
    CValueHolder value;
    SIORequest request = Request(EIOOperation::ReadValue, 5, 104);
    EXPECT_EQ(m_gi->Read(value, &request), kNotSent);
    EXPECT_TRUE(LogHas("GroupInterrogation(4): failed to send/receive activation command"));
}

} // namespace

namespace {

// Stopping the station while the scheduled interrogation waits for its termination returns at once.
TEST_F(CTagGeneralInterrogationMasterTest, StopDuringTheWaitForTheTerminationReturnsQuickly)
{
    // The ten seconds override the fixture's one second. A stop that sat out the wait would then
    // take far longer than the two seconds allowed below.
    Make({{"IEC.Interrogate.AutoRun", 1}, {"IEC.Interrogate.WaitACTTERM", 1}, {"IEC.AppTimeout", 10}});
    // With no termination scripted, the command stays open after its confirmation.
    Script({kActCon});
    m_scheduler->OnStationActive();
    // Waits for both signs, the recorded request and the open command, so that the stop below
    // falls into the wait and not before it.
    for (int i = 0; i < 500 && !(m_station->SentCount() == 1 && m_station->HasCurrentCommand()); ++i) {
        platform::SleepMs(10);
    }
    ASSERT_TRUE(m_station->HasCurrentCommand()) << "the interrogation waits for its termination";
    const std::uint32_t start = platform::TickCount();
    m_station->StopThread();
    const std::uint32_t took = platform::TickCount() - start;
    EXPECT_LT(took, 2000u);
    // The interrupted interrogation must also have given up its command, not just let the thread
    // end.
    EXPECT_FALSE(m_station->HasCurrentCommand());
}

} // namespace

namespace {

// An application layer held by another command past the time-out: nothing is sent, and the channel
// is not reconnected for it.
TEST_F(CTagGeneralInterrogationMasterTest, ABusyApplicationLayerSendsNothingAndReconnectsNothing)
{
    Make({});
    // The remote side would answer properly, so a failure here can only come from the application
    // layer being held.
    Script({kActCon, kActTerm});
    platform::CEvent held(platform::CEvent::EReset::Manual);
    platform::CEvent release(platform::CEvent::EReset::Manual);
    std::thread busy([&] {
        platform::CMutexLock lock(m_station->GetAppMutex());
        held.Set();
        // Held for up to ten seconds, well past the one-second application time-out, so the
        // interrogation gives up first.
        release.Wait(10000);
    });
    // Makes sure the other thread owns the mutex before the interrogation tries to take it.
    ASSERT_TRUE(held.Wait(5000));
    EXPECT_EQ(m_gi->GeneralInterrogation(), kNotSent);
    release.Set();
    busy.join();
    EXPECT_EQ(m_station->SentCount(), 0u);
    EXPECT_TRUE(LogHas("*** Error:  failed to start command 'GeneralInterrogation'"));
    // The result code is the same as for a remote station that stays silent, but that case forces
    // a disconnection. Here no request went out, so the silence says nothing about the line.
    EXPECT_FALSE(LogHas("forcing disconnection"));
    for (const std::string& call : m_station->Calls()) EXPECT_NE(call, "Disconnect 1");
}

} // namespace
