/*
 * Checks the return values of the interlocked calls, then uses one critical section through its
 * whole life: created, entered twice by its owner, contended by four threads and deleted.
 */
#include "platform/lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Lock, InterlockedReturnsTheNewValue)
{
    LONG volatile value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    value = 1;
    EXPECT_EQ(InterlockedDecrement(&value), 0);
    EXPECT_EQ(InterlockedDecrement(&value), -1);
}

TEST(Lock, CriticalSectionIsRecursiveAndExclusive)
{
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 0));
    ASSERT_NE(cs.impl, nullptr);
    {
        kvx::CriticalSectionLock outer(cs);
        kvx::CriticalSectionLock inner(cs);  // the owner may enter again
    }

    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                kvx::CriticalSectionLock lock(cs);
                // A plain long, so only the lock keeps increments from being lost: 4 threads of
                // 10000 turns must give exactly 40000.
                ++counter;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 40000);

    DeleteCriticalSection(&cs);
    EXPECT_EQ(cs.impl, nullptr);
    DeleteCriticalSection(&cs);  // deleting twice is harmless
}

}  // namespace
