/*
 * Checks the state rules of CEvent on a single thread, without any real waiting. Wait(0) and
 * WaitAny with a zero time-out serve as probes that return at once. With automatic reset a
 * successful probe also clears the event, so the order of the checks matters.
 */
#include "platform/CEvent.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(CEventTest, AutomaticResetReleasesOneWaitAndRepeatedSetsDoNotCount)
{
    CEvent event(CEvent::EReset::Automatic);
    ASSERT_TRUE(event.IsValid());
    EXPECT_FALSE(event.IsManualReset());
    EXPECT_FALSE(event.Wait(0));

    event.Set();
    event.Set();  // an event is not a counter
    // IsSet only looks at the state, so it can come before the Wait that consumes it.
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
}

TEST(CEventTest, ManualResetStaysSignalledUntilReset)
{
    CEvent event(CEvent::EReset::Manual);
    EXPECT_TRUE(event.IsManualReset());
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.IsSet());
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(event.IsSet());
}

TEST(CEventTest, InitialStateIsHonoured)
{
    // The second argument starts the event signalled. That is good for one wait with automatic
    // reset and for repeated waits with manual reset.
    CEvent automatic(CEvent::EReset::Automatic, true);
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));

    CEvent manual(CEvent::EReset::Manual, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
}

TEST(CEventTest, PulseWithoutWaiterIsLostAndClearsTheEvent)
{
    for (CEvent::EReset reset : {CEvent::EReset::Automatic, CEvent::EReset::Manual}) {
        SCOPED_TRACE(reset == CEvent::EReset::Manual ? "manual" : "automatic");
        CEvent event(reset);
        // Nobody is waiting, so the pulse must not be kept for the Wait that follows.
        event.Pulse();
        EXPECT_FALSE(event.Wait(0));

        event.Set();
        event.Pulse();  // a pulse leaves the event unsignalled
        EXPECT_FALSE(event.IsSet());
        EXPECT_FALSE(event.Wait(0));
        EXPECT_EQ(event.WaiterCount(), 0u);
    }
}

TEST(CEventTest, ReadinessDescriptorFollowsTheState)
{
    // WaitAny relies on the descriptor being readable exactly while the event is signalled.
    CEvent event(CEvent::EReset::Automatic);
    CEvent* events[] = {&event};
    EXPECT_EQ(WaitAny(events, 0).status, EWaitStatus::Timeout);
    event.Set();
    // A successful WaitAny consumes the automatic event just as Wait does, so the next call must
    // time out again.
    EXPECT_TRUE(WaitAny(events, 0).IsEvent(0));
    EXPECT_EQ(WaitAny(events, 0).status, EWaitStatus::Timeout);
}

}  // namespace
}  // namespace platform
