// The station registry of the protocol host, with test stations.
#include "iec/CIEC.h"
#include "iec/CIEC101Master.h"
#include "iec/CIECFrame.h"
#include "iec/CStation.h"
#include "iec/SIECPropertyTable.h"
#include "iec/SStationData.h"
#include "kit/CBuffer.h"
#include "tests/iec/IECHostFixture.h"
#include "tests/support/RunTogether.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using CIECStationsTest = CIECHostFixture;

// One fixed-list entry as the settings hold it.
struct SEntry {
    // Position in the settings list, from which the three keys are formed. Rows may leave gaps:
    // indexes 0 and 2 without 1 test a missing entry.
    std::uint32_t index;
    std::uint32_t id;
    std::uint32_t linkAddress;
    std::uint32_t commonAddress;
};

// A lookup: by tag (N1), by a frame's link address, or by a frame without one.
struct SLookup {
    // Tag calls FindOrCreateStation(n), Link calls FindStationByLinkAddress(n, true), and
    // NoAddress calls FindStationByLinkAddress(0, false), where n is not used.
    enum class EBy { Tag, Link, NoAddress } by;
    std::uint32_t n;
    std::optional<std::uint32_t> id; // the station found, or none
    std::uint32_t commonAddress = 0; // of the station found (when id)
};

// One host's life: the settings and the fixed list configure it, createdAtStart is compared right
// after OnBeforeStart, and the lookups then run in order on the same host, so that an earlier
// lookup can create what a later one finds.
struct SRegistryCase {
    const char* name;
    std::vector<STestSetting> settings;
    std::vector<SEntry> fixed;
    std::vector<std::uint32_t> createdAtStart; // station ids in list order
    std::vector<SLookup> lookups;
    std::vector<std::string> lines; // the log holds each
};

using EBy = SLookup::EBy;

// Adds three settings for each fixed entry. The key texts live in the caller's vector, which has
// to outlive the use of the returned settings.
std::vector<STestSetting> WithFixedList(std::vector<STestSetting> settings, const std::vector<SEntry>& fixed,
                                        std::vector<std::string>& keys)
{
    // All keys are made before the first c_str() is taken. Growing the vector can move its
    // strings, which would leave pointers taken earlier dangling.
    for (const SEntry& entry : fixed) {
        const SIECPropertyTable& table = SIECPropertyTable::Get();
        keys.push_back(table.StationsN1B1.FormatKey(entry.index));
        keys.push_back(table.StationsDataLinkAddress.FormatKey(entry.index));
        keys.push_back(table.StationsCommonAddress.FormatKey(entry.index));
    }
    // Runs through the keys in the order they were pushed: entry 0 of the list uses keys 0 to 2,
    // entry 1 uses keys 3 to 5.
    std::size_t k = 0;
    for (const SEntry& entry : fixed) {
        settings.push_back({keys[k++].c_str(), entry.id});
        settings.push_back({keys[k++].c_str(), entry.linkAddress});
        settings.push_back({keys[k++].c_str(), entry.commonAddress});
    }
    return settings;
}

TEST_F(CIECStationsTest, StationsAreFoundAndCreatedAsTheSettingsSay)
{
    // In the duplicate row, stations 1 and 2 both claim link address 5. The second is refused and
    // the third still made, so the list is {1, 3} and link address 5 leads to station 1. In the
    // stray count row, entries 0 and 2 exist: the walk stops at index 2 and not at 4294967295,
    // skips index 1, and again gives {1, 3}. One link octet reaches up to 255, so 256 becomes a
    // station only with two.
    const SRegistryCase cases[] = {
        {"N1 0 names no station without a default slave address",
         {{"IEC.DefaultSlaveAddress", 0}},
         {},
         {},
         {{EBy::Tag, 0, std::nullopt}},
         {}},
        {"N1 0 names the default slave address",
         {{"IEC.DefaultSlaveAddress", 9}},
         {},
         {},
         {{EBy::Tag, 0, 9, 9}, {EBy::Tag, 9, 9, 9}},
         {}},
        {"one link octet: N1 256 is out of range",
         {{"IEC.Octets.SlaveAddress", 1}},
         {},
         {},
         {{EBy::Tag, 256, std::nullopt}, {EBy::Tag, 255, 255, 255}},
         {}},
        {"two link octets: N1 256 is a station",
         {{"IEC.Octets.SlaveAddress", 2}},
         {},
         {},
         {{EBy::Tag, 256, 256, 256}},
         {"Station 256: Created!"}},
        {"no link octets: only N1 0",
         {{"IEC.Octets.SlaveAddress", 0}, {"IEC.Octets.CommonAddress", 1}},
         {},
         {},
         {{EBy::Tag, 1, std::nullopt}, {EBy::Tag, 0, 0, 0}},
         {}},
        {"a frame from link address 7 creates station 7, the second finds it",
         {},
         {},
         {},
         {{EBy::Link, 7, 7, 7}, {EBy::Link, 7, 7, 7}, {EBy::Tag, 7, 7, 7}},
         {"Station 7: Created!"}},
        {"a forced common address",
         {{"IEC.EnableCommonAddress", 1}, {"IEC.CommonAddress", 77}},
         {},
         {},
         {{EBy::Link, 7, 7, 77}, {EBy::Tag, 8, 8, 77}},
         {"Station 7.77: Created!", "Station 8.77: Created!"}},
        {"a frame without link address creates station 0, and later ones go to the first station",
         {},
         {},
         {},
         {{EBy::NoAddress, 0, 0, 0}, {EBy::Link, 5, 5, 5}, {EBy::NoAddress, 0, 0, 0}},
         {"Station 0: created for frames without link address\r\n"}},
        {"a duplicate link address in the fixed list: refused, the later entries still made",
         {{"IEC.Stations.UseFixedList", 1}, {"IEC.Stations.Count", 3}},
         {{0, 1, 5, 5}, {1, 2, 5, 5}, {2, 3, 6, 6}},
         {1, 3},
         {{EBy::Tag, 2, std::nullopt}, {EBy::Link, 5, 1, 5}},
         {"Station 5: can't create, Data Link Address = 5 conflicts with another station!\r\n"}},
        {"104 with three fixed stations: every frame goes to the first",
         {{"IEC.Protocol", 104}, {"IEC.Stations.UseFixedList", 1}, {"IEC.Stations.Count", 3}},
         {{0, 10, 10, 10}, {1, 11, 11, 11}, {2, 12, 12, 12}},
         {10, 11, 12},
         {{EBy::NoAddress, 0, 10, 10}, {EBy::NoAddress, 0, 10, 10}, {EBy::Tag, 12, 12, 12}},
         {}},
        {"the fixed list refuses stations on demand",
         {{"IEC.Stations.UseFixedList", 1}, {"IEC.Stations.Count", 1}},
         {{0, 1, 1, 1}},
         {1},
         {{EBy::Tag, 2, std::nullopt}, {EBy::Link, 9, std::nullopt}, {EBy::Tag, 1, 1, 1}, {EBy::NoAddress, 0, 1, 1}},
         {}},
        {"a stray count walks only the entries present, a missing one is skipped",
         {{"IEC.Stations.UseFixedList", 1}, {"IEC.Stations.Count", 4294967295u}},
         {{0, 1, 1, 1}, {2, 3, 3, 3}},
         {1, 3},
         {},
         {"Fixed station list: IEC.Stations.Count is 4294967295, entries present up to index 2 only\r\n",
          "Fixed station list: entry 1 is missing, skipped\r\n"}},
        {"a count below the entries present",
         {{"IEC.Stations.UseFixedList", 1}, {"IEC.Stations.Count", 1}},
         {{0, 1, 1, 1}, {1, 2, 2, 2}},
         {1},
         {},
         {}},
        {"the fixed list is used only when switched on",
         {{"IEC.Stations.Count", 1}},
         {{0, 4, 4, 4}},
         {},
         {{EBy::Tag, 2, 2, 2}},
         {}},
    };
    for (const SRegistryCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The logger serves all rows; a line left by an earlier row could otherwise satisfy this
        // one.
        m_logger->Clear();
        // Lives until the end of the row, so the key pointers in the settings are valid while
        // Configure reads them.
        std::vector<std::string> keys;
        Configure(WithFixedList(row.settings, row.fixed, keys));
        CIEC* host = MakeHost();
        ASSERT_NE(host, nullptr);
        // Makes the stations of the fixed list. Without the list nothing exists yet, and stations
        // come with the lookups.
        host->OnBeforeStart();
        std::vector<std::uint32_t> ids;
        for (const TComPtr<CStation>& station : host->GetStations()) {
            ids.push_back(station->GetStationId());
            EXPECT_TRUE(station->IsThreadRunning());
        }
        // Compares ids and order together, since frames without a link address go to the first
        // station in the list.
        EXPECT_EQ(ids, row.createdAtStart);
        for (const SLookup& lookup : row.lookups) {
            SCOPED_TRACE(lookup.n);
            TComPtr<CStation> station;
            switch (lookup.by) {
            case EBy::Tag: station = host->FindOrCreateStation(lookup.n); break;
            case EBy::Link: station = host->FindStationByLinkAddress(lookup.n, true); break;
            // The flag says that the frame has no link address, so the 0 is just a filler and not
            // a request for station 0. With fixed stations 10, 11 and 12 the answer is station 10.
            case EBy::NoAddress: station = host->FindStationByLinkAddress(0, false); break;
            }
            // Stops the test on a mismatch, because the checks below use both the station and the
            // expected id.
            ASSERT_EQ(static_cast<bool>(station), lookup.id.has_value());
            if (!station) continue;
            EXPECT_EQ(station->GetStationId(), *lookup.id);
            // The common address follows the station id unless the settings force one: link
            // address 7 gives 7 by default and 77 with IEC.CommonAddress set to 77.
            EXPECT_EQ(station->GetCommonAddress(), lookup.commonAddress);
            EXPECT_TRUE(station->IsThreadRunning());
        }
        // Searched after the lookups, since stations made on demand write their lines there.
        for (const std::string& line : row.lines) EXPECT_TRUE(LogHas(line)) << line << "\n" << m_logger->Text();
        host->OnAfterStop();
        EXPECT_EQ(host->GetStationCount(), 0u);
        // The host goes before the count is taken, so a station kept alive by either the registry
        // or the host would show up before the next row starts.
        m_host.Reset();
        EXPECT_EQ(CTestStation::LiveCount(), 0);
    }
}

// The same tag, N1 0, is looked up before and after the write on one running host: first it names
// no station, then station 12. No restart or new configuration comes between.
TEST_F(CIECStationsTest, TheDefaultSlaveAddressChangedByTheNamedParameterTagTakesEffectAtOnce)
{
    Configure({{"IEC.DefaultSlaveAddress", 0}});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    EXPECT_FALSE(host->FindOrCreateStation(0));
    CValueHolder value;
    ASSERT_TRUE(hvSetU32(value, 12));
    // The name is given in lower case although the settings key has capitals, so the test also
    // relies on names matching regardless of case.
    ASSERT_EQ(WriteNamedParameter("iec.defaultslaveaddress", value), S_OK);
    EXPECT_EQ(host->GetDefaultSlaveAddress(), 12u);
    const TComPtr<CStation> station = host->FindOrCreateStation(0);
    ASSERT_TRUE(station);
    EXPECT_EQ(station->GetStationId(), 12u);
    host->OnAfterStop();
}

// Two stations differ in one thing: the test holds a reference to station 4 and none to station 5.
// Deleting must stop both, but can free only station 5.
TEST_F(CIECStationsTest, DeletingLogsJoinsAndDropsTheRegistrysReference)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    TComPtr<CStation> kept = host->FindOrCreateStation(4);
    ASSERT_TRUE(kept);
    // The returned reference ends with this statement, which leaves station 5 to the registry.
    ASSERT_TRUE(host->FindOrCreateStation(5));
    EXPECT_EQ(CTestStation::LiveCount(), 2);
    host->DeleteAllStations();
    EXPECT_TRUE(LogHas("Station 4: Deleting...\r\n"));
    EXPECT_TRUE(LogHas("Station 5: Deleting...\r\n"));
    EXPECT_TRUE(LogHas("Station 5: Destroyed\r\n"));
    // The test's reference keeps station 4; its thread is stopped.
    EXPECT_EQ(CTestStation::LiveCount(), 1);
    EXPECT_FALSE(kept->IsThreadRunning());
    // A creation that raced the deletion cannot start the thread again.
    EXPECT_FALSE(kept->StartThread());
    EXPECT_FALSE(kept->IsThreadRunning());
    // The one reference left is the test's own: neither the registry nor the stopped thread still
    // holds the station.
    EXPECT_EQ(kept->GetRefCount(), 1u);
    EXPECT_FALSE(host->FindStationById(4));
    kept.Reset();
    EXPECT_EQ(CTestStation::LiveCount(), 0);
}

// Even threads ask by tag and odd ones by link address, all for ids 1 to 50. A station made for
// tag n also has link address n, so both ways must meet in one object: 8 threads make 400 lookups,
// but only 50 stations.
TEST_F(CIECStationsTest, ThreadsCreatingTheSameStationsByTagAndByLinkAddressGetOneEach)
{
    Configure({{"IEC.Octets.SlaveAddress", 2}});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    constexpr int kThreads = 8;
    constexpr std::uint32_t kIds = 50;
    std::mutex lock;
    // For each id, the pointer each thread was given. Raw pointers are enough for comparing,
    // because the registry keeps the stations until OnAfterStop.
    std::map<std::uint32_t, std::vector<CStation*>> seen;
    platform::test::RunTogether(kThreads, [&](int i) {
        for (std::uint32_t id = 1; id <= kIds; ++id) {
            const TComPtr<CStation> station =
                i % 2 == 0 ? host->FindOrCreateStation(id) : host->FindStationByLinkAddress(id, true);
            // Taken after the lookup, so it guards only the map. Locking earlier would put the
            // lookups in a row and remove the race under test.
            std::lock_guard hold(lock);
            seen[id].push_back(station.Get());
        }
    });
    EXPECT_EQ(host->GetStationCount(), kIds);
    for (const auto& [id, stations] : seen) {
        SCOPED_TRACE(id);
        // Each thread adds one pointer per id, so eight are due. A null among them would fail the
        // comparison with the first, which is checked for null.
        ASSERT_EQ(stations.size(), static_cast<std::size_t>(kThreads));
        ASSERT_NE(stations.front(), nullptr);
        for (CStation* station : stations) EXPECT_EQ(station, stations.front());
        EXPECT_EQ(stations.front()->GetStationId(), id);
    }
    // A thread that lost the race must get the winner's station. Trying to add a second one would
    // show up as a link address conflict or as an extra "Created!" line.
    EXPECT_FALSE(LogHas("conflicts with another station"));
    EXPECT_EQ(LogCount(": Created!"), kIds);
    host->OnAfterStop();
}

TEST_F(CIECStationsTest, ChannelEventsEmptyEveryStationsQueuesAndWakeIt)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    const TComPtr<CStation> station = host->FindOrCreateStation(3);
    ASSERT_TRUE(station);
    CBuffer frame;
    // A fixed frame: start 10, control 49, link address 03, checksum 4C = 49 + 03, end 16. The
    // length is passed explicitly because these are raw octets and not text.
    ASSERT_EQ(frame.AppendBytes("\x10\x49\x03\x4C\x16", 5), S_OK);
    ASSERT_EQ(station->QueueReceivedFrame(frame), S_OK);
    CIECFrame parsed(*host, &host->GetFieldSizes());
    ASSERT_EQ(parsed.Parse(frame), S_OK);
    // The same frame is queued twice, and both copies must count. Two unsent against one received
    // also keeps the two log lines below from being confused.
    ASSERT_EQ(station->QueueSendFrame(parsed), S_OK);
    ASSERT_EQ(station->QueueSendFrame(parsed), S_OK);
    // Called directly, in place of a channel reporting its connection. Frames queued before it
    // belong to the earlier connection and must not survive.
    EXPECT_EQ(host->OnConnected(), S_OK);
    EXPECT_EQ(station->GetReceivedFrameCount(), 0u);
    EXPECT_EQ(station->GetUnsentFrameCount(), 0u);
    EXPECT_TRUE(LogHas("Discarded 2 unsent frames!\r\n"));
    EXPECT_TRUE(LogHas("Discarded last 1 received frames!\r\n"));
    host->OnAfterStop();
}

// Covers three states: station 1 is active with an activation pending, station 2 is active but
// marked as always active, and station 3 has no flag set by the test. Only the first may change.
TEST_F(CIECStationsTest, DeactivatingLeavesAlwaysActiveAndInactiveStationsAlone)
{
    Configure({});
    CIEC* host = MakeHost();
    ASSERT_NE(host, nullptr);
    const TComPtr<CStation> active = host->FindOrCreateStation(1);
    const TComPtr<CStation> always = host->FindOrCreateStation(2);
    const TComPtr<CStation> idle = host->FindOrCreateStation(3);
    ASSERT_TRUE(active && always && idle);
    {
        // The inner block ends the guard before DeactivateStations needs the same activation
        // control.
        CActivationControl::CLockControl guard(active->GetActivation());
        guard.Set(EActivationFlags::Active);
        guard.Set(EActivationFlags::ActivateNow);
    }
    {
        CActivationControl::CLockControl guard(always->GetActivation());
        guard.Set(EActivationFlags::AlwaysActive);
        guard.Set(EActivationFlags::Active);
    }
    // Removes the lines written while the stations were made, so that the count of "]" endings
    // below covers the deactivation alone.
    m_logger->Clear();
    host->DeactivateStations();
    // The pending ActivateNow has to go together with Active; otherwise the station could be
    // activated again right after being deactivated.
    EXPECT_EQ(active->GetActivation().GetFlags(), 0u);
    EXPECT_EQ(always->GetActivation().GetFlags(), FlagBits(EActivationFlags::AlwaysActive | EActivationFlags::Active));
    // Comparing the whole list shows that the callback came once and that no other call was
    // recorded.
    EXPECT_EQ(AsTest(active)->Calls(), std::vector<std::string>{"OnDeactivated"});
    EXPECT_TRUE(AsTest(always)->Calls().empty());
    EXPECT_TRUE(AsTest(idle)->Calls().empty());
    // The stars mark the two flags that the test had set on station 1 and that the deactivation
    // took away.
    EXPECT_TRUE(LogHas("Station 1: [alwaysactive,*active,linkActive,*activateNow]\r\n")) << m_logger->Text();
    // One such line in all means that stations 2 and 3 were passed over without a log entry.
    EXPECT_EQ(LogCount("]\r\n"), 1u);
    host->OnAfterStop();
}

} // namespace
