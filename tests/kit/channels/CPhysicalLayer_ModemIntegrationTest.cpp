// The modem channel's own connection thread over a fake line service: the hang-up tag runs on that
// thread, and host threads use the tags while a dial is in progress (run under ThreadSanitizer too).

#include "kit/channels/CPhysicalLayer_Modem.h"

#include "kit/CConfigData.h"
#include "kit/SIORequest.h"
#include "morvel/morvel.h"
#include "platform/LineErrors.h"
#include "platform/ThisThread.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CFakeLineService.h"
#include "tests/support/CRecordingIOHost.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/PlatformTestWait.h"
#include "tests/support/TestGlobals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the modem channel with its real connection thread against a fake line service, so tag calls
// from other threads truly cross over to it. Start builds the layer from the settings, gives it to
// the recording host and starts its thread; Read and Write then use the tags as host threads
// would. Results are judged by return codes, logged lines with their thread id, host events and
// the service's call counts, which the background thread may fill late, hence the bounded waits of
// kBoundMs.
constexpr std::uint32_t kBoundMs = 10000;

class CModemLayerOverFake : public CPhysicalLayer_Modem {
public:
    CModemLayerOverFake(const TIOApi<CIOGlobals>& owner, IIOHost* host, const CConfigData& settings,
                        platform::ILineService* service)
        : CPhysicalLayer_Modem(owner, host, settings, service)
    {
    }
};

class CPhysicalLayer_ModemIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_settings = std::make_unique<CConfigData>(m_globals.Get());
        m_settings->SetNumber("IO.TAPI.ModemID", 5);
        m_settings->SetString("IO.TAPI.PhoneNumber", "5551002");
        m_host = TComPtr<CRecordingIOHost>::Attach(new CRecordingIOHost);
    }

    // The thread is stopped first because it may still use the host, the settings and the service.
    // The host is then given a null channel before the layer is released. A test that fails before
    // Start leaves m_layer null, so both steps on the layer must tolerate that.
    void TearDown() override
    {
        if (m_layer) m_layer->StopThread();
        m_host->SetChannel(nullptr);
        m_layer.Reset();
    }

    // Settings are handed over in the constructor and the thread starts dialling at once, so a
    // test writes its IO values before calling this.
    void Start()
    {
        m_layer = TComPtr<CModemLayerOverFake>::Attach(
            new CModemLayerOverFake(TIOApi<CIOGlobals>(m_globals.Get()), m_host.Get(), *m_settings, &m_service));
        m_host->SetChannel(m_layer.Get());
        ASSERT_TRUE(m_layer->StartThread());
    }

    static SIORequest Request(std::uint16_t n4)
    {
        SIORequest request {};
        request.m_size = 1;
        request.m_n1 = -1;
        request.m_n3 = CPhysicalLayer_Modem::kTagN3;
        request.m_n4 = n4;
        return request;
    }

    HRESULT Write(std::uint16_t n4, const char* text)
    {
        SIORequest request = Request(n4);
        CValueHolder value;
        hvSetSTR(value, text);
        return m_layer->SetProperty(CPhysicalLayer_Modem::kTagN3, n4, &request, value);
    }

    HRESULT Read(std::uint16_t n4)
    {
        SIORequest request = Request(n4);
        CValueHolder value;
        return m_layer->GetProperty(CPhysicalLayer_Modem::kTagN3, n4, &request, value);
    }

    TComPtr<CRecordingLogger> m_logger;
    CIOGlobalsPtr m_globals;
    std::unique_ptr<CConfigData> m_settings;
    TComPtr<CRecordingIOHost> m_host;
    CFakeLineService m_service;
    TComPtr<CModemLayerOverFake> m_layer;
};

TEST_F(CPhysicalLayer_ModemIntegrationTest, TheHangUpTagRunsOnTheConnectionThread)
{
    m_settings->SetNumber("IO.ConnectionMode", 1);
    Start();
    // Mode 1 places no call by itself, so there is nothing to hang up and the tag fails. The log
    // line's thread id shows where the attempt ran.
    EXPECT_EQ(Write(CPhysicalLayer_Modem::kTagHangUp, "1"), E_FAIL);
    const std::uint32_t me = platform::CurrentThreadId();
    bool found = false;
    for (const CRecordingLogger::SLine& line : m_logger->Lines()) {
        if (line.text.find("HangUpCall():  no call to hang-up!") == std::string::npos) continue;
        found = true;
        EXPECT_NE(line.thread, me);
    }
    // Without this check the loop would pass when no line matched.
    EXPECT_TRUE(found);
}

TEST_F(CPhysicalLayer_ModemIntegrationTest, TagsDuringADialAndAHangUpThatStopsIt)
{
    // The call never comes up by itself: the connection thread waits in Connect.
    m_settings->SetNumber("IO.RecoverEnable", 1);
    // 30 s is well above the 10 s bound, so a redial after the failed attempt does not disturb the
    // count of one MakeCall.
    m_settings->SetNumber("IO.RecoverPeriodSec", 30);
    Start();
    ASSERT_TRUE(platform::test::WaitUntil([&] { return m_service.Count("MakeCall") == 1; }, kBoundMs));

    std::atomic<bool> stop {false};
    std::atomic<int> failures {0};
    auto reader = [&] {
        while (!stop.load()) {
            // These are the readable tags; 1 and 4 are commands and fail on a read.
            for (std::uint16_t n4 : {0, 2, 3, 5, 6}) {
                if (Read(n4) != S_OK) ++failures;
            }
        }
    };
    auto writer = [&] {
        int round = 0;
        while (!stop.load()) {
            // Round 0 writes 5551003, round 1 writes 5551002, so the readers meet a number that
            // keeps changing.
            if (Write(CPhysicalLayer_Modem::kTagPhoneNumber, (round++ % 2) ? "5551002" : "5551003") != S_OK) ++failures;
            // The dial tag reports S_OK even while a call is in progress; the MakeCall count below
            // shows that no second call came of it.
            if (Write(CPhysicalLayer_Modem::kTagDial, "") != S_OK) ++failures;
        }
    };
    std::thread threads[] = {std::thread(reader), std::thread(reader), std::thread(writer)};
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);

    // The hang-up reaches the waiting dial: the call is dropped and the attempt fails.
    const auto before = std::chrono::steady_clock::now();
    // The write returns with the call already dropped, so Drop can be counted without waiting. The
    // failure event may follow later and is polled for.
    EXPECT_EQ(Write(CPhysicalLayer_Modem::kTagHangUp, ""), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(m_service.Count("Drop"), 1u);
    EXPECT_EQ(m_service.Count("MakeCall"), 1u);
    ASSERT_TRUE(platform::test::WaitUntil(
        [&] {
            for (const CRecordingIOHost::SEvent& event : m_host->Events()) {
                if (event.source == -1 && event.code == 5) return true;
            }
            return false;
        },
        kBoundMs));
}

}  // namespace
