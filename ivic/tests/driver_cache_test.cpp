// The interfaces a session keeps for the thread that fetched them first: the
// close drops them, other threads still reach the driver through the table,
// and channel names of any length reach the channel they name.
#include <string>
#include <thread>

#include "generator/tests/virtual_names.h"
#include "ivic/tests/ivic_fixture.h"

namespace kvx::testing::driver_cache_test {
namespace {

constexpr ViStatus kCannotRecover = static_cast<ViStatus>(0xBFFA0000);
constexpr ViStatus kInjected = static_cast<ViStatus>(0xBFFA3004);
constexpr ViStatus kUnknownChannel = static_cast<ViStatus>(0xBFFA0020);

class DriverCacheTest : public IvicTest {};

ViStatus InitOn(ViSession* vi) { return Korvanix_init(const_cast<ViChar*>("PXI0::CARDS"), VI_FALSE, VI_FALSE, vi); }

ViStatus GetModel(ViSession vi)
{
    ViChar text[64] = {};
    return Korvanix_GetAttributeViString(vi, VI_NULL, KORVANIX_ATTR_INSTRUMENT_MODEL, sizeof text, text);
}

ViReal64 Amplitude(ViSession vi, const char* channel, ViStatus* status)
{
    ViReal64 value = 0;
    *status = Korvanix_GetAttributeViReal64(vi, channel, KORVANIX_ATTR_FUNC_AMPLITUDE, &value);
    return value;
}

// A close whose disposal fails leaves the session: its calls must not reach
// the closed driver through what the thread kept.
TEST_F(DriverCacheTest, AClosedSessionsDriverIsNotReachedThroughWhatTheThreadKept)
{
    UseScriptedDriver();
    ViSession vi = VI_NULL;
    ASSERT_EQ(InitOn(&vi), VI_SUCCESS);
    ASSERT_EQ(GetModel(vi), VI_SUCCESS);
    ASSERT_EQ(GetModel(vi), VI_SUCCESS);
    IviSessionTest_FailNext(IVISESSION_TEST_DISPOSE, kInjected);
    EXPECT_EQ(Korvanix_close(vi), kInjected);
    EXPECT_EQ(TheScript().live, 0) << "the close let go of every interface kept";
    EXPECT_EQ(GetModel(vi), kCannotRecover);
    EXPECT_EQ(TakeError(vi).text, "Could not retrieve pointer to IVI-COM driver from global interface table.");
    EXPECT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
}

TEST_F(DriverCacheTest, ASessionOpenedAfterAClosedOneReachesItsOwnDriver)
{
    Cards();
    const ViSession first = Open("");
    ASSERT_EQ(Korvanix_SetAttributeViReal64(first, "Channel1", KORVANIX_ATTR_FUNC_AMPLITUDE, 1.5), VI_SUCCESS);
    ViStatus status = 0;
    ASSERT_EQ(Amplitude(first, "Channel1", &status), 1.5);
    ASSERT_EQ(Korvanix_close(first), VI_SUCCESS);

    const ViSession second = Open("");
    EXPECT_NE(Amplitude(second, "Channel1", &status), 1.5);
    EXPECT_EQ(status, VI_SUCCESS);
    Amplitude(first, "Channel1", &status);
    EXPECT_EQ(status, IVISESSION_ERROR_INVALID_SESSION);
    EXPECT_EQ(Korvanix_close(second), VI_SUCCESS);
}

// The opening thread fetches first; a second thread reads what it wrote,
// writes, and closes the session, after which the first thread's calls find
// no session.
TEST_F(DriverCacheTest, ASessionServesASecondThreadThatMayCloseIt)
{
    Cards();
    const ViSession vi = Open("");
    ASSERT_EQ(Korvanix_SetAttributeViReal64(vi, "Channel2", KORVANIX_ATTR_FUNC_AMPLITUDE, 1.5), VI_SUCCESS);
    ViStatus status = 0;
    ASSERT_EQ(Amplitude(vi, "Channel2", &status), 1.5);

    ViStatus readStatus = 0, writeStatus = 0;
    ViReal64 read = 0;
    std::thread([&] {
        read = Amplitude(vi, "Channel2", &readStatus);
        writeStatus = Korvanix_SetAttributeViReal64(vi, "Channel2", KORVANIX_ATTR_FUNC_AMPLITUDE, 2.0);
    }).join();
    EXPECT_EQ(readStatus, VI_SUCCESS);
    EXPECT_EQ(read, 1.5);
    EXPECT_EQ(writeStatus, VI_SUCCESS);
    EXPECT_EQ(Amplitude(vi, "Channel2", &status), 2.0);
    EXPECT_EQ(status, VI_SUCCESS);

    ViStatus closeStatus = 0;
    std::thread([&] { closeStatus = Korvanix_close(vi); }).join();
    EXPECT_EQ(closeStatus, VI_SUCCESS);
    Amplitude(vi, "Channel2", &status);
    EXPECT_EQ(status, IVISESSION_ERROR_INVALID_SESSION);
}

TEST_F(DriverCacheTest, AnotherThreadsCloseLetsGoOfWhatTheOpeningThreadKept)
{
    UseScriptedDriver();
    ViSession vi = VI_NULL;
    ASSERT_EQ(InitOn(&vi), VI_SUCCESS);
    ASSERT_EQ(GetModel(vi), VI_SUCCESS);
    ViStatus closeStatus = 0;
    std::thread([&] { closeStatus = Korvanix_close(vi); }).join();
    EXPECT_EQ(closeStatus, VI_SUCCESS);
    EXPECT_EQ(TheScript().live, 0);
    EXPECT_EQ(GetModel(vi), IVISESSION_ERROR_INVALID_SESSION);
}

// ---- channel names ----------------------------------------------------------------------------

// Virtual names of several lengths around the longest name a call lays out
// in place, each the name of a channel of its own.
struct LongName {
    std::size_t length;
    const OLECHAR* channel;
    const char* physical;
};
constexpr LongName kLongNames[] = {
    {63, OLESTR("Channel1"), "Channel1"},
    {64, OLESTR("Channel2"), "Channel2"},
    {96, OLESTR("Channel3"), "Channel3"},
    {300, OLESTR("Channel4"), "Channel4"},
};
std::string NameOf(const LongName& row) { return "Out" + std::string(row.length - 3, 'x'); }

constexpr char kLongNameSession[] = "LongNames";

// The long names' store; the session opens the fixture's cards.
std::vector<ivicfg::VirtualName> LongVirtualNames()
{
    std::vector<ivicfg::VirtualName> names;
    for (const LongName& row : kLongNames) {
        names.push_back({ToWide(NameOf(row)), row.channel, {}, {}});
    }
    return names;
}

class LongChannelNameTest : public IvicTest {
protected:
    void SetUp() override
    {
        IvicTest::SetUp();
        Cards();
        ASSERT_EQ(Korvanix_init(const_cast<ViChar*>(kLongNameSession), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS)
            << TakeError(VI_NULL).text;
    }
    void TearDown() override
    {
        if (vi != VI_NULL) {
            EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
        }
        IvicTest::TearDown();
    }

    VirtualNameStore store{kLongNameSession, LongVirtualNames()};
    ViSession vi = VI_NULL;
};

TEST_F(LongChannelNameTest, EachReachesTheChannelItNames)
{
    ViReal64 amplitude = 1.0;
    for (const LongName& row : kLongNames) {
        SCOPED_TRACE(row.length);
        const std::string name = NameOf(row);
        ASSERT_EQ(name.size(), row.length);
        amplitude += 0.25;
        ASSERT_EQ(Korvanix_SetAttributeViReal64(vi, name.c_str(), KORVANIX_ATTR_FUNC_AMPLITUDE, amplitude), VI_SUCCESS)
            << TakeError(vi).text;
        ViStatus status = 0;
        EXPECT_EQ(Amplitude(vi, row.physical, &status), amplitude);
        EXPECT_EQ(Amplitude(vi, name.c_str(), &status), amplitude);
        EXPECT_EQ(status, VI_SUCCESS);

        const std::string unknown = name + "y";
        Amplitude(vi, unknown.c_str(), &status);
        EXPECT_EQ(status, kUnknownChannel);
        EXPECT_NE(TakeError(vi).text.find("Unknown channel name"), std::string::npos);
    }
}

}  // namespace
}  // namespace kvx::testing::driver_cache_test
