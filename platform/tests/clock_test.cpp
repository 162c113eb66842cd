/*
 * Checks the replaceable clock, the conversion and formatting of local time, and the process
 * identifier. The replaced time and the TZ variable are shared by the whole process, so the
 * fixture resets both after each test.
 */
#include "platform/clock.h"
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Sets the process's time zone for the test and restores it after.
class ClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* tz = std::getenv("TZ")) {
            // The text is copied because a later change of the environment may invalidate the
            // pointer from getenv. hadTz_ keeps an unset variable apart from an empty one.
            savedTz_ = tz;
            hadTz_ = true;
        }
    }
    void TearDown() override
    {
        kvx::clock::SetNowForTesting(std::nullopt);
        if (hadTz_) {
            kvx::SetEnvironmentValue("TZ", savedTz_.c_str());
        } else {
            kvx::SetEnvironmentValue("TZ", nullptr);
        }
        tzset();
    }
    static void UseTimeZone(const char* tz)
    {
        kvx::SetEnvironmentValue("TZ", tz);
        // The C library has to be told to read TZ again; localtime_r is not required to do so
        // itself.
        tzset();
    }

private:
    std::string savedTz_;
    bool hadTz_ = false;
};

TEST_F(ClockTest, NowIsTheSystemTimeUnlessReplaced)
{
    // Two readings enclose the tested one, so the check also holds when a second passes in
    // between.
    const std::int64_t before = std::time(nullptr);
    const std::int64_t now = kvx::clock::Now();
    const std::int64_t after = std::time(nullptr);
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);

    kvx::clock::SetNowForTesting(1706709787);
    EXPECT_EQ(kvx::clock::Now(), 1706709787);
    // A negative time is an ordinary replacement; std::nullopt is what brings the system time
    // back.
    kvx::clock::SetNowForTesting(-5);
    EXPECT_EQ(kvx::clock::Now(), -5);

    kvx::clock::SetNowForTesting(std::nullopt);
    EXPECT_GE(kvx::clock::Now(), after);
}

TEST_F(ClockTest, ScopedReplacementAdvancesAndRestores)
{
    {
        kvx::clock::ScopedNowForTesting fake(1000);
        EXPECT_EQ(kvx::clock::Now(), 1000);
        fake.Advance(59);
        EXPECT_EQ(kvx::clock::Now(), 1059);
        fake.Set(42);
        EXPECT_EQ(kvx::clock::Now(), 42);
    }
    // A replacement left in place would still answer 42 here.
    EXPECT_GT(kvx::clock::Now(), 1000000000);
}

struct FormatCase {
    const char* timeZone;
    std::int64_t time;
    std::string format;
    std::string expected;
};

TEST_F(ClockTest, FormatsLocalTime)
{
    // In a POSIX zone string the sign is reversed: CET-1 lies one hour east of UTC, so a time 3600
    // seconds earlier prints the same 14-03-07. "%Y" expands to four characters, so 124 dots make
    // 128 and 125 make 129. The largest 64-bit time has a year that does not fit into tm.
    const std::vector<FormatCase> cases = {
        {"UTC0", 1706709787, "%Y-%m-%d_%H-%M-%S", "2024-01-31_14-03-07"},
        {"CET-1", 1706709787 - 3600, "%Y-%m-%d_%H-%M-%S", "2024-01-31_14-03-07"},
        {"UTC0", 1709611506, "%Y-%m-%d_%H-%M-%S", "2024-03-05_04-05-06"},
        {"UTC0", 0, "%Y", "1970"},
        {"UTC0", -1, "%Y-%m-%d %H:%M:%S", "1969-12-31 23:59:59"},
        // 128 characters fit, 129 do not.
        {"UTC0", 0, "%Y" + std::string(124, '.'), "1970" + std::string(124, '.')},
        {"UTC0", 0, "%Y" + std::string(125, '.'), ""},
        {"UTC0", std::numeric_limits<std::int64_t>::max(), "%Y", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.timeZone) + " " + std::to_string(c.time) + " " + c.format);
        UseTimeZone(c.timeZone);
        EXPECT_EQ(kvx::clock::FormatLocalTime(c.time, c.format.c_str()), c.expected);
    }
    EXPECT_EQ(kvx::clock::FormatLocalTime(0, nullptr), "");
}

TEST_F(ClockTest, LocalTimeBreaksDownInTheProcessTimeZone)
{
    UseTimeZone("CET-1");
    std::tm local{};
    ASSERT_TRUE(kvx::clock::LocalTime(1706709787, &local));
    // tm_year counts from 1900 and tm_mon from 0, so this is January 2024; the hour is 14 in UTC
    // plus one.
    EXPECT_EQ(local.tm_year, 124);
    EXPECT_EQ(local.tm_mon, 0);
    EXPECT_EQ(local.tm_mday, 31);
    EXPECT_EQ(local.tm_hour, 15);
    EXPECT_EQ(local.tm_min, 3);
    EXPECT_EQ(local.tm_sec, 7);
    EXPECT_FALSE(kvx::clock::LocalTime(0, nullptr));
    EXPECT_FALSE(kvx::clock::LocalTime(std::numeric_limits<std::int64_t>::max(), &local));
}

TEST(ProcessId, IsTheCallingProcess) { EXPECT_EQ(kvx::clock::CurrentProcessId(), static_cast<DWORD>(::getpid())); }

}  // namespace
