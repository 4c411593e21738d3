// The 102 station's tags and record commands, on a scripted link: which tags send what, the
// answers they take, the threaded record requests (the host's write returns at the confirmation),
// and the echo without objects that confirms a record request with VSQ 0.
//
// ASDUs here are written from IEC 60870-5-102 with the fixture's field sizes: type, VSQ, cause,
// common address (2 octets), record address, then the objects (IOA 1 octet where the type has one).

#include "iec/CIEC102.h"
#include "iec/CIECFrame.h"
#include "iec/CSlave102.h"
#include "iec/EActivationFlags.h"
#include "kit/EIOOperation.h"
#include "iec/app/CSlave102_ZIV.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/iec/Slave102TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using Fixture = CSlave102Fixture<CIEC102, CSlave102>;
using Station = TScriptedSlave102<CSlave102>;

// P_MP_NA_2, cause 5: manufacturer 1, product 2, 7, 0x01020304.
constexpr char kProductSpecs[] = "47 01 05 01 00 00 21 07 04 03 02 01";
// M_TI_TA_2, cause 5: 2026-03-04 05:06:07.008 (CP56Time2b: second 7 and ms 8, minute 6, hour 5, day 4, month 3, year 26).
constexpr char kCurrentTime[] = "48 01 05 01 00 00 08 1C 06 05 04 03 1A";

TEST(CSlave102Test, ReadsTheProductInformationAndTheTime)
{
    Fixture f;
    Station& station = f.Station();
    station.SetActive();

    station.AnswerNext({kProductSpecs});
    CValueHolder specs;
    SIORequest read = Slave102Request(EIOOperation::ReadBlock, 201, 0, 0, 4);
    ASSERT_TRUE(station.ReadTag(specs, &read));
    ASSERT_EQ(hvGetListCount(specs), 1u);
    CValueHolder product = FirstOf(specs);
    std::uint32_t number = 0;
    EXPECT_TRUE(hvGetAtU32(product, 3, &number));
    EXPECT_EQ(number, 0x01020304u);
    EXPECT_TRUE(hvGetAtU32(product, 2, &number));
    EXPECT_EQ(number, 7u);

    station.AnswerNext({kCurrentTime});
    CValueHolder now;
    read = Slave102Request(EIOOperation::ReadValue, 202);
    ASSERT_TRUE(station.ReadTag(now, &read));
    ASSERT_EQ(hvGetListCount(now), 1u);
    TIME time{};
    ASSERT_TRUE(hvGetTIME(FirstOf(now), &time));
    TIMEX x{};
    ASSERT_TRUE(hvTimeToX(time, &x));
    EXPECT_EQ((std::vector<unsigned>{x.year, x.month, x.day, x.hour, x.minute, x.second, x.millisecond}),
              (std::vector<unsigned>{2026, 3, 4, 5, 6, 7, 8}));

    // C_RD_NA_2 and C_TI_NA_2, cause 5, no object, record address 0.
    EXPECT_EQ(station.Sent(), (std::vector<std::string>{"3 64 00 05 01 00 00", "3 67 00 05 01 00 00"}));
}

TEST(CSlave102Test, ReadsThatDoNotFitSendNothing)
{
    struct SCase {
        const char* what;
        SIORequest request;
    };
    const SCase cases[] = {
        {"201 as a single read", Slave102Request(EIOOperation::ReadValue, 201)},
        {"201 as a block of 3", Slave102Request(EIOOperation::ReadBlock, 201, 0, 0, 3)},
        {"201 with N3", Slave102Request(EIOOperation::ReadBlock, 201, 1, 0, 4)},
        {"201 with an element index", Slave102Request(EIOOperation::ReadBlock, 201, 0, 0, 4, 1)},
        {"202 as a block of 2", Slave102Request(EIOOperation::ReadBlock, 202, 0, 0, 2)},
        {"202 with N4", Slave102Request(EIOOperation::ReadValue, 202, 0, 1)},
    };
    Fixture f;
    f.Station().SetActive();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CValueHolder value;
        SIORequest request = c.request;
        EXPECT_FALSE(f.Station().ReadTag(value, &request));
    }
    EXPECT_TRUE(f.Station().Sent().empty());
}

TEST(CSlave102Test, ReadsNeedAnActiveStationTheRightCauseAndARecord)
{
    Fixture f;
    Station& station = f.Station();
    CValueHolder value;
    SIORequest read = Slave102Request(EIOOperation::ReadBlock, 201, 0, 0, 4);
    EXPECT_FALSE(station.ReadTag(value, &read));
    EXPECT_TRUE(station.Sent().empty());

    station.SetActive();
    // An echo of the request matched its key, but no record came: no success with an empty list.
    station.AnswerNext({"64 00 05 01 00 00"});
    EXPECT_FALSE(station.ReadTag(value, &read));
    EXPECT_TRUE(f.LogHas("no record (71:0) to read back"));
    // A negative answer (cause 5 with P/N) is no answer of cause 5.
    station.AnswerNext({"47 01 45 01 00 00 21 07 04 03 02 01"});
    EXPECT_FALSE(station.ReadTag(value, &read));
    EXPECT_EQ(station.Sent().size(), 2u);
}

TEST(CSlave102Test, RecordRequestReturnsAtTheConfirmationAndEndsAtTheTermination)
{
    Fixture f;
    Station& station = f.Station();
    station.SetActive();
    // Record address 5, addresses 1 to 10, two times.
    CValueHolder value;
    ASSERT_TRUE(hvSetArray(value, MORVEL_TYPE_ARRAY_HVAL, 5));
    hvSetAtU32(value, 0, 5);
    hvSetAtU32(value, 1, 1);
    hvSetAtU32(value, 2, 10);
    hvSetAtU32(value, 3, 1767222000);  // 2026-01-01 00:00 local (CET)
    hvSetAtU32(value, 4, 1767308400);
    SIORequest write = Slave102Request(EIOOperation::WriteBlock, 203, 120, 0, 5);
    write.m_value = value;
    auto written = std::async(std::launch::async, [&] { return station.WriteTag(value, &write); });
    ASSERT_TRUE(station.WaitSent(1));
    // C_CI_NR_2 of record 5, VSQ 1, cause 5, no IOA: the two addresses, then the two CP40 times.
    const std::string sent = station.Sent().at(0);
    ASSERT_EQ(sent.rfind("3 78 01 05 01 00 05 01 0A ", 0), 0u) << sent;
    EXPECT_EQ(sent.size(), std::string("3 78 01 05 01 00 05 01 0A 00 00 00 00 00 00 00 00 00 00").size());
    // The confirmation mirrors the request with cause 7: the host's write returns 1 then.
    std::string confirmation = sent.substr(2);
    confirmation.replace(6, 2, "07");
    std::string termination = sent.substr(2);
    termination.replace(6, 2, "0A");
    station.Deliver(confirmation);
    ASSERT_EQ(written.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(written.get());
    EXPECT_TRUE(station.GetThreadedCommands().IsBusy());
    EXPECT_TRUE(f.LogHas("ExecuteOnThread - CompleteThreadedCall(1)"));
    station.Deliver(termination);
    station.WaitIdle();
    EXPECT_TRUE(f.LogHas("ExecuteOnThread - Execution finished(1)"));
}

TEST(CSlave102Test, RequestWithoutObjectsIsConfirmedByItsEcho)
{
    Fixture f;
    Station& station = f.Station();
    station.SetActive();
    // C_CI_NA_2 of record 11: VSQ 0, no object; the station echoes it with causes 7 and 10.
    station.AnswerNext({"68 00 07 01 00 0B"});
    CValueHolder recordAddress;
    hvSetU8(recordAddress, 11);
    SIORequest write = Slave102Request(EIOOperation::WriteValue, 203, 104);
    write.m_value = recordAddress;
    CValueHolder cause;
    write.m_errorText = cause;
    EXPECT_TRUE(station.WriteTag(recordAddress, &write));
    EXPECT_EQ(station.Sent(), (std::vector<std::string>{"3 68 00 05 01 00 0B"}));
    EXPECT_EQ(cause.I32(), 7);
    station.Deliver("68 00 0A 01 00 0B");
    station.WaitIdle();
    EXPECT_TRUE(f.LogHas("ExecuteOnThread - Execution finished(1)"));
    // The echo went to the command alone.
    EXPECT_EQ(station.GetPointStore().GetEventCount(104, 0), 0u);
    // Without a running command an echo changes nothing.
    EXPECT_TRUE(station.Deliver("68 00 0A 01 00 0B"));
    EXPECT_EQ(station.GetPointStore().GetEventCount(104, 0), 0u);
}

TEST(CSlave102Test, RecordWritesThatDoNotFitSendNothing)
{
    struct SCase {
        const char* what;
        SIORequest request;
    };
    const SCase cases[] = {
        {"103 is no record request", Slave102Request(EIOOperation::WriteValue, 203, 103)},
        {"100 is below the range", Slave102Request(EIOOperation::WriteValue, 203, 100)},
        {"124 is above it", Slave102Request(EIOOperation::WriteValue, 203, 124)},
        {"N4 set", Slave102Request(EIOOperation::WriteValue, 203, 104, 1)},
        {"an element index", Slave102Request(EIOOperation::WriteBlock, 203, 104, 0, 2, 1)},
        {"a read operation", Slave102Request(EIOOperation::ReadValue, 203, 104)},
    };
    Fixture f;
    f.Station().SetActive();
    CValueHolder value;
    hvSetU8(value, 1);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        SIORequest request = c.request;
        request.m_value = value;
        EXPECT_FALSE(f.Station().WriteTag(value, &request));
    }
    EXPECT_TRUE(f.Station().Sent().empty());
    EXPECT_FALSE(f.LogHas("ExecuteOnThread ("));
}

TEST(CSlave102Test, RecordRequestFailures)
{
    Fixture f;
    Station& station = f.Station();
    station.SetActive();
    CValueHolder value;
    hvSetU8(value, 3);
    SIORequest write = Slave102Request(EIOOperation::WriteValue, 203, 101);
    write.m_value = value;
    // A negative confirmation: the host's write fails, its error text holds the cause octet.
    CValueHolder cause;
    write.m_errorText = cause;
    station.AnswerNext({"65 00 47 01 00 03"});
    EXPECT_FALSE(station.WriteTag(value, &write));
    EXPECT_EQ(cause.I32(), 0x47);
    // No reply to the send at all.
    station.AnswerNext({}, false);
    EXPECT_FALSE(station.WriteTag(value, &write));
    EXPECT_EQ(cause.I32(), 0);
    // A value that is no record address.
    CValueHolder text;
    hvSetSTR(text, "five");
    write.m_value = text;
    EXPECT_FALSE(station.WriteTag(text, &write));
    EXPECT_EQ(station.Sent().size(), 2u);
}

TEST(CSlave102Test, SecondRequestWhileOneRunsFailsAfterTwoSeconds)
{
    Fixture f({{"IEC.AppTimeout", 6}});
    Station& station = f.Station();
    station.SetActive();
    CValueHolder value;
    hvSetU8(value, 1);
    SIORequest write = Slave102Request(EIOOperation::WriteValue, 203, 101);
    write.m_value = value;
    station.AnswerNext({"65 00 07 01 00 01"});
    ASSERT_TRUE(station.WriteTag(value, &write));
    // The first waits for its termination; a second is refused after about 2000 ms.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(station.WriteTag(value, &write));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(4500));
    EXPECT_TRUE(f.LogHas("ExecuteOnThread (1,203,101,0) failed (another request running)"));
    station.Deliver("65 00 0A 01 00 01");
    EXPECT_EQ(station.Sent().size(), 1u);
}

TEST(CSlave102Test, StationPartsOfTheLink)
{
    Fixture f;
    Station& station = f.Station();
    EXPECT_EQ(station.OnUserData(CIECFrame(f.Host(), &f.Host().GetFieldSizes())), E_UNEXPECTED);
    EXPECT_EQ(station.GetDirBit(), 0u);
    station.SetActive();
    station.Disconnect(false);
    EXPECT_FALSE(station.GetActivation().Has(EActivationFlags::Active));
    EXPECT_TRUE(f.LogHas("Disconnecting 102 station..."));
    // Stopping disables the threaded commands: a record request then gives 0 at once.
    station.StopThread();
    EXPECT_FALSE(station.GetThreadedCommands().IsEnabled());
}

TEST(CSlave102Test, RequestKindHelpers)
{
    SIORequest r = Slave102Request(EIOOperation::ReadBlock, 1, 0, 0, 4);
    EXPECT_TRUE(IsBlockRead(&r, 4));
    r = Slave102Request(EIOOperation::ReadBlock, 1, 0, 0, 3);
    EXPECT_FALSE(IsBlockRead(&r, 4));
    r = Slave102Request(EIOOperation::ReadValue, 1);
    EXPECT_FALSE(IsBlockRead(&r, 1));
    r = Slave102Request(EIOOperation::WriteBlock, 1, 0, 0, 1);
    EXPECT_TRUE(IsSingleValueWrite(&r));
    r = Slave102Request(EIOOperation::WriteBlock, 1, 0, 0, 2);
    EXPECT_FALSE(IsSingleValueWrite(&r));
    EXPECT_TRUE(IsBlockWrite(&r, 2));
    EXPECT_TRUE(CSlave102::IsRecordRequest(123));
    EXPECT_FALSE(CSlave102::IsRecordRequest(103));
}

}  // namespace

namespace {

using CSlave102RoleTest = CIECHostFixture;

TEST_F(CSlave102RoleTest, Roles102And1001MakeTheirStations)
{
    for (const std::uint32_t protocol : {102u, 1001u}) {
        SCOPED_TRACE(protocol);
        m_factory->SetStationMaker({});
        Configure({{"IEC.Protocol", protocol}});
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        TComPtr<CStation> station = host->FindOrCreateStation(3);
        ASSERT_TRUE(station);
        EXPECT_NE(dynamic_cast<CSlave102*>(station.Get()), nullptr);
        EXPECT_EQ(dynamic_cast<CSlave102_ZIV*>(station.Get()) != nullptr, protocol == 1001u);
        station.Reset();
        m_host->StopAndRetire();
        m_host.Reset();
    }
}

}  // namespace
