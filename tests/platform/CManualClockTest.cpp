#include "platform/CManualClock.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

TEST(CManualClockTest, SetSystemTimeRecordsEachCallAndMovesOnlyTheWallTime)
{
    CManualClock clock;
    const std::uint64_t monotonic = clock.MonotonicMicroseconds();
    EXPECT_TRUE(clock.SystemTimeRequests().empty());

    EXPECT_EQ(clock.SetSystemTime(1435744800000000), 0);
    EXPECT_EQ(clock.UtcMicroseconds(), 1435744800000000);
    EXPECT_EQ(clock.SetSystemTime(-1000), 0);  // the test clock takes any time
    EXPECT_EQ(clock.UtcMicroseconds(), -1000);
    EXPECT_EQ(clock.MonotonicMicroseconds(), monotonic);

    // The wall time goes on from the time set.
    clock.AdvanceMs(5);
    EXPECT_EQ(clock.UtcMicroseconds(), 4000);
    EXPECT_EQ(clock.SystemTimeRequests(), (std::vector<std::int64_t>{1435744800000000, -1000}));
}

TEST(CManualClockTest, SetSystemTimeFailsWithTheErrnoTheTestChose)
{
    CManualClock clock;
    for (const int error : {EPERM, EINVAL, EACCES}) {
        SCOPED_TRACE(error);
        clock.FailSystemTime(error);
        EXPECT_EQ(clock.SetSystemTime(7), error);
        EXPECT_EQ(clock.UtcMicroseconds(), CManualClock::kStartUtcMicroseconds);
    }
    // Failed calls are recorded too, so a test sees that the code tried.
    EXPECT_EQ(clock.SystemTimeRequests(), (std::vector<std::int64_t>{7, 7, 7}));

    clock.FailSystemTime(0);
    EXPECT_EQ(clock.SetSystemTime(8), 0);
    EXPECT_EQ(clock.UtcMicroseconds(), 8);
}

TEST(CManualClockTest, InstalledItIsTheClockThatSetLocalTimeSets)
{
    CManualClock clock;
    CScopedClock use(clock);
    // Whatever the process time zone, a local time read from a moment sets the clock to that moment.
    EXPECT_EQ(SetLocalTime(LocalFromMicroseconds(CManualClock::kStartUtcMicroseconds + 1000)), 0);
    EXPECT_EQ(clock.SystemTimeRequests(), std::vector<std::int64_t>{CManualClock::kStartUtcMicroseconds + 1000});
    EXPECT_EQ(UtcNow().millisecond, 1);
}

}  // namespace
}  // namespace platform
