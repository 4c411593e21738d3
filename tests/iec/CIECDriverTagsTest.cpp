// The host's own driver tags (996 link layer enabled, 997 listen mode, 992 offline) and the road of
// station tags, through the drvIO dispatch of the host.
#include "iec/CIEC.h"
#include "iec/CIEC101Master.h"
#include "iec/CIEC101Slave.h"
#include "iec/CIECFrame.h"
#include "iec/CStation.h"
#include "kit/CBuffer.h"
#include "tests/iec/IECHostFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using CIECDriverTagsTest = CIECHostFixture;

// Tables of requests and frames are run through a host that has a fake channel, and the results,
// the log and the calls recorded by the test stations are compared. STagCase rows go through
// Dispatch as drvIO requests; SRouteCase rows go through RunRouteCases into the host's RouteFrame.
// Each test calls Configure, then makes the host; setting IO.Type to Serial before Start brings it
// online. Rows share one host, so a row can depend on what an earlier one wrote.
struct STagCase {
    const char* name;
    SIORequest request;
    std::optional<std::int32_t> write; // a write of this number, else a read
    HRESULT result;
    std::optional<std::int32_t> read; // the value a read gives
};

// The defaults describe a single value: N3 and N4 are 0, size and block size 1 and element index
// 0. A case names only what it changes.
SIORequest Tag(EIOOperation operation, std::int16_t n1, std::int16_t n2, std::uint16_t n3 = 0, std::uint16_t n4 = 0,
               std::uint16_t size = 1, std::uint16_t blockSize = 1, std::uint16_t elementIndex = 0)
{
    return MakeTestRequest(operation, n1, n2, n3, n4, size, blockSize, elementIndex);
}

constexpr auto kRead = EIOOperation::ReadValue;
constexpr auto kWrite = EIOOperation::WriteValue;

TEST_F(CIECDriverTagsTest, TheLinkLayerAndListenModeTagsServeOnlySingleValuesOfTheHost)
{
    // The order of the rows matters, as reads check the writes before them. The last writes leave
    // 996 on and 997 off, as at the start, so the second pass can expect the same results. In the
    // wrap case N4 1 plus index 65535 is 65536, which is 0 in 16 bits and thus addresses the
    // single value.
    const STagCase cases[] = {
        {"996 reads the link layer enabled", Tag(kRead, 0, 996), {}, S_OK, 1},
        {"997 reads listen mode off", Tag(kRead, 0, 997), {}, S_OK, 0},
        {"a block of one is a single value", Tag(EIOOperation::ReadBlock, 0, 996, 0, 0, 1, 1), {}, S_OK, 1},
        {"N4 plus the element index wraps to 0", Tag(EIOOperation::ReadBlock, 0, 996, 0, 1, 1, 1, 65535), {}, S_OK, 1},
        {"N3 = 1 fails", Tag(kRead, 0, 996, 1), {}, E_FAIL, {}},
        {"N4 = 1 fails", Tag(kRead, 0, 997, 0, 1), {}, E_FAIL, {}},
        {"a block of two fails", Tag(EIOOperation::ReadBlock, 0, 996, 0, 0, 2, 2), {}, E_FAIL, {}},
        {"a block element fails", Tag(EIOOperation::ReadBlockElement, 0, 996, 0, 0, 2, 2), {}, E_FAIL, {}},
        {"another station fails", Tag(kRead, 3, 996), {}, E_FAIL, {}},
        {"996 written 0", Tag(kWrite, 0, 996), 0, S_OK, {}},
        {"996 reads 0 after", Tag(kRead, 0, 996), {}, S_OK, 0},
        {"996 written 5 is on", Tag(EIOOperation::WriteBlock, 0, 996, 0, 0, 1, 1), 5, S_OK, {}},
        {"996 reads 1 after", Tag(kRead, 0, 996), {}, S_OK, 1},
        {"a write of a block of two fails", Tag(EIOOperation::WriteBlock, 0, 997, 0, 0, 2, 2), 1, E_FAIL, {}},
        {"997 written 1", Tag(kWrite, 0, 997), 1, S_OK, {}},
        {"997 reads 1 after", Tag(kRead, 0, 997), {}, S_OK, 1},
        {"997 written 0", Tag(kWrite, 0, 997), 0, S_OK, {}},
        {"997 reads 0 after", Tag(kRead, 0, 997), {}, S_OK, 0},
    };
    Configure({});
    ASSERT_NE(MakeFakeChannelHost<CIEC101Master>(), nullptr);
    // Both work offline too; the cases run online.
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "online" : "offline");
        if (online) {
            // The channel type has to be set before Start; with it the host comes online and the
            // same rows run again.
            m_host->GetConfig().SetString("IO.Type", "Serial");
            ASSERT_EQ(m_host->Start(false), S_OK);
            ASSERT_TRUE(m_host->IsOnline());
        }
        for (const STagCase& row : cases) {
            SCOPED_TRACE(row.name);
            // A fresh holder for each row, so a read can't pass on the value of the row before.
            CValueHolder value;
            if (row.write) {
                ASSERT_TRUE(hvSetI32(value, *row.write));
            }
            EXPECT_EQ(Dispatch(row.request, value), row.result);
            // Empty for writes and for failing reads, where only the result code is checked.
            if (row.read) {
                EXPECT_EQ(value.I32(), *row.read);
            }
        }
    }
    // A write of a value that is no number fails and changes nothing.
    CValueHolder text;
    ASSERT_TRUE(hvSetSTR(text, "on"));
    EXPECT_EQ(Dispatch(Tag(kWrite, 0, 996), text), E_FAIL);
}

TEST_F(CIECDriverTagsTest, ListenModeDeactivatesActiveStationsAndRefusesStationWrites)
{
    Configure({});
    ASSERT_NE(MakeFakeChannelHost<CIEC101Master>(), nullptr);
    m_host->GetConfig().SetString("IO.Type", "Serial");
    ASSERT_EQ(m_host->Start(false), S_OK);
    const TComPtr<CStation> active = m_host->FindOrCreateStation(1);
    const TComPtr<CStation> always = m_host->FindOrCreateStation(2);
    ASSERT_TRUE(active && always);
    {
        CActivationControl::CLockControl guard(active->GetActivation());
        // Active without AlwaysActive: the kind of station that listen mode must deactivate.
        guard.Set(EActivationFlags::Active);
    }
    {
        CActivationControl::CLockControl guard(always->GetActivation());
        // AlwaysActive must keep this station active through the switch.
        guard.Set(EActivationFlags::AlwaysActive | EActivationFlags::Active);
    }
    CValueHolder value;
    ASSERT_TRUE(hvSetI32(value, 1));
    // Accepted before the switch, which shows that the later refusal of the same write comes from
    // listen mode.
    EXPECT_EQ(Dispatch(Tag(kWrite, 1, 5), value), S_OK);
    ASSERT_EQ(Dispatch(Tag(kWrite, 0, 997), value), S_OK);
    EXPECT_TRUE(m_host->IsListenMode());
    EXPECT_FALSE(active->GetActivation().Has(EActivationFlags::Active));
    EXPECT_TRUE(always->GetActivation().Has(EActivationFlags::Active));
    // Writes to stations fail in listen mode without reaching them; reads still go.
    EXPECT_EQ(Dispatch(Tag(kWrite, 1, 5), value), E_FAIL);
    EXPECT_EQ(Dispatch(Tag(kWrite, 2, 5), value), E_FAIL);
    CValueHolder read;
    EXPECT_EQ(Dispatch(Tag(kRead, 2, 5), read), S_OK);
    // The test station answers a read with its own address, so 2 shows which station was reached.
    EXPECT_EQ(read.I32(), 2);
    // One WriteTag only: the refused write left no trace. The other station saw just its read and
    // no deactivation.
    EXPECT_EQ(AsTest(active)->Calls(), (std::vector<std::string>{"WriteTag 5", "OnDeactivated"}));
    EXPECT_EQ(AsTest(always)->Calls(), std::vector<std::string>{"ReadTag 5"});
    // Switching it on again changes nothing; off lets the writes through.
    ASSERT_EQ(Dispatch(Tag(kWrite, 0, 997), value), S_OK);
    ASSERT_TRUE(hvSetI32(value, 0));
    ASSERT_EQ(Dispatch(Tag(kWrite, 0, 997), value), S_OK);
    EXPECT_EQ(Dispatch(Tag(kWrite, 1, 5), value), S_OK);
    // The two calls from before plus the last write; neither repeating listen mode nor switching
    // it off called the station.
    EXPECT_EQ(AsTest(active)->Calls().size(), 3u);
}

TEST_F(CIECDriverTagsTest, OfflineOnlyTheActiveBitReadsAndItReadsZero)
{
    Configure({});
    ASSERT_NE(MakeFakeChannelHost<CIEC101Master>(), nullptr);
    // Start returns 1 here, not S_OK: it did not fail, but the host has no channel.
    ASSERT_EQ(m_host->Start(false), 1) << "IO.Type None: offline";
    // Offline, the station number isn't checked for tag 992: even 300 and -2, which fit no
    // one-octet address, read 0.
    for (const std::int16_t n1 : {0, 1, 300, -2}) {
        SCOPED_TRACE(n1);
        CValueHolder value;
        EXPECT_EQ(Dispatch(Tag(kRead, n1, 992), value), S_OK);
        EXPECT_EQ(value.I32(), 0);
        EXPECT_EQ(Dispatch(Tag(kRead, n1, 5), value), E_FAIL);
        EXPECT_EQ(Dispatch(Tag(kWrite, n1, 992), value), E_FAIL);
    }
    // None of the requests above may create a station as a side effect.
    EXPECT_EQ(m_host->GetStationCount(), 0u);
}

TEST_F(CIECDriverTagsTest, StationTagsReachTheStationOfN1)
{
    Configure({{"IEC.DefaultSlaveAddress", 4}});
    ASSERT_NE(MakeFakeChannelHost<CIEC101Master>(), nullptr);
    m_host->GetConfig().SetString("IO.Type", "Serial");
    ASSERT_EQ(m_host->Start(false), S_OK);
    CValueHolder value;
    EXPECT_EQ(Dispatch(Tag(kRead, 0, 5), value), S_OK);
    EXPECT_EQ(value.I32(), 4) << "N1 0 is the default slave address";
    // One octet ends at 255, so 256 can't name a station.
    EXPECT_EQ(Dispatch(Tag(kRead, 256, 5), value), E_FAIL) << "one link octet";
    // The station exists because the read with N1 0 was sent to address 4.
    const TComPtr<CStation> station = m_host->FindStationById(4);
    ASSERT_TRUE(station);
    AsTest(station)->SetWriteResult(false);
    EXPECT_EQ(Dispatch(Tag(kWrite, 4, 5), value), E_FAIL) << "the station's failure";
}

struct SRouteCase {
    const char* name;
    std::uint8_t control;
    // When false, the parsed frame is left without a link address.
    bool present;
    std::uint32_t address;
    HRESULT result;
    // With null the log isn't checked at all, so unexpected lines don't fail the row.
    const char* line; // logged, or null
};

// Hands each row to RouteFrame as a parsed frame next to its raw octets. The log is cleared per
// row, so a line found belongs to that row.
template <class TRole>
void RunRouteCases(TFakeChannelHost<TRole>& host, const std::vector<SRouteCase>& cases, CLogFileRecorder& logger)
{
    for (const SRouteCase& row : cases) {
        SCOPED_TRACE(row.name);
        logger.Clear();
        CBuffer frame;
        // The same ten octets serve every row. What decides the route is the control value and
        // address set on the parsed frame below, so these needn't agree with the raw octets
        // (control 08, address 1).
        ASSERT_EQ(frame.AppendBytes("\x68\x04\x04\x68\x08\x01\x00\x00\x09\x16", 10), S_OK);
        CIECFrame parsed(host, &host.GetFieldSizes());
        parsed.SetKind(EIECFrameKind::Variable);
        parsed.SetControl(row.control);
        if (row.present) parsed.SetLinkAddress(row.address);
        EXPECT_EQ(host.RouteFrame(parsed, frame), row.result);
        if (row.line) {
            EXPECT_TRUE(logger.Contains(row.line)) << logger.Text();
        }
    }
}

TEST_F(CIECDriverTagsTest, FramesReachTheirStationOrAreDroppedWithAReason)
{
    Configure({});
    auto* host = MakeFakeChannelHost<CIEC101Master>();
    ASSERT_NE(host, nullptr);
    m_host->GetConfig().SetString("IO.Type", "Serial");
    ASSERT_EQ(m_host->Start(false), S_OK);
    // Bit 0x40 of the control octet is PRM: 0x53 has it and is a primary frame, while 0x08 and
    // 0x0B are secondary. The low four bits give the function, 8 being user data.
    RunRouteCases(*host,
                  {
                      {"an unbalanced master drops a primary frame", 0x53, true, 3, E_FAIL,
                       "Frame dropped, unbalanced master received packet from another master (PRM=1)!\r\n"},
                      {"a user data response outside a transaction is offered to the station", 0x08, true, 3, S_OK,
                       nullptr},
                      {"other secondary frames are refused", 0x0B, true, 3, E_FAIL, nullptr},
                  },
                  *m_logger);
    // The test never creates station 3 itself; routing the frames did.
    const TComPtr<CStation> station = m_host->FindStationById(3);
    ASSERT_TRUE(station);
    EXPECT_GT(station->GetLastReceiveTime(), 0.0);
    // Nothing is queued in an unbalanced master: the user data response goes to the station's reply
    // items, the other secondary frame nowhere.
    EXPECT_EQ(RoutedCalls(*AsTest(station)), std::vector<std::string>{"Reply 0"});

    // A disabled link layer drops every frame and asks for a reconnect: the test channel refuses
    // to drop its connection, as a serial channel does.
    host->SetLinkLayerEnabled(false);
    // The same frame that was accepted above now fails, so the disabled link layer alone makes the
    // difference.
    RunRouteCases(*host,
                  {{"link layer disabled", 0x08, true, 3, E_FAIL,
                    "Frame dropped, link layer is disabled, forcing reconnect!\r\n"}},
                  *m_logger);
    EXPECT_TRUE(host->IsReconnectRequested());
}

TEST_F(CIECDriverTagsTest, ControlledAndBalancedRolesQueueFramesOnTheStation)
{
    Configure({{"IEC.Protocol", 1002}, {"IEC.Stations.UseFixedList", 1}});
    auto* host = MakeFakeChannelHost<CIEC101Slave>();
    ASSERT_NE(host, nullptr);
    m_host->GetConfig().SetString("IO.Type", "Serial");
    ASSERT_EQ(m_host->Start(false), S_OK);
    // The reverse of the master: the slave refuses the secondary frame 0x08 for its direction,
    // while 0x53 passes that check and fails only because the fixed list lacks the station.
    RunRouteCases(*host,
                  {
                      {"an unbalanced slave drops a secondary frame", 0x08, true, 3, E_FAIL,
                       "Frame dropped, unbalanced slave received packet from another slave (PRM=0)!\r\n"},
                      {"the fixed list has no station 3", 0x53, true, 3, E_FAIL,
                       "Frame dropped, station 3 is not created\r\n"},
                  },
                  *m_logger);
    // Takes effect on the running host: the frame refused a moment ago now creates station 3.
    m_host->GetConfig().SetNumber("IEC.Stations.UseFixedList", 0);
    RunRouteCases(*host, {{"a primary frame is queued", 0x53, true, 3, S_OK, "Station 3: Created!"}}, *m_logger);
    const TComPtr<CStation> station = m_host->FindStationById(3);
    ASSERT_TRUE(station);
    // The primary frame is queued as a frame, where the master's user data response went to the
    // reply items.
    EXPECT_EQ(RoutedCalls(*AsTest(station)), std::vector<std::string>{"Frame 10"});
}

} // namespace
