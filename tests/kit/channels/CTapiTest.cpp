// The modem line over a fake line service; the test thread is the line's connection thread and
// dispatches its messages.

#include "kit/channels/CTapi.h"

#include "kit/CIOGlobals.h"
#include "platform/LineErrors.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CFakeLineService.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The tests judge a line partly by what it writes to the recording logger. SetUp makes a new
// logger for each test, so counts start from zero, but lines made in the same test write to the
// same log.
class CTapiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
    }

    // The line gets the address of service, so service has to be declared before the line and
    // outlive it, as it does in each test here.
    std::unique_ptr<CTapi> MakeLine(CFakeLineService& service)
    {
        return std::make_unique<CTapi>(TIOApi<CIOGlobals>(m_globals.Get()), nullptr, &service);
    }

    // Dispatches what waits for this thread.
    static void Pump(CTapi& line)
    {
        while (line.DispatchOne(0)) {
        }
    }

    // Returns the quoted texts of the status lines logged since the previous call. It moves m_seen
    // past every line, also those that are no status, so a call whose result is dropped works as a
    // reset.
    std::vector<std::string> TakeStatuses()
    {
        std::vector<std::string> statuses;
        const auto lines = m_logger->Lines();
        const std::string prefix = "ModemStatus: '";
        for (std::size_t i = m_seen; i < lines.size(); ++i) {
            const std::string& text = lines[i].text;
            if (text.compare(0, prefix.size(), prefix) == 0) {
                // The prefix is 14 characters long. For "ModemStatus: 'Error: busy!'" the closing
                // quote is found at 26, and 26 - 14 gives the 12 characters of the text. Without a
                // closing quote, substr would run to the end of the line.
                statuses.push_back(text.substr(prefix.size(), text.find('\'', prefix.size()) - prefix.size()));
            }
        }
        m_seen = lines.size();
        return statuses;
    }

    std::size_t CountLogged(const std::string& part)
    {
        std::size_t found = 0;
        for (const auto& line : m_logger->Lines()) {
            if (line.text.find(part) != std::string::npos) ++found;
        }
        return found;
    }

    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    // Index of the first log line TakeStatuses has not looked at yet. CountLogged ignores it and
    // searches the whole log.
    std::size_t m_seen = 0;
};

TEST_F(CTapiTest, EachDisconnectModeGivesItsStatusThenTheHangUp)
{
    struct SCase {
        std::uint32_t mode;
        const char* status;
    };
    const SCase cases[] = {
        {platform::kLineDisconnectModeNormal, "Disconnected OK!"},
        {platform::kLineDisconnectModeBusy, "Error: busy!"},
        {platform::kLineDisconnectModeNoAnswer, "Error: no answer!"},
        {platform::kLineDisconnectModeNoDialtone, "Error: no dial tone!"},
        {platform::kLineDisconnectModeUnavail, "Error: unknown!"},
    };
    CFakeLineService service;
    auto line = MakeLine(service);
    ASSERT_TRUE(line->OpenLine(nullptr, 5, false));
    EXPECT_EQ(line->GetConnectionState(), 0);
    for (const SCase& row : cases) {
        SCOPED_TRACE(row.status);
        // Drops the statuses left by the opening or by the previous row, so the comparison below
        // sees this call alone.
        TakeStatuses();
        ASSERT_TRUE(line->MakeCall("5551002"));
        EXPECT_EQ(line->GetConnectionState(), 1);
        service.PostCallState(platform::kLineCallStateDisconnected, row.mode);
        Pump(*line);
        EXPECT_FALSE(line->IsCallInProgress());
        EXPECT_EQ(line->GetConnectionState(), 0);
        // The comparison fixes order and number: the reason first, then the two texts of the
        // hang-up that follows by itself. In the normal row "Disconnected OK!" therefore appears
        // twice, once as the reason and once as the end of the hang-up.
        EXPECT_EQ(TakeStatuses(), (std::vector<std::string> {"Connecting...", row.status, "Disconnecting...",
                                                             "Disconnected OK!"}));
    }
    // Every ended call was dropped and released.
    EXPECT_EQ(service.Count("Drop"), std::size(cases));
    EXPECT_EQ(service.Count("Deallocate"), std::size(cases));

    // Connected (the connected flag comes first, also while the drop runs), then idle.
    service.SetRate(28800);
    ASSERT_TRUE(line->MakeCall("5551002"));
    service.PostCallState(platform::kLineCallStateConnected);
    Pump(*line);
    EXPECT_TRUE(line->IsConnected());
    EXPECT_EQ(line->GetConnectionState(), 2);
    EXPECT_EQ(line->GetConnectionBaudRate(), 28800u);
    // 99 is none of the states expected here, so a drop callback that never ran makes the check
    // after the hang-up fail.
    std::uint16_t whileDropping = 99;
    service.SetOnDrop([&] { whileDropping = line->GetConnectionState(); });
    EXPECT_TRUE(line->HangUpCall());
    EXPECT_EQ(whileDropping, 2);
    EXPECT_EQ(line->GetConnectionState(), 0);
    EXPECT_EQ(line->GetConnectionBaudRate(), 0u);
    EXPECT_EQ(line->GetDisconnectMode(), platform::kLineDisconnectModeNormal);
    EXPECT_TRUE(line->CloseLine());
}

TEST_F(CTapiTest, OpenLineTakesTheFirstDeviceForIdZeroAndRefusesASecondOpen)
{
    CFakeLineService service;
    auto line = MakeLine(service);
    ASSERT_TRUE(line->OpenLine(nullptr, 0, true));
    // Id 0 picked the device with permanent ID 5, whose index is 0. The other tests name that 5
    // directly, while the service is opened by index, as "Open 0 owner" shows.
    EXPECT_EQ(CountLogged("GetDevID(0):  success  permID=5  ID=0!"), 1u);
    EXPECT_EQ(CountLogged("OpenLine(00000000,AcceptIncomingCalls)"), 1u);
    EXPECT_EQ(service.Calls().front(), "Open 0 owner");
    EXPECT_STREQ(line->ModemStatusText(), "Modem initialized OK!");

    EXPECT_FALSE(line->OpenLine(nullptr, 9, false));
    EXPECT_EQ(CountLogged("OpenLine:  Line already Opened!"), 1u);
    EXPECT_EQ(line->GetLastLineErrorText(), "tried to open line twice");
    EXPECT_STREQ(line->ModemStatusText(), "Modem error at initialization!");

    // A fresh line is needed: the first one is already open and would be refused for that reason,
    // not for the unknown ID.
    auto other = MakeLine(service);
    EXPECT_FALSE(other->OpenLine(nullptr, 77, false));
    EXPECT_EQ(other->GetLastLineErrorText(), "device ID=77 not found");
    EXPECT_EQ(CountLogged("GetDevID:  couldn't find permanent ID (77) within 2 devices!"), 1u);
}

TEST_F(CTapiTest, AReplyThatNeverComesTimesOutWithoutSpinning)
{
    CFakeLineService service;
    service.SetReplyToMakeCall(false);
    auto line = MakeLine(service);
    ASSERT_TRUE(line->OpenLine(nullptr, 5, false));
    line->SetReplyTimeoutMs(400);
    timespec before {};
    timespec after {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    const auto start = std::chrono::steady_clock::now();
    // A missing reply does not count as a failed dial: MakeCall still returns true once the
    // time-out has passed.
    EXPECT_TRUE(line->MakeCall("5551002"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    // The nanosecond part may be negative and still adds up: from 1 s 900000000 ns to 2 s
    // 100000000 ns gives 1000 - 800 = 200 ms.
    const double cpuMs = (after.tv_sec - before.tv_sec) * 1000.0 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_GE(elapsed, std::chrono::milliseconds(400));
    // This is processor time of the test thread only. A wait that sleeps uses almost none of it,
    // while a loop polling for the whole 400 ms would use about that much.
    EXPECT_LT(cpuMs, 100.0);
    EXPECT_EQ(CountLogged("WaitForReply:  time-out"), 1u);
}

TEST_F(CTapiTest, AHangUpWhileDiallingDropsTheCall)
{
    CFakeLineService service;
    auto line = MakeLine(service);
    ASSERT_TRUE(line->OpenLine(nullptr, 5, false));
    ASSERT_TRUE(line->MakeCall("5551002"));
    Pump(*line);
    ASSERT_TRUE(line->IsCallInProgress());
    std::uint16_t whileDropping = 99;
    service.SetOnDrop([&] { whileDropping = line->GetConnectionState(); });
    EXPECT_TRUE(line->HangUpCall());
    // A call that never connected reports 3 during the drop, whereas a connected one still reports
    // 2 there.
    EXPECT_EQ(whileDropping, 3);
    EXPECT_EQ(service.Count("Drop"), 1u);
    EXPECT_EQ(service.Count("Deallocate"), 1u);
    EXPECT_FALSE(line->IsCallInProgress());
    EXPECT_STREQ(line->ModemStatusText(), "Disconnected OK!");
    // The line is free for the next call.
    EXPECT_TRUE(line->MakeCall("5551003"));
    EXPECT_EQ(CountLogged("HangUpCall():  no call to hang-up!"), 0u);
}

TEST_F(CTapiTest, TwoLinesHangUpAtTheSameMoment)
{
    std::mutex lock;
    std::condition_variable changed;
    int inDrop = 0;
    // Runs inside the drop of each thread. The condition tests the number of arrivals, not a
    // signal, so the second thread passes at once and a notification sent before the other one
    // waits is not lost.
    auto meet = [&] {
        std::unique_lock held(lock);
        ++inDrop;
        changed.notify_all();
        // Both hang-ups are inside their drop at once, or the second never came.
        changed.wait_for(held, std::chrono::seconds(5), [&] { return inDrop >= 2; });
    };
    std::atomic<int> succeeded {0};
    // Service and line live entirely on the thread that dispatches the line's messages. The two
    // threads share only the globals with their logger, and the meeting point.
    auto connectionThread = [&] {
        CFakeLineService service;
        service.SetOnDrop(meet);
        auto line = MakeLine(service);
        // A thread that gives up here never reaches its drop; the other then waits out its five
        // seconds, and both counts below stay short of 2.
        if (!line->OpenLine(nullptr, 5, false) || !line->MakeCall("5551002")) return;
        service.PostCallState(platform::kLineCallStateConnected);
        Pump(*line);
        if (line->HangUpCall()) ++succeeded;
        line->CloseLine();
    };
    std::thread first(connectionThread);
    std::thread second(connectionThread);
    first.join();
    second.join();
    // Both threads are joined, so inDrop can be read without the lock.
    EXPECT_EQ(inDrop, 2);
    EXPECT_EQ(succeeded.load(), 2);
    // Only the hang-up nested in each line's own idle message is refused.
    EXPECT_EQ(CountLogged("HangUpCall:  reentered!"), 2u);
}

TEST_F(CTapiTest, AnIncomingCallIsAcceptedAndAnswered)
{
    CFakeLineService service;
    auto line = MakeLine(service);
    ASSERT_TRUE(line->OpenLine(nullptr, 5, true));
    service.PostCallState(platform::kLineCallStateOffering);
    Pump(*line);
    EXPECT_STREQ(line->ModemStatusText(), "Ringing...");
    EXPECT_EQ(line->GetConnectionState(), 1);
    EXPECT_EQ(service.Count("Accept"), 1u);
    EXPECT_EQ(service.Count("Answer"), 1u);
    EXPECT_EQ(service.Count("Drop"), 0u);
    // Answering alone does not make the line connected; it takes the connected state from the
    // service, dispatched by the Pump that follows.
    service.PostCallState(platform::kLineCallStateConnected);
    Pump(*line);
    EXPECT_TRUE(line->IsConnected());
}

TEST_F(CTapiTest, AnUnsafeNumberFailsTheDialWithItsStatus)
{
    CFakeLineService service;
    // The refusal is scripted in the fake, so the test shows how the line handles a refused dial,
    // not how a number is judged.
    service.SetMakeCallResult(platform::kLineErrInvalAddress);
    auto line = MakeLine(service);
    ASSERT_TRUE(line->OpenLine(nullptr, 5, false));
    EXPECT_FALSE(line->MakeCall("555\r\nATH"));
    // The carriage return and line feed are logged as \x0D and \x0A, so a dial string cannot break
    // the log line in two.
    EXPECT_EQ(CountLogged("MakeCall '555\\x0D\\x0AATH'"), 1u);
    EXPECT_EQ(CountLogged("MakeCall:  lineMakeCall failed (LINEERR_INVALADDRESS)"), 1u);
    EXPECT_STREQ(line->ModemStatusText(), "Modem error at dial!");
    EXPECT_FALSE(line->IsCallInProgress());
}

}  // namespace
