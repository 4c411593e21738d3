// A station of role 1003 run by the driver instance on a serial channel over a pseudo-terminal, with
// the independent peer at the far end (no link procedure): the I/O thread connects and activates,
// a host write runs one command (send, confirmation, termination) and the peer's answers, a
// wrong common address and noise come back through the receive path, and the peer's single point
// reaches a host callback started through the instance.
#include "host/CCacheSink.h"
#include "iec/CAppCommand.h"
#include "iec/CIEC.h"
#include "iec/CIECFactory.h"
#include "iec/CStation.h"
#include "iec/app/CData.h"
#include "iec/app/CTagPrimitive.h"
#include "kit/CConfigData.h"
#include "kit/IIOAdviseTag.h"
#include "kit/IIOParseTag.h"
#include "kit/TComPtr.h"
#include "platform/Clock.h"
#include "tests/kit/CIOHostTestFixture.h"
#include "tests/support/CPeerProcess.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/CSpecialTagReader.h"
#include "tests/support/CTestStation.h"
#include "tests/support/CValueHolder.h"
#include "tests/support/TestGlobals.h"
#include "tests/support/PlatformTestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
using platform::test::WaitUntil;

// Upper limit in milliseconds for the waits on the peer and on the log. The waits poll a
// condition, so the size of this limit costs time only when something fails.
constexpr std::uint32_t kBoundMs = 20000;
// Serial port number that ties two settings together: the port map file binds it to the peer's
// pseudo-terminal and IO.Serial.Port asks for it, so both must use the same value.
constexpr std::uint16_t kPort = 7;
constexpr std::uint8_t kSingleCommand = 45; // C_SC_NA_1
constexpr std::uint8_t kActivation = 6;
constexpr std::uint8_t kActCon = 7;
constexpr std::uint8_t kActTerm = 10;
// Both codes have the top bit set, so they count as failed HRESULTs. They tell a missing answer
// from an answer with an unexpected cause.
constexpr HRESULT kNoAnswer = static_cast<HRESULT>(0x8004EF03);
constexpr HRESULT kWrongCause = static_cast<HRESULT>(0x8004EF04);

// Takes writes of N2 = 11 and runs one single command for IOA N3: send, wait for the confirmation,
// wait for the termination. Records the causes it saw.
class CCommandPrimitive : public CTagPrimitive {
public:
    explicit CCommandPrimitive(CStation& station) : CTagPrimitive(station) {}
    HRESULT Write(HVALUE value, SIORequest* request) override
    {
        // A write with another N2 is declined before anything is sent or recorded.
        if (!request || request->m_n2 != 11) return kNotMine;
        CStation& station = GetStation();
        CData item(station, kSingleCommand, request->m_n3);
        item.DataUnitId().cot = kActivation;
        item.DataUnitId().commonAddress = static_cast<std::uint16_t>(station.GetCommonAddress());
        std::int32_t state = 0;
        hvGetI32(value, &state);
        // Any non-zero number goes out as 1 (ON), zero as 0 (OFF).
        hvSetU8(item.GetValue(), state != 0 ? 1 : 0);
        // One command object spans both answers: it has to stay alive from the send until the
        // termination is read, because the second receive continues the same command.
        CAppCommand command("SingleCommand", station, &item, nullptr);
        if (!station.SendAndReceiveCommand(command, -1)) return kNoAnswer;
        // The cause is recorded before the next receive, since the same answer header is read
        // again afterwards for the termination. A command that runs through leaves 7, then 10.
        Record(command.GetAnswerHeader().cot);
        if (command.GetAnswerHeader().cot != kActCon) return kWrongCause;
        if (!station.ReceiveCommand(command, 0)) return kNoAnswer;
        Record(command.GetAnswerHeader().cot);
        return command.GetAnswerHeader().cot == kActTerm ? S_OK : kWrongCause;
    }
    // Returns a copy made under the lock, so the caller can compare it while another thread is
    // still in Write.
    std::vector<int> Causes()
    {
        std::lock_guard hold(m_lock);
        return m_causes;
    }

private:
    void Record(int cause)
    {
        std::lock_guard hold(m_lock);
        m_causes.push_back(cause);
    }
    std::mutex m_lock;
    std::vector<int> m_causes;
};

// Runs a driver instance with a station maker that puts a CCommandPrimitive into each
// CTestStation. SetUp builds the logger, globals and factory but opens nothing; a test must first
// get the device path from its peer and pass it to Start. Stations come into being later, when a
// request names them, and TearDown checks that none is left alive.
class CStationIntegrationTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_logger = TComPtr<CLogFileRecorder>::Attach(new CLogFileRecorder);
        ASSERT_EQ(CreateTestGlobals(m_logger.Get(), m_globals), S_OK);
        m_factory = TComPtr<CIECFactory>::Attach(new CIECFactory(m_globals.Get()));
        // The maker captures the fixture, and each new station overwrites the two stored pointers.
        // With several stations they refer to the one made last.
        m_factory->SetStationMaker([this](CIEC& host, const SStationDataFields& record) -> CStation* {
            auto* station = new (std::nothrow) CTestStation(host, record);
            if (!station) return nullptr;
            auto* primitive = new (std::nothrow) CCommandPrimitive(*station);
            station->AdoptPrimitive(primitive);
            m_primitive.store(primitive);
            m_station.store(station);
            return station;
        });
        m_tags.SetInstance(m_factory.Get());
    }
    void TearDown() override
    {
        // Communication stops before the factory and then the globals are released, so the live
        // count below is taken after everything that could hold a station has gone. The null check
        // covers a SetUp that failed before the factory was made.
        if (m_factory) m_factory->StopComm(0, 0, 0, 0);
        m_factory.Reset();
        m_globals.Reset();
        EXPECT_EQ(CTestStation::LiveCount(), 0);
    }

    // Configures role 1003 on the given device and starts communication; false if saving, applying
    // or starting fails. The time-out is in seconds: the default 1 shows up in the log as 1000 ms.
    bool Start(const std::string& device, std::uint32_t appTimeout = 1)
    {
        // The map must exist before StartComm, which needs it to find the device behind port 7. It
        // is a member so that it outlives this call.
        m_map = std::make_unique<CSerialPortMapFile>(std::vector<std::pair<std::uint16_t, std::string>>{{kPort, device}});
        CConfigData store(m_globals.Get());
        store.SetNumber("IEC.Protocol", 1003);
        store.SetNumber("IEC.EnableCallbacks", 1);
        store.SetNumber("IEC.AppTimeout", appTimeout);
        store.SetNumber("IEC.SlavePollTime", 20);
        store.SetString("IO.Type", "Serial");
        store.SetNumber("IO.Serial.Port", kPort);
        store.SetNumber("IO.Serial.Baudrate", 9600);
        store.SetNumber("IO.TimeoutMs", 500);
        if (!store.SaveGenericConfig(m_settings)) return false;
        if (Failed(m_factory->SetSettingsHandle(m_settings))) return false;
        return m_factory->StartComm(0, 0, 0, 0) == S_OK;
    }

    // Issues a single command as a host would: n1 selects the station, the fixed 11 is the N2 that
    // CCommandPrimitive accepts, and n3 becomes the information object address. The call blocks
    // until the command has ended, which the tests use to time it.
    HRESULT Write(std::int16_t n1, std::uint16_t n3, std::int32_t state)
    {
        SIORequest request = m_tags.Request(EIOOperation::WriteValue, n1, 11, n3, 0);
        CValueHolder value;
        hvSetI32(value, state);
        return m_factory->IO(&request, value);
    }

    TComPtr<CLogFileRecorder> m_logger;
    CIOGlobalsPtr m_globals;
    TComPtr<CIECFactory> m_factory;
    std::unique_ptr<CSerialPortMapFile> m_map;
    CValueHolder m_settings;
    CSpecialTagReader m_tags;
    // Atomic because the maker can run on a thread other than the one reading the pointers. They
    // are plain pointers that keep nothing alive, so use them only while the station exists.
    std::atomic<CCommandPrimitive*> m_primitive{nullptr};
    std::atomic<CTestStation*> m_station{nullptr};
};

// Builds the peer's script entry for a spontaneous single point (type 1, cause 3), IOA 100, value
// on. Only the common address varies; the link address stays 5, so a frame with ca 6 differs from
// a good one in nothing but the ASDU address.
std::string SinglePoint(std::uint32_t ca)
{
    return "{\"frame\": \"variable\", \"prm\": 1, \"dir\": 0, \"fcb\": 0, \"fcv\": 0, \"fc\": 3, \"address\": 5, "
           "\"asdu\": {\"type\": 1, \"sq\": 0, \"cause\": 3, \"pn\": 0, \"test\": 0, \"ca\": " +
           std::to_string(ca) + ", \"objects\": [{\"ioa\": 100, \"SIQ\": {\"spi\": 1, \"bl\": 0, \"sb\": 0, \"nt\": 0, "
           "\"iv\": 0}}]}}";
}

TEST_F(CStationIntegrationTest, ACommandGetsItsConfirmationAndTerminationFromThePeer)
{
    CPeerProcess peer;
    // The script moves in step with the three writes below: confirmed and terminated, refused,
    // unanswered. Only then come the wrong common address, three octets of which none is a frame
    // start (10, 68 or E5), and last the valid point, so its arrival shows that reception survived
    // both disturbances.
    const std::string script = peer.WriteFile(
        "script.txt",
        "answer con+term\n"
        "wait 1 30\n"
        "answer negative\n"
        "wait 2 30\n"
        "answer silent\n"
        "wait 3 30\n"
        "send " + SinglePoint(6) + "\n"
        "send 00 FF 33\n"
        "send " + SinglePoint(5) + "\n"
        "pause 1\n");
    ASSERT_TRUE(peer.Start({"play", "--profile", "101", "--pty", "--connect-timeout", "20", script}))
        << peer.Problem();
    const std::string first = peer.WaitFirstLine(kBoundMs);
    const std::string key = "\"path\": \"";
    ASSERT_NE(first.find(key), std::string::npos) << first;
    // The path is the text between the key and the next quote. The check above is needed: npos
    // plus the key's 9 characters would wrap round to 8 and cut out an arbitrary piece.
    const std::size_t at = first.find(key) + key.size();
    ASSERT_TRUE(Start(first.substr(at, first.find('"', at) - at)));

    // The host advises the peer's single point, validated through the instance as the host does.
    SIOTagDescriptor tag{};
    tag.m_type = kTagTypeValueHandle;
    tag.m_elementCount = 1;
    const std::u16string item = u"5:SP:100";
    ASSERT_EQ(static_cast<IIOParseTag*>(m_factory.Get())->Validate(u"", item.c_str(), &tag), S_OK);
    // Takes over the parse result from the tag descriptor and holds it to the end of the test, as
    // the advise request carries only a bare pointer to it.
    const TComPtr<IIOParseBlob> blob = TComPtr<IIOParseBlob>::Attach(tag.DetachParseBlob());
    SIORequest advise = m_tags.Request(EIOOperation::ReadValue, tag.m_n1, tag.m_n2, tag.m_n3, tag.m_n4);
    advise.m_itemText = item.c_str();
    advise.m_parseBlob = blob.Get();
    const TComPtr<CCacheSink> sink = CCacheSink::Create();
    ASSERT_TRUE(sink);
    // The last argument is the callback id; the values below are matched against it and Stop uses
    // it again.
    ASSERT_EQ(static_cast<IIOAdviseTag*>(m_factory.Get())->Start(&advise, sink.Get(), 1), S_OK);

    // The first tag makes station 5; its I/O thread connects and activates it.
    CValueHolder value;
    SIORequest read = m_tags.Request(EIOOperation::ReadValue, 5, 1, 0, 0);
    // The result is ignored on purpose: the read matters for creating the station, which need not
    // be linked yet. The wait that follows is the real check.
    m_factory->IO(&read, value);
    ASSERT_TRUE(WaitUntil([&] { return m_logger->Contains("Station 5: [alwaysactive,*ACTIVE,"); }, kBoundMs))
        << m_logger->Text();
    EXPECT_TRUE(m_logger->Contains("RUNTHREAD: Connected"));

    EXPECT_EQ(Write(5, 11, 1), S_OK) << m_logger->Text();
    ASSERT_NE(m_primitive.load(), nullptr);
    // Checked before the other writes, because the list is never cleared and they may add to it.
    EXPECT_EQ(m_primitive.load()->Causes(), (std::vector<int>{kActCon, kActTerm})) << "both, in order";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(Write(5, 11, 1), S_OK) << "a negative confirmation fails";
    // The limit lies below the 1000 ms application time-out, so passing it shows that the refusal
    // itself ended the write and not the timer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900)) << "at once";

    const auto silent = std::chrono::steady_clock::now();
    EXPECT_NE(Write(5, 11, 1), S_OK);
    const auto took = std::chrono::steady_clock::now() - silent;
    // Allows 100 ms of tolerance under the nominal 1000 ms.
    EXPECT_GE(took, std::chrono::milliseconds(900)) << "after the application time-out";
    EXPECT_TRUE(m_logger->Contains("*** Error:  Application timeout elapsed for command 'SingleCommand' (1000 ms)"));

    CTestStation* station = m_station.load();
    ASSERT_NE(station, nullptr);
    // Three command answers (confirmation and termination of the first write, the negative
    // confirmation of the second; the third got none) plus the one single point with the right
    // address.
    ASSERT_TRUE(station->WaitForItems(3 + 1, kBoundMs)) << m_logger->Text();
    EXPECT_TRUE(WaitUntil([&] { return m_logger->Contains("ASDU Common Address mismatch (expected 5, received 6)"); },
                          kBoundMs));
    EXPECT_TRUE(m_logger->Contains("Octets dropped, 3 octet(s) start no frame"));
    const std::vector<std::string> items = station->Items();
    EXPECT_EQ(items.back(), "1:100") << "the right common address is delivered";

    // The single point of station 5 (on) reaches the host's callback through the station's point store.
    std::vector<SCallbackValue> values;
    // Each drain empties the sink, so values are collected across polls. The whole collection is
    // searched because another value may arrive before the ON state.
    const bool arrived = WaitUntil(
        [&] {
            for (SCallbackValue& got : sink->Drain()) values.push_back(std::move(got));
            for (const SCallbackValue& seen : values) {
                std::int32_t state = -1;
                if (seen.callbackId == 1 && seen.value.Get() && hvGetI32(seen.value.Get(), &state) && state == 1)
                    return true;
            }
            return false;
        },
        kBoundMs);
    EXPECT_TRUE(arrived) << values.size() << " value(s)\n" << m_logger->Text();
    EXPECT_TRUE(m_logger->Contains("Station 5: tag SP:100 entered advise")) << m_logger->Text();
    EXPECT_EQ(static_cast<IIOAdviseTag*>(m_factory.Get())->Stop(1), S_OK);
}

// Puts three host calls into each of two stations and stops communication under them. The
// application time-out is 30 s, so calls that return within a second of the stop were released by
// it and did not simply expire.
TEST_F(CStationIntegrationTest, RemovalReleasesEveryHostThreadInsideAStationAtOnce)
{
    CPeerProcess peer;
    const std::string script = peer.WriteFile("script.txt", "answer silent\npause 30\n");
    ASSERT_TRUE(peer.Start({"play", "--profile", "101", "--pty", "--connect-timeout", "20", script}))
        << peer.Problem();
    const std::string first = peer.WaitFirstLine(kBoundMs);
    const std::string key = "\"path\": \"";
    ASSERT_NE(first.find(key), std::string::npos) << first;
    const std::size_t at = first.find(key) + key.size();
    ASSERT_TRUE(Start(first.substr(at, first.find('"', at) - at), 30));

    struct SCall {
        // Starts as S_OK, the value the test rejects, so a call that never stored a result would
        // be noticed. The end time needs no atomic: it is read only after the threads are joined.
        std::atomic<HRESULT> result{S_OK};
        std::chrono::steady_clock::time_point end;
    };
    constexpr int kStations = 2;
    SCall calls[kStations][3];
    std::vector<std::thread> threads;
    for (int s = 0; s < kStations; ++s) {
        const auto n1 = static_cast<std::int16_t>(5 + s);
        // The first write waits for its answer (the peer is silent), holding the application lock.
        threads.emplace_back([&, n1, s] {
            calls[s][0].result = Write(n1, 11, 1);
            calls[s][0].end = std::chrono::steady_clock::now();
        });
        ASSERT_TRUE(WaitUntil([&] { return m_logger->Contains("Station " + std::to_string(n1) + ": Created!"); },
                              kBoundMs));
        // The log line proves only that the station exists. The pause gives the first write time
        // to send its command and settle into its wait, so that the second write finds the lock
        // taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The second waits for the application lock; a third reads.
        threads.emplace_back([&, n1, s] {
            calls[s][1].result = Write(n1, 11, 1);
            calls[s][1].end = std::chrono::steady_clock::now();
        });
        threads.emplace_back([&, n1, s] {
            CValueHolder value;
            SIORequest read = m_tags.Request(EIOOperation::ReadValue, n1, 1, 0, 0);
            calls[s][2].result = m_factory->IO(&read, value);
            calls[s][2].end = std::chrono::steady_clock::now();
        });
    }
    // Lets the calls started last get inside their station before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Taken before StopComm, so the time the stop itself needs counts towards the limit.
    const auto stop = std::chrono::steady_clock::now();
    // TearDown calls StopComm again, so stopping an instance that is already stopped has to be
    // harmless.
    m_factory->StopComm(0, 0, 0, 0);
    for (std::thread& thread : threads) thread.join();
    for (int s = 0; s < kStations; ++s) {
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(std::to_string(s) + "/" + std::to_string(c));
            EXPECT_NE(calls[s][c].result.load(), S_OK);
            EXPECT_LT(calls[s][c].end - stop, std::chrono::milliseconds(1000));
        }
    }
    // The two messages belong to different waits: the first to a write that was waiting for its
    // answer, the second to one whose command never started.
    EXPECT_TRUE(m_logger->Contains("*** Error:  Application command 'SingleCommand' cancelled"));
    EXPECT_TRUE(m_logger->Contains("*** Error:  failed to start command 'SingleCommand'"));
    // Polled, as the last reference to a station may go away only after StopComm has returned.
    EXPECT_TRUE(WaitUntil([&] { return CTestStation::LiveCount() == 0; }, kBoundMs));
    EXPECT_TRUE(m_logger->Contains("Station 5: Destroyed"));
    EXPECT_TRUE(m_logger->Contains("Station 6: Destroyed"));
}

} // namespace
