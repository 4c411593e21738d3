// The order in which the 101 stations offer requests to their command, reset, test and delay
// primitives: each station class makes its own primitives after those of its bases, so they come
// first, and within a class the later one first (the delay primitive before the test primitive).
#include "iec/CMaster101.h"
#include "iec/CMaster104.h"
#include "iec/CSlave101.h"
#include "iec/CSlave104.h"
#include "iec/SStationDataFields.h"
#include "iec/app/CTagAppLayerThread.h"
#include "iec/app/CTagDelayCommandSlave.h"
#include "iec/app/CTagResetProcessMaster.h"
#include "iec/app/CTagResetProcessSlave.h"
#include "iec/app/CTagSECommandMaster.h"
#include "iec/app/CTagSECommandSlave.h"
#include "iec/app/CTagTestCommandMaster.h"
#include "iec/app/CTagTestCommandSlave.h"
#include "kit/TComPtr.h"
#include "tests/iec/detail/TransportTestHost.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

// The index of the first primitive of class P in the station's list, or -1.
template <class P>
int IndexOf(const CStation& station)
{
    // dynamic_cast also matches a class derived from P, and the first match ends the search.
    const std::vector<CTagPrimitive*> list = station.GetPrimitives();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (dynamic_cast<P*>(list[i])) return static_cast<int>(i);
    }
    return -1;
}

// CSlave101 is the controlling side here and carries the Master primitives. Besides the order, the
// test follows one primitive into and out of the station's application-layer thread.
TEST(StationPrimitiveOrderTest, TheControllingStationOffersTheTestThenResetThenCommand)
{
    CTransportFixture fixture;
    CTransportTestHost& host = fixture.MakeHost(101, {{"IEC.TestCommand.Enabled", 1}});
    // The fixture is declared before the station, and locals are destroyed in reverse, so this
    // reference is released while the fixture still exists.
    auto station = TComPtr<CSlave101>::Attach(new CSlave101(host, SStationDataFields(3)));
    const int test = IndexOf<CTagTestCommandMaster<CSlave101>>(*station);
    const int reset = IndexOf<CTagResetProcessMaster>(*station);
    const int command = IndexOf<CTagSECommandMaster>(*station);
    const int scheduler = IndexOf<CTagAppLayerThread>(*station);
    // Position 0 anchors the chain below: reset must be at least 1, command at least 2 and
    // scheduler at least 3, so none of them can be the -1 of a missing primitive.
    EXPECT_EQ(test, 0);
    EXPECT_LT(test, reset);
    EXPECT_LT(reset, command);
    EXPECT_LT(command, scheduler);
    auto* primitive = dynamic_cast<CTagTestCommandMaster<CSlave101>*>(station->GetPrimitives()[0]);
    ASSERT_NE(primitive, nullptr);
    EXPECT_GE(station->GetAppLayerThread().FindOperation(primitive), 0) << "enabled: scheduled on the station's thread";
    // FindOperation must now give a negative index for the same pointer that gave 0 or more before
    // the stop.
    station->StopThread();
    EXPECT_LT(station->GetAppLayerThread().FindOperation(primitive), 0) << "stopped: no longer scheduled";
}

TEST(StationPrimitiveOrderTest, TheControlledStationOffersTheDelayThenTheTestThenTheCommands)
{
    // Both protocol numbers are run with CMaster101 and must give the same order. Each pass has
    // its own fixture and station.
    for (std::int32_t protocol : {1002, 1004}) {
        SCOPED_TRACE(protocol);
        CTransportFixture fixture;
        CTransportTestHost& host = fixture.MakeHost(protocol);
        SStationDataFields record(1);
        auto station = TComPtr<CMaster101>::Attach(new CMaster101(host, record));
        const int delay = IndexOf<CTagDelayCommandSlave>(*station);
        const int test = IndexOf<CTagTestCommandSlave<CMaster101>>(*station);
        const int reset = IndexOf<CTagResetProcessSlave>(*station);
        const int command = IndexOf<CTagSECommandSlave>(*station);
        // Delay and test are pinned to exact positions. With test at 1, the chain puts reset at 2
        // or later and command at 3 or later.
        EXPECT_EQ(delay, 0);
        EXPECT_EQ(test, 1);
        EXPECT_LT(test, reset);
        EXPECT_LT(reset, command);
    }
}

TEST(StationPrimitiveOrderTest, The104StationsOfferTheirTestPrimitiveFirst)
{
    // IsSequenced depends on the station class given to the template. It is checked while
    // compiling, so a change of either form stops the build before a test can run.
    static_assert(CTagTestCommandMaster<CSlave104>::IsSequenced(), "the 104 test carries the link's counter");
    static_assert(!CTagTestCommandMaster<CSlave101>::IsSequenced(), "the 101 test carries the fixed pattern");
    {
        CTransportFixture fixture;
        CTransportTestHost& host = fixture.MakeHost(104, {{"IEC.TestCommand.Enabled", 1}});
        auto station = TComPtr<CSlave104>::Attach(new CSlave104(host, SStationDataFields(3)));
        EXPECT_EQ(IndexOf<CTagTestCommandMaster<CSlave104>>(*station), 0);
        EXPECT_LT(IndexOf<CTagResetProcessMaster>(*station), IndexOf<CTagSECommandMaster>(*station));
        station->StopThread();
    }
    {
        CTransportFixture fixture;
        CTransportTestHost& host = fixture.MakeHost(1005);
        auto station = TComPtr<CMaster104>::Attach(new CMaster104(host, SStationDataFields(3)));
        EXPECT_EQ(IndexOf<CTagTestCommandSlave<CMaster104>>(*station), 0);
        // Here -1 is the wanted answer: the search must run through the whole list without a
        // match.
        EXPECT_EQ(IndexOf<CTagDelayCommandSlave>(*station), -1) << "delay acquisition is a 101 command";
        EXPECT_LT(IndexOf<CTagResetProcessSlave>(*station), IndexOf<CTagSECommandSlave>(*station));
    }
}

} // namespace
