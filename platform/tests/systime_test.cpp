/*
 * Checks the clock and thread identifier calls by properties that hold on each run, since the
 * actual values differ from run to run.
 */
#include "platform/systime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

namespace {

TEST(SysTime, CounterRunsForwardAtItsFrequency)
{
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_GT(frequency.QuadPart, 0);
    LARGE_INTEGER first{};
    LARGE_INTEGER second{};
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    // Equal readings are allowed, because both calls can fall within one tick.
    EXPECT_LE(first.QuadPart, second.QuadPart);
}

TEST(SysTime, LocalTimeIsTheCalendarsTime)
{
    const std::time_t before = std::time(nullptr);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::tm local{};
    ASSERT_NE(localtime_r(&before, &local), nullptr);
    EXPECT_EQ(now.wYear, local.tm_year + 1900);
    EXPECT_GE(now.wMonth, 1);
    EXPECT_LE(now.wMonth, 12);
    EXPECT_LE(now.wHour, 23);
    EXPECT_LE(now.wMinute, 59);
    // The value 60 leaves room for a leap second.
    EXPECT_LE(now.wSecond, 60);
    EXPECT_LE(now.wMilliseconds, 999);
}

TEST(SysTime, EachThreadHasItsOwnIdentifier)
{
    const DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(mine, GetCurrentThreadId());
    // Starts equal to mine, so the last check fails unless the thread stores another value.
    DWORD other = mine;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, mine);
}

}  // namespace
