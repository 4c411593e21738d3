// The meter password stays out of the log of role 1001: the driver writes it to the independent
// peer on a pseudo-terminal (tests/peers/iec60870.py), the peer mirrors it, then sends it once more
// with a bad checksum. The frame trace, the TX and RX dumps and the drop lines show it nowhere.

#include "iec/CIEC.h"
#include "iec/CIECFactory.h"
#include "iec/CIECFrame.h"
#include "kit/CBuffer.h"
#include "kit/CConfigData.h"
#include "kit/CIOGlobals.h"
#include "kit/TComPtr.h"
#include "morvel/morvel.h"
#include "tests/kit/CRecordingLogger.h"
#include "tests/support/CPeerProcess.h"
#include "tests/support/CSerialPortMapFile.h"
#include "tests/support/CTestIECFactory.h"
#include "tests/support/CTestStation.h"
#include "tests/support/HexOctets.h"
#include "tests/support/TestGlobals.h"
#include "tests/support/PlatformTestWait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

using testing::HasSubstr;
using platform::test::WaitUntil;
using testing::Not;

constexpr std::uint32_t kBoundMs = 20000;
constexpr std::uint16_t kPort = 9;

TEST(CIEC102ZivPasswordIntegrationTest, ThePasswordIsInNoLogLine)
{
    bool mustFail = false;
    const std::string missing = CPeerProcess::MissingTool("python3", mustFail);
    if (!missing.empty()) {
        if (mustFail) FAIL() << missing;
        GTEST_SKIP() << missing;
    }
    // The test password 1511506921 = 0x5A17C3E9. The meter's mirror, then the same with a bad
    // checksum (ED is right), then a frame cut after the password.
    CPeerProcess peer;
    const std::string script = peer.WriteFile("script.txt",
                                              "wait 1 60\n"
                                              "send 68 0C 0C 68 08 01 B7 01 07 07 01 00 E9 C3 17 5A ED 16\n"
                                              "send 68 0C 0C 68 08 01 B7 01 07 07 01 00 E9 C3 17 5A EE 16\n"
                                              "pause 0.3\n"
                                              "send 10 09 01 0A 16\n"
                                              "pause 0.5\n");
    ASSERT_TRUE(peer.Start({"play", "--profile", "1001", "--link", "1", "--pty", "--connect-timeout", "20", script}))
        << peer.Problem();
    const std::string first = peer.WaitFirstLine(kBoundMs);
    const std::string key = "\"path\": \"";
    ASSERT_NE(first.find(key), std::string::npos) << first;
    const std::size_t at = first.find(key) + key.size();
    CSerialPortMapFile map({{kPort, first.substr(at, first.find('"', at) - at)}});

    auto logger = TComPtr<CRecordingLogger>::Attach(new CRecordingLogger);
    CIOGlobalsPtr globals;
    ASSERT_EQ(CreateTestGlobals(logger.Get(), globals), S_OK);
    auto factory = TComPtr<CTestIECFactory>::Attach(new CTestIECFactory(globals.Get()));
    factory->SetStationMaker(CTestStation::Maker());
    HVALUE settings = hvCreate();
    {
        CConfigData store(globals.Get());
        factory->SetDefaults(store);
        for (const auto& [k, v] : std::initializer_list<std::pair<const char*, std::uint32_t>>{
                 {"IEC.Protocol", 1001}, {"IO.Serial.Port", kPort}, {"IO.TimeoutMs", 500},
                 {"IEC.Octets.SlaveAddress", 1}, {"IEC.Octets.COT", 1}, {"IEC.Octets.CommonAddress", 2},
                 {"IEC.Octets.INFOOBJ", 1}}) {
            store.SetNumber(k, v);
        }
        store.SetString("IO.Type", "Serial");
        ASSERT_TRUE(store.SaveGenericConfig(settings));
    }
    ASSERT_EQ(factory->SetSettingsHandle(settings), S_OK);
    ASSERT_EQ(factory->StartComm(0, 0, 0, 0), S_OK);
    TComPtr<CIEC> host = factory->LastHost();
    ASSERT_TRUE(host);
    ASSERT_TRUE(WaitUntil([&] { return host->IsConnected(); }, kBoundMs));

    CIECFrame write(*host, &host->GetFieldSizes());
    write.SetKind(EIECFrameKind::Variable);
    write.SetControl(0x53);
    write.SetLinkAddress(1);
    const CBuffer asdu = BufferOf("B7 01 06 07 01 00 E9 C3 17 5A");
    write.GetUserData().AppendBytes(asdu.GetData(), asdu.GetLength());
    STransactCounters counters;
    ASSERT_EQ(host->SendFrame(write, &counters), S_OK);

    // The controlling station reads the answers as a station does: the mirror, the broken one
    // (dropped), the fixed frame.
    CIECFrame reply(*host, &host->GetFieldSizes());
    EXPECT_EQ(host->ReceiveFrame(reply, &counters), S_OK);
    EXPECT_EQ(reply.GetUserData().GetLength(), 10u);
    CIECFrame broken(*host, &host->GetFieldSizes());
    EXPECT_NE(host->ReceiveFrame(broken, &counters), S_OK);
    CIECFrame fixed(*host, &host->GetFieldSizes());
    EXPECT_EQ(host->ReceiveFrame(fixed, &counters), S_OK);
    EXPECT_EQ(fixed.GetControl(), 0x09);
    // The peer got the password as the meter needs it.
    ASSERT_EQ(peer.Wait(kBoundMs), 0) << testing::PrintToString(peer.OutputLines());
    bool written = false;
    for (const std::string& line : peer.OutputLines()) {
        written = written || (line.find("\"dir\": \"rx\"") != std::string::npos &&
                              line.find("\"PASSWORD\": 1511506921") != std::string::npos);
    }
    EXPECT_TRUE(written) << testing::PrintToString(peer.OutputLines());
    ASSERT_TRUE(WaitUntil([&] { return logger->Has(ELogCategory::Driver, "Frame dropped, invalid frame"); }, kBoundMs));
    ASSERT_TRUE(WaitUntil([&] { return logger->Dumped(ELogCategory::IoRx).find("10 09 01 0A 16") != std::string::npos; },
                          kBoundMs));
    factory->StopComm(0, 0, 0, 0);
    factory->ForgetLastHost();
    host.Reset();
    hvRelease(settings);

    std::string all;
    for (const auto& line : logger->Lines()) all += line.text + "|";
    const std::string tx = logger->Dumped(ELogCategory::IoTx);
    const std::string rx = logger->Dumped(ELogCategory::IoRx);
    for (const char* secret : {"1511506921", "5A17C3E9", "5a17c3e9", "E9 C3 17 5A", "5A 17 C3 E9", "E9C3175A"}) {
        SCOPED_TRACE(secret);
        EXPECT_THAT(all, Not(HasSubstr(secret)));
        EXPECT_THAT(tx, Not(HasSubstr(secret)));
        EXPECT_THAT(rx, Not(HasSubstr(secret)));
    }
    // No octet of it, nor the checksum, alone either.
    for (const char* octet : {" E9", " C3", " 17", " 5A", " ED", " EE"}) {
        EXPECT_THAT(tx + rx, Not(HasSubstr(octet))) << octet;
    }
    // What the log shows instead: the frames around stars, the word PASSWORD in the trace.
    EXPECT_THAT(tx, HasSubstr(" 68 0C 0C 68 53 01 B7 01 06 07 01 00"));
    EXPECT_THAT(rx, HasSubstr(" 68 0C 0C 68 08 01 B7 01 07 07 01 00"));
    EXPECT_THAT(all, HasSubstr("|  PASSWORD|"));
    EXPECT_THAT(all, HasSubstr(" ** ** ** ** **|"));
    EXPECT_THAT(all, HasSubstr("Frame dropped, invalid frame 68 0C 0C 68 08 01 B7 01 07 07 01 00 ** ** ** ** ** 16"));
}

}  // namespace
