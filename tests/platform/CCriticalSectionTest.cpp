/*
 * Checks that a critical section counts nested entries of its holder and keeps other threads out
 * until the last one is left. The tests enter mostly through the scoped lock and read the state
 * back with Depth and IsHeldByCurrentThread; a second thread tries from outside.
 */
#include "platform/CCriticalSection.h"

#include "platform/CCriticalSectionLock.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

TEST(CCriticalSectionTest, HolderMayEnterAgainAndOthersMayNot)
{
    CCriticalSection section;
    {
        CCriticalSectionLock outer(section);
        CCriticalSectionLock inner(section);  // re-entrant, as the design relies on
        EXPECT_TRUE(section.IsHeldByCurrentThread());
        EXPECT_EQ(section.Depth(), 2u);

        // Both start as true, the wrong answer, so the checks pass only if the thread really wrote
        // false.
        bool otherGotIt = true;
        bool otherHolds = true;
        std::thread other([&] {
            otherGotIt = section.TryEnter();
            otherHolds = section.IsHeldByCurrentThread();
            EXPECT_FALSE(section.Leave());  // not the holder: refused, changes nothing
        });
        other.join();
        EXPECT_FALSE(otherGotIt);
        EXPECT_FALSE(otherHolds);
        EXPECT_EQ(section.Depth(), 2u);
    }
    EXPECT_FALSE(section.IsHeldByCurrentThread());
    EXPECT_EQ(section.Depth(), 0u);

    bool otherGotIt = false;
    std::thread other([&] {
        otherGotIt = section.TryEnter();
        if (otherGotIt) {
            // The thread has to leave before it ends, or the section would stay held by a thread
            // that is gone.
            section.Leave();
        }
    });
    other.join();
    EXPECT_TRUE(otherGotIt);
}

TEST(CCriticalSectionTest, ScopedLockCanStepOutAndBackIn)
{
    CCriticalSection section;
    CCriticalSectionLock lock(section);
    // Gives up the section before the scope ends; the destructor must cope with either state.
    lock.Unlock();
    lock.Unlock();  // harmless twice
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_FALSE(section.IsHeldByCurrentThread());
    lock.Lock();
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_EQ(section.Depth(), 1u);
    EXPECT_FALSE(CCriticalSection().Leave());  // leaving a free section is refused
}

}  // namespace
}  // namespace platform
