// The connection manager on its real connection thread (a job of the instance's thread pool): start and
// stop, posted transactions, floods of unsolicited frames, the wait without spinning, and the retry timing
// driven by a manual clock. Waits are real and bounded generously.

#include "kit/channels/CPhysicalLayer.h"

#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "platform/CEvent.h"
#include "platform/CManualClock.h"
#include "platform/Clock.h"
#include "platform/ThisThread.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CFakePhysicalLayer.h"
#include "tests/support/CRecordingIOHost.h"
#include "tests/support/PlatformTestWait.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The upper limit for a wait on the real thread. A wait ends as soon as its condition holds, so
// the full ten seconds pass only when a test is failing.
constexpr std::uint32_t kBoundMs = 10000;

using Clock = std::chrono::steady_clock;

// Measures real time with the steady clock, so a manual clock installed by a test has no effect on
// it.
std::uint32_t MsSince(Clock::time_point start)
{
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Holds one layer with the host, settings and logger it works with. A test calls Make and sets up
// the link before StartThread, or takes StartConnected when it only needs a live connection. Layer
// and host know each other, so both TearDown and the tests that drop the layer must detach it from
// the host.
class CPhysicalLayerIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_settings = std::make_unique<CConfigData>(m_globals.Get());
        m_host = TComPtr<CRecordingIOHost>::Attach(new CRecordingIOHost);
    }

    void TearDown() override
    {
        // The thread ends before the host's callbacks are cleared, so none is replaced while in
        // use. The layer is already null here when a test has given it away or never made one.
        if (m_layer) m_layer->Stop();
        m_host->SetChannel(nullptr);
        m_host->SetReadFrame(nullptr);
        m_host->SetProcessHook(nullptr);
        m_layer.Reset();
    }

    CFakePhysicalLayer& Make()
    {
        // Attach takes over the reference of the new object, so m_layer and the host's channel are
        // what keeps the layer alive.
        m_layer = TComPtr<CFakePhysicalLayer>::Attach(new CFakePhysicalLayer(*m_settings, m_host.Get(), *m_settings));
        m_host->SetChannel(m_layer.Get());
        return *m_layer;
    }

    // Starts the thread with a link that connects at the first attempt and waits for the connection.
    CFakePhysicalLayer& StartConnected()
    {
        CFakePhysicalLayer& layer = Make();
        layer.SetConnectDefault(true);
        EXPECT_TRUE(layer.StartThread());
        EXPECT_TRUE(m_host->WaitForEvent(6, 1, kBoundMs));
        return layer;
    }

    // Matches the category and the whole text; part of a line is not enough.
    bool HasLine(const std::string& text)
    {
        const auto lines = m_logger->Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const CRecordingLogger::SLine& line) {
            return line.category == ELogCategory::Talvik && line.text == text;
        });
    }

    // Declared first, so that a clock a test installs outlives the layer's thread (stopped in TearDown).
    platform::CManualClock m_clock;
    // Filled only by the retry test; the others run on real time. It is declared after the clock,
    // so it is destroyed before the clock it refers to.
    std::optional<platform::CScopedClock> m_useClock;
    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    std::unique_ptr<CConfigData> m_settings;
    TComPtr<CRecordingIOHost> m_host;
    TComPtr<CFakePhysicalLayer> m_layer;
};

TEST_F(CPhysicalLayerIntegrationTest, StopWhileConnectedPostsDisconnectingTerminatingTerminated)
{
    CFakePhysicalLayer& layer = StartConnected();
    EPhysicalLayerState state = EPhysicalLayerState::Stopped;
    // The connect event alone does not promise a settled status, so the status is polled until it
    // is S_OK.
    ASSERT_TRUE(platform::test::WaitUntil([&] { return layer.GetStatus(&state) == S_OK; }, kBoundMs));
    EXPECT_EQ(state, EPhysicalLayerState::Connected);
    m_host->Clear();

    EXPECT_EQ(layer.Stop(), S_OK);

    // Stop returns only when the thread has ended, so the events are complete here without a wait:
    // 17 disconnecting, 15 terminating, 16 terminated.
    EXPECT_EQ(m_host->EventCodes(), (std::vector<std::int32_t>{17, 15, 16}));
    EXPECT_EQ(m_host->DisconnectedCount(), 1u);
    EXPECT_EQ(layer.GetState(), EPhysicalLayerState::Stopped);
    EXPECT_TRUE(HasLine("Stopping physical layer thread..."));
    EXPECT_TRUE(HasLine("Waiting for termination of physical layer thread..."));
    EXPECT_TRUE(HasLine("Physical layer thread stopped!"));
    const auto operations = layer.Operations();
    EXPECT_NE(std::find(operations.begin(), operations.end(), "AbortIO"), operations.end());

    // A second stop finds no job and does nothing.
    m_host->Clear();
    EXPECT_EQ(layer.Stop(), S_OK);
    EXPECT_TRUE(m_host->EventCodes().empty());
}

TEST_F(CPhysicalLayerIntegrationTest, FailedInitializationMakesStartThreadFail)
{
    CFakePhysicalLayer& layer = Make();
    layer.SetInitializeResult(false);
    EXPECT_FALSE(layer.StartThread());
    // No 15 or 16 follows, unlike the end of a thread that did initialize.
    EXPECT_EQ(m_host->EventCodes(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(layer.GetState(), EPhysicalLayerState::Stopped);
    STransactCounters counters;
    // Without a running thread the request fails at once and still counts as a send failure, even
    // with null buffers.
    EXPECT_EQ(layer.Transact(nullptr, nullptr, &counters), E_FAIL);
    EXPECT_EQ(counters.SendFailures, 1u);
}

TEST_F(CPhysicalLayerIntegrationTest, StatusIsPendingWhileTheFirstAttemptRuns)
{
    CFakePhysicalLayer& layer = Make();
    layer.SetConnectDefault(true);
    platform::CEvent inAttempt(platform::CEvent::EReset::Manual);
    platform::CEvent release(platform::CEvent::EReset::Manual);
    // The hook holds the connection thread inside an attempt so the test can look at the status
    // meanwhile. It must let the attempt within Initialize pass: StartThread is waiting for that
    // one, and release is set only after StartThread has returned.
    layer.SetAttemptHook([&] {
        if (!layer.IsRunning()) return;  // Initialize: StartThread waits for it
        inAttempt.Set();
        release.Wait(kBoundMs);
    });
    ASSERT_TRUE(layer.StartThread());
    ASSERT_TRUE(inAttempt.Wait(kBoundMs));

    EPhysicalLayerState state = EPhysicalLayerState::Stopped;
    // The state is filled in although the result is not S_OK: it changes from the initial Stopped
    // to Disconnected.
    EXPECT_EQ(layer.GetStatus(&state), kIOStatePending);
    EXPECT_EQ(state, EPhysicalLayerState::Disconnected);
    release.Set();
    ASSERT_TRUE(platform::test::WaitUntil([&] { return layer.GetStatus(&state) == S_OK; }, kBoundMs));
    EXPECT_EQ(state, EPhysicalLayerState::Connected);
}

TEST_F(CPhysicalLayerIntegrationTest, ForeignTransactRunsOnTheConnectionThread)
{
    CFakePhysicalLayer& layer = StartConnected();
    std::atomic<std::uint32_t> readerThread{0};
    std::vector<std::string> requests;
    // Runs on the connection thread, gets the request that was sent and fills the reply frame. The
    // vector needs no lock, because the test reads it only after Transact has returned.
    m_host->SetReadFrame([&](CBuffer& frame, CBuffer& request) -> HRESULT {
        readerThread = platform::CurrentThreadId();
        requests.push_back(CRecordingIOHost::Hex(request));
        return frame.AppendBytes("\x11\x22", 2);
    });

    CBuffer send;
    ASSERT_EQ(send.AppendBytes("\xAA\xBB", 2), S_OK);
    CBuffer reply;
    STransactCounters counters;
    EXPECT_EQ(layer.Transact(&send, &reply, &counters), S_OK);

    EXPECT_EQ(counters.FramesSent, 1u);
    EXPECT_EQ(counters.SendFailures, 0u);
    EXPECT_EQ(CRecordingIOHost::Hex(reply), "11 22");
    EXPECT_EQ(requests, std::vector<std::string>{"AA BB"});
    EXPECT_EQ(layer.SentFrames(), std::vector<std::string>{"AA BB"});
    EXPECT_NE(readerThread.load(), platform::CurrentThreadId());
    // Zero is the initial value, so this shows that the reader ran at all.
    EXPECT_NE(readerThread.load(), 0u);
}

TEST_F(CPhysicalLayerIntegrationTest, TransactPostedDuringAFloodCompletesWithinASecond)
{
    CFakePhysicalLayer& layer = StartConnected();
    m_host->SetRecordFrames(false);
    // The request tells the two uses apart: empty for an unsolicited frame, answered with 01, and
    // filled for a transaction, answered with 02. A reply of 02 therefore cannot be a frame of the
    // flood.
    m_host->SetReadFrame([](CBuffer& frame, CBuffer& request) -> HRESULT {
        return frame.AppendByte(request.GetLength() == 0 ? 0x01 : 0x02);
    });
    layer.SetAlwaysHasData(true);
    // A thousand frames first, so that the flood is surely under way when the request is posted.
    ASSERT_TRUE(m_host->WaitForProcessed(1000, kBoundMs));

    CBuffer send;
    ASSERT_EQ(send.AppendByte(0x10), S_OK);
    CBuffer reply;
    STransactCounters counters;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(layer.Transact(&send, &reply, &counters), S_OK);
    // Leaves half a second of slack over the second in the test's name.
    EXPECT_LT(MsSince(start), 1500u);
    EXPECT_EQ(CRecordingIOHost::Hex(reply), "02");
    EXPECT_EQ(counters.FramesSent, 1u);

    // The flood goes on after the request.
    const std::uint64_t processed = m_host->ProcessedCount();
    // The count is cumulative, so the target is set relative to its value after the request.
    EXPECT_TRUE(m_host->WaitForProcessed(processed + 1000, kBoundMs));
    layer.SetAlwaysHasData(false);
}

TEST_F(CPhysicalLayerIntegrationTest, TransactFromTheConnectionThreadDoesNotWaitForAForeignCaller)
{
    CFakePhysicalLayer& layer = StartConnected();
    // An unsolicited frame consumes the pushed octet, so the single 7F does not keep the input
    // filled.
    m_host->SetReadFrame([&](CBuffer& frame, CBuffer& request) -> HRESULT {
        if (request.GetLength() != 0) return frame.AppendByte(0x02);  // a reply
        std::uint8_t octet = 0;
        const HRESULT hr = layer.ReadByte(&octet);
        if (Failed(hr)) return hr;
        return frame.AppendByte(octet);
    });

    std::future<HRESULT> foreign;
    HRESULT own = E_UNEXPECTED;
    bool foreignWasWaiting = false;
    CBuffer foreignSend;
    ASSERT_EQ(foreignSend.AppendByte(0xF0), S_OK);
    CBuffer foreignReply;
    platform::CEvent processed(platform::CEvent::EReset::Manual);
    // The hook makes the two callers overlap: it starts a foreign transaction, waits until that is
    // pending, then runs its own. If its own call waited for the caller lock, neither could go on,
    // since the foreign caller holds the lock until this very thread serves it.
    m_host->SetProcessHook([&](CBuffer&) {
        // On the connection thread: a foreign caller holds the caller lock and waits for this thread.
        foreign = std::async(std::launch::async, [&] { return layer.Transact(&foreignSend, &foreignReply, nullptr); });
        // Returning here leaves the event unset, so the test fails at its wait below instead of
        // going on without an overlap.
        if (!platform::test::WaitUntil([&] { return layer.IsRequestPending(); }, kBoundMs)) return;
        CBuffer send;
        CBuffer reply;
        send.AppendByte(0x0E);
        own = layer.Transact(&send, &reply, nullptr);
        // Still pending after the inner transaction, so that one ran ahead of the foreign request
        // and did not serve it on the way.
        foreignWasWaiting = layer.IsRequestPending();
        processed.Set();
    });
    layer.PushInput({0x7F});
    // The results written by the hook may be read only after this wait.
    ASSERT_TRUE(processed.Wait(kBoundMs));
    m_host->SetProcessHook(nullptr);

    EXPECT_EQ(own, S_OK);
    EXPECT_TRUE(foreignWasWaiting);
    ASSERT_TRUE(foreign.valid());
    ASSERT_EQ(foreign.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
    EXPECT_EQ(foreign.get(), S_OK);
    EXPECT_EQ(CRecordingIOHost::Hex(foreignReply), "02");
    // F0 was posted first but goes out second, once the callback has returned to the thread's
    // loop.
    EXPECT_EQ(layer.SentFrames(), (std::vector<std::string>{"0E", "F0"}));
}

TEST_F(CPhysicalLayerIntegrationTest, UnreadInputDoesNotMakeTheThreadSpin)
{
    struct SCase {
        const char* name;
        HRESULT canReceive;
        std::uint32_t mostTurns;  // in the window below; a spin would make many thousands
    };
    // 1000 ms waits while the host reads nothing; 40 ms polls while the reader takes nothing.
    const SCase cases[] = {{"the host reads nothing", E_FAIL, 5}, {"the reader takes nothing", S_OK, 60}};
    constexpr std::uint32_t kWindowMs = 600;
    // Manual reset and set from the start, so a wait on it returns at once. A thread that waited
    // on it with input left unread would spin.
    platform::CEvent portEvent(platform::CEvent::EReset::Manual, true);  // the port keeps saying "input"
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_host->SetCanReceive(c.canReceive);
        m_host->SetReadFrame([](CBuffer&, CBuffer&) { return E_FAIL; });
        CFakePhysicalLayer& layer = Make();
        layer.SetConnectDefault(true);
        layer.SetAlwaysHasData(true);
        layer.SetWaitHandle(&portEvent);
        ASSERT_TRUE(layer.StartThread());
        ASSERT_TRUE(m_host->WaitForEvent(6, 1, kBoundMs));

        // The difference leaves out the turns made while connecting.
        const std::uint32_t before = layer.IdleCalls();
        std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
        const std::uint32_t turns = layer.IdleCalls() - before;
        EXPECT_LE(turns, c.mostTurns);
        EXPECT_FALSE(layer.LastTurnWaitedOnHandle());
        // The layer is stopped before the next round replaces it, and the events are cleared so
        // that the next wait for event 6 cannot be met by this round's event.
        layer.Stop();
        m_host->Clear();
    }
    m_host->SetCanReceive(S_OK);
}

TEST_F(CPhysicalLayerIntegrationTest, AfterGivingUpTheThreadIdlesUntilStopped)
{
    CFakePhysicalLayer& layer = Make();  // recover off: the first failure gives up
    ASSERT_TRUE(layer.StartThread());
    ASSERT_TRUE(m_host->WaitForEvent(18, 1, kBoundMs));
    // Event 18 comes just before the state changes to Stopped.
    ASSERT_TRUE(platform::test::WaitUntil([&] { return layer.GetState() == EPhysicalLayerState::Stopped; }, kBoundMs));
    // Giving up ends the connection work but not the thread, so the layer counts as running in
    // state Stopped, and Stop still has a thread to end.
    EXPECT_TRUE(layer.IsRunning());
    STransactCounters counters;
    CBuffer send;
    ASSERT_EQ(send.AppendByte(0x01), S_OK);
    EXPECT_EQ(layer.Transact(&send, nullptr, &counters), E_FAIL);
    EXPECT_EQ(counters.SendFailures, 1u);
    const std::uint32_t idle = layer.IdleCalls();

    m_host->Clear();
    layer.Stop();
    // There was never a connection, so 17 is missing and the host hears of no disconnect.
    EXPECT_EQ(m_host->EventCodes(), (std::vector<std::int32_t>{15, 16}));
    EXPECT_EQ(layer.IdleCalls(), idle) << "no turns after giving up";
    EXPECT_EQ(m_host->DisconnectedCount(), 0u);
}

TEST_F(CPhysicalLayerIntegrationTest, ReleasingTheLastReferenceStopsTheThread)
{
    StartConnected();
    // The host's hold must go first; otherwise the Reset below would not drop the last reference
    // and the thread would run on.
    m_host->SetChannel(nullptr);
    m_host->Clear();
    m_layer.Reset();
    EXPECT_EQ(m_host->EventCodes(), (std::vector<std::int32_t>{17, 15, 16}));
    EXPECT_EQ(m_host->DisconnectedCount(), 1u);
}

TEST_F(CPhysicalLayerIntegrationTest, AnExceptionInTheBodyEndsTheThreadLikeAStop)
{
    CFakePhysicalLayer& layer = StartConnected();
    m_host->Clear();
    std::atomic<bool> thrown{false};
    layer.SetIdleHook([&] {
        // The exchange lets the hook throw only once, so the thread started again below is not hit
        // by it.
        if (!thrown.exchange(true)) throw std::runtime_error("a fault of the channel");
    });
    ASSERT_TRUE(m_host->WaitForEvent(16, 1, kBoundMs));
    // Event 16 can be seen before the job is marked as ended, so the running flag is polled.
    ASSERT_TRUE(platform::test::WaitUntil([&] { return !layer.IsRunning(); }, kBoundMs));
    EXPECT_EQ(m_host->EventCodes(), (std::vector<std::int32_t>{17, 15, 16}));
    EXPECT_EQ(m_host->DisconnectedCount(), 1u);
    EXPECT_EQ(layer.GetState(), EPhysicalLayerState::Stopped);
    EXPECT_FALSE(layer.IsLinkUp());
    EXPECT_TRUE(HasLine("Physical layer thread left by an exception!"));
    const auto operations = layer.Operations();
    // The clean-up after an exception disconnects and terminates exactly once, as a normal stop
    // would.
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "Disconnect"), 1);
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "Terminate"), 1);
    STransactCounters counters;
    EXPECT_EQ(layer.Transact(nullptr, nullptr, &counters), E_FAIL);

    // The thread is gone, so a new start runs a new one (it does not answer for the dead thread).
    m_host->Clear();
    EXPECT_TRUE(layer.StartThread());
    EXPECT_TRUE(m_host->WaitForEvent(6, 1, kBoundMs));
    const auto again = layer.Operations();
    // The layer's list of operations is not cleared with the host, so it holds the Initialize of
    // both runs.
    EXPECT_EQ(std::count(again.begin(), again.end(), "Initialize"), 2);
}

TEST_F(CPhysicalLayerIntegrationTest, AnExceptionBeforeInitialisationFailsTheStart)
{
    CFakePhysicalLayer& layer = Make();
    layer.SetAttemptHook([] { throw std::runtime_error("no port"); });  // inside Initialize
    // The exception must reach the waiting StartThread as a failure. The same layer can then start
    // normally once the hook is removed.
    EXPECT_FALSE(layer.StartThread());
    EXPECT_FALSE(layer.IsRunning());
    EXPECT_EQ(layer.GetState(), EPhysicalLayerState::Stopped);
    EXPECT_TRUE(HasLine("Physical layer thread left by an exception!"));
    layer.SetAttemptHook(nullptr);
    layer.SetConnectDefault(true);
    EXPECT_TRUE(layer.StartThread());
    EXPECT_TRUE(m_host->WaitForEvent(6, 1, kBoundMs));
}

// The owner's last reference released on the connection thread itself (from a callback). The state
// the hooks share is held by them, so a hook that runs late finds it still there.
struct SReleaseWatch {
    std::atomic<bool> released{false};
    std::atomic<std::uint32_t> threadId{0};
    std::atomic<bool> gone{false};
    std::atomic<bool> goneOnItsThread{false};
};

// Moves the owner's reference into an idle hook, which releases it on the connection thread, and
// waits until the layer is destroyed or the bound has passed. Callers must check gone, since a
// timeout is not reported otherwise. The owner is empty afterwards.
std::shared_ptr<SReleaseWatch> ReleaseOnTheConnectionThread(TComPtr<CFakePhysicalLayer>& owner, CRecordingIOHost& host)
{
    auto watch = std::make_shared<SReleaseWatch>();
    CFakePhysicalLayer* layer = owner.Get();
    layer->SetDestroyedHook([watch] {
        // Stored before gone, because the waiting test reads it as soon as gone is true.
        watch->goneOnItsThread.store(platform::CurrentThreadId() == watch->threadId.load());
        watch->gone.store(true);
    });
    host.SetChannel(nullptr);
    // Detach hands over the reference without releasing it. The raw layer pointer stays usable
    // until the hook is installed; from then on the object may vanish at any turn.
    IIOInterface* last = owner.Detach();
    layer->SetIdleHook([watch, last] {
        // The loop may call the hook again before the thread ends, and a second Release would drop
        // a reference nobody holds.
        if (watch->released.exchange(true)) return;
        watch->threadId.store(platform::CurrentThreadId());
        last->Release();
    });
    platform::test::WaitUntil([&] { return watch->gone.load(); }, kBoundMs);
    return watch;
}

#ifdef NDEBUG
TEST_F(CPhysicalLayerIntegrationTest, TheLastReleaseOnTheConnectionThreadDefersTheDelete)
{
    StartConnected();
    m_host->Clear();
    const auto watch = ReleaseOnTheConnectionThread(m_layer, *m_host);
    ASSERT_TRUE(watch->gone.load());
    // The thread ended as a stop does, then deleted the object itself.
    EXPECT_TRUE(watch->goneOnItsThread.load());
    EXPECT_EQ(m_host->EventCodes(), (std::vector<std::int32_t>{17, 15, 16}));
    EXPECT_EQ(m_host->DisconnectedCount(), 1u);
}
#else
TEST_F(CPhysicalLayerIntegrationTest, TheLastReleaseOnTheConnectionThreadAssertsInADebugBuild)
{
    // In this style the child process runs the test anew from its start instead of only forking,
    // which suits code with threads. The connection is started inside the statement, so its thread
    // lives in the child that is to die.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            StartConnected();
            ReleaseOnTheConnectionThread(m_layer, *m_host);
        },
        "released on its own connection thread");
}
#endif

TEST_F(CPhysicalLayerIntegrationTest, RetriesFollowTheManualClock)
{
    // Installed before the layer is made, so the thread sees the manual clock from its first
    // attempt.
    m_useClock.emplace(m_clock);
    platform::CManualClock& clock = m_clock;
    m_settings->SetBool("IO.RecoverEnable", 1);
    m_settings->SetNumber("IO.RecoverPeriodSec", 30);
    CFakePhysicalLayer& layer = Make();
    // The first attempt fails, which starts the recover period, and the second connects.
    layer.ScriptConnects({false, true});
    ASSERT_TRUE(layer.StartThread());
    ASSERT_TRUE(m_host->WaitForEvent(5, 1, kBoundMs));

    // The period of 30 s is 30000 ms, reached in two steps: 29999 and 1. Advancing the clock does
    // not itself end the thread's wait, so each step is followed by a wake that makes it look at
    // the time again.
    clock.AdvanceMs(29999);
    layer.WakeThread();
    clock.AdvanceMs(1);
    layer.WakeThread();
    ASSERT_TRUE(m_host->WaitForEvent(14, 1, kBoundMs));
    const auto events = m_host->Events();
    std::vector<std::string> texts;
    for (const auto& event : events) {
        if (event.code == 12 || event.code == 14) texts.push_back(event.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Reconnecting physical layer (retry #1)...",
                                               "Physical layer reconnected (on retry #1)!"}));
    EXPECT_EQ(layer.ConnectCalls(), 2u);
}

} // namespace
