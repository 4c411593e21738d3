/*
 * Covers ownership, recursion and scoped locking of the mutex. Since the owner may lock again, an
 * attempt from the same thread cannot show that the mutex is taken, so those checks run in a
 * helper thread that is joined before its result is read. Most locks use time-out 0, which turns
 * them into attempts that do not block.
 */
#include "platform/CMutex.h"

#include "platform/CMutexLock.h"
#include "platform/ThisThread.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

TEST(CMutexTest, OwnerMayLockAgainAndOnlyTheOwnerUnlocks)
{
    CMutex mutex;
    EXPECT_EQ(mutex.OwnerThreadId(), 0u);
    ASSERT_TRUE(mutex.Lock(0));
    ASSERT_TRUE(mutex.Lock(0));
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
    EXPECT_EQ(mutex.OwnerThreadId(), CurrentThreadId());

    // Both flags start as true, so the false results below must come from the other thread.
    bool otherLocked = true;
    bool otherUnlocked = true;
    std::thread other([&] {
        otherLocked = mutex.Lock(0);
        otherUnlocked = mutex.Unlock();
    });
    other.join();
    EXPECT_FALSE(otherLocked);
    EXPECT_FALSE(otherUnlocked);

    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());  // locked twice, unlocked once
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
    EXPECT_FALSE(mutex.Unlock());

    // This thread must also unlock, because an unlock by the main thread would be refused.
    std::thread taker([&] {
        otherLocked = mutex.Lock(0);
        mutex.Unlock();
    });
    taker.join();
    EXPECT_TRUE(otherLocked);
}

TEST(CMutexTest, InitiallyOwnedBelongsToTheCreator)
{
    CMutex mutex(true);
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_EQ(mutex.OwnerThreadId(), 0u);
}

TEST(CMutexTest, ScopedLockReportsAcquisitionAndReleasesOnce)
{
    CMutex mutex;
    {
        CMutexLock first(mutex);
        ASSERT_TRUE(first.IsLocked());
        {
            // Succeeds as a recursive lock. Its destructor gives back one level, and the level
            // held by first remains.
            CMutexLock second(mutex, 0);
            EXPECT_TRUE(second.IsLocked());
        }
        EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
        first.Unlock();
        EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
        // Locked again after the unlock by hand, so the destructor of first has one level to
        // release and the mutex is free after the block.
        EXPECT_TRUE(first.Lock(0));
    }
    EXPECT_EQ(mutex.OwnerThreadId(), 0u);

    CMutexLock deferred(mutex, CMutexLock::kDefer);
    EXPECT_FALSE(deferred.IsLocked());
    EXPECT_EQ(mutex.OwnerThreadId(), 0u);

    // Held elsewhere: a scoped lock with time-out 0 fails and releases nothing on destruction.
    std::thread holder([&] {
        mutex.Lock();
        bool got = true;
        // Needs a thread of its own, as the holder's own attempt would succeed by recursion.
        std::thread probe([&] {
            CMutexLock attempt(mutex, 0);
            got = attempt.IsLocked();
        });
        probe.join();
        EXPECT_FALSE(got);
        EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
        mutex.Unlock();
    });
    holder.join();
}

}  // namespace
}  // namespace platform
