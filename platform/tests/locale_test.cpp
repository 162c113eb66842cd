/*
 * Checks that the locale belongs to the thread: new threads start with the default, a change stays
 * in the calling thread, and refused values change nothing.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/libloader.h"

namespace {

// Puts the thread's locale back at the end of a test.
class LocaleTest : public ::testing::Test {
protected:
    void TearDown() override { SetThreadLocale(saved_); }

private:
    // Read when the fixture is constructed, before the test body can change the locale of the same
    // thread.
    LCID saved_ = GetThreadLocale();
};

TEST_F(LocaleTest, ThreadsStartWithTheDefaultLocale)
{
    EXPECT_EQ(GetUserDefaultLCID(), 0x409u);
    EXPECT_EQ(GetSystemDefaultLCID(), 0x409u);
    LCID seen = 0;
    std::thread([&] { seen = GetThreadLocale(); }).join();
    EXPECT_EQ(seen, 0x409u);
}

TEST_F(LocaleTest, SetThreadLocaleChangesOnlyTheCallingThread)
{
    ASSERT_TRUE(SetThreadLocale(0x407));
    EXPECT_EQ(GetThreadLocale(), 0x407u);
    LCID seen = 0;
    std::thread([&] { seen = GetThreadLocale(); }).join();
    EXPECT_EQ(seen, 0x409u);
}

TEST_F(LocaleTest, DefaultLocalesStandForTheirLocale)
{
    // Moves away from the default first; otherwise the next call could do nothing and still pass.
    ASSERT_TRUE(SetThreadLocale(0x407));
    ASSERT_TRUE(SetThreadLocale(LOCALE_SYSTEM_DEFAULT));
    EXPECT_EQ(GetThreadLocale(), GetSystemDefaultLCID());
    ASSERT_TRUE(SetThreadLocale(0x407));
    ASSERT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
    EXPECT_EQ(GetThreadLocale(), GetUserDefaultLCID());
}

TEST_F(LocaleTest, LocalesWithoutLanguageOrWithABadSortOrderAreRefused)
{
    ASSERT_TRUE(SetThreadLocale(0x40C));
    // The second value is the accepted 0x409 with 0x10 in its upper half, so only that half can be
    // the reason.
    for (const LCID bad : {LCID{0}, LCID{0x00100409}}) {
        SetLastError(0);
        EXPECT_FALSE(SetThreadLocale(bad)) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(GetThreadLocale(), 0x40Cu);
}

}  // namespace
