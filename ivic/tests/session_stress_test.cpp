// IVI-C sessions used from several threads at once: threads sharing one
// session on the cards (configuration, attributes, arbitrary waveforms,
// generation, the session lock), and threads each with a session of its own.
// Each thread makes a fixed number of calls; the ThreadSanitizer build runs
// these tests to find unguarded shared state. Every session is closed only
// once the threads that use it have ended.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ivic/tests/ivic_fixture.h"
#include "testing/run_together.h"

namespace kvx::testing {
namespace {

constexpr int kThreadsPerTask = 2;
constexpr int kRounds = 20;

class SessionStressTest : public IvicTest {
protected:
    // Runs each task on kThreadsPerTask threads that start together; each
    // thread leaves no error behind.
    static void RunAll(const std::vector<std::function<void(int)>>& tasks)
    {
        RunTogether(tasks, kThreadsPerTask, [] { (void)Korvanix_ClearError(VI_NULL); });
    }

    static std::string Channel(int index) { return "Channel" + std::to_string(index % 6 + 1); }
};

TEST_F(SessionStressTest, ThreadsShareOneSession)
{
    Cards();
    const ViSession vi = Open("");
    std::vector<ViReal64> samples = SquareSamples(QueryArbCapabilities(vi).minimum);

    RunAll({
        // Configuration and attributes, each thread on a channel of its own.
        [&](int index) {
            const std::string channel = Channel(index);
            for (int round = 0; round < kRounds; ++round) {
                EXPECT_EQ(Korvanix_ConfigureStandardWaveform(vi, channel.c_str(), KORVANIX_VAL_WFM_SINE,
                                                             1.0 + round % 3, 0.0, 1000.0 * (1 + round % 4), 0.0),
                          VI_SUCCESS);
                ViReal64 amplitude = 0;
                EXPECT_EQ(Korvanix_GetAttributeViReal64(vi, channel.c_str(), KORVANIX_ATTR_FUNC_AMPLITUDE, &amplitude),
                          VI_SUCCESS);
                (void)Korvanix_SetAttributeViReal64(vi, channel.c_str(), KORVANIX_ATTR_FUNC_FREQUENCY, 250.0);
            }
        },
        // Arbitrary waveforms created and assigned, each replacing the
        // channel's last one, which is then cleared.
        [&](int index) {
            const std::string channel = Channel(index + 2);
            ViInt32 previous = 0;
            for (int round = 0; round < kRounds; ++round) {
                ViInt32 handle = 0;
                ASSERT_EQ(Korvanix_CreateArbWaveform(vi, static_cast<ViInt32>(samples.size()), samples.data(), &handle),
                          VI_SUCCESS);
                if (Korvanix_ConfigureArbWaveform(vi, channel.c_str(), handle, 1.0, 0.0) != VI_SUCCESS) {
                    EXPECT_EQ(Korvanix_ClearArbWaveform(vi, handle), VI_SUCCESS);
                    continue;
                }
                if (previous != 0) {
                    EXPECT_EQ(Korvanix_ClearArbWaveform(vi, previous), VI_SUCCESS);
                }
                previous = handle;
            }
        },
        // Generation started and stopped, the output mode switched.
        [&](int index) {
            for (int round = 0; round < kRounds; ++round) {
                (void)Korvanix_ConfigureOutputMode(vi, (round + index) % 2 ? KORVANIX_VAL_OUTPUT_ARB
                                                                           : KORVANIX_VAL_OUTPUT_FUNC);
                (void)Korvanix_InitiateGeneration(vi);
                (void)Korvanix_AbortGeneration(vi);
            }
        },
        // The session lock held around a few calls; the errors read.
        [&](int index) {
            const std::string channel = Channel(index + 4);
            for (int round = 0; round < kRounds; ++round) {
                ViBoolean hasLock = VI_FALSE;
                ASSERT_EQ(Korvanix_LockSession(vi, &hasLock), VI_SUCCESS);
                EXPECT_EQ(Korvanix_ConfigureOutputEnabled(vi, channel.c_str(), round % 2), VI_SUCCESS);
                ViBoolean enabled = VI_FALSE;
                EXPECT_EQ(Korvanix_GetAttributeViBoolean(vi, channel.c_str(), KORVANIX_ATTR_OUTPUT_ENABLED, &enabled),
                          VI_SUCCESS);
                EXPECT_EQ(enabled, round % 2 ? VI_TRUE : VI_FALSE);
                EXPECT_EQ(Korvanix_UnlockSession(vi, &hasLock), VI_SUCCESS);
                ViStatus status = 0;
                ViChar text[256];
                (void)Korvanix_GetError(vi, &status, sizeof text, text);
            }
        },
    });
    EXPECT_EQ(Korvanix_AbortGeneration(vi), VI_SUCCESS);
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

TEST_F(SessionStressTest, ThreadsEachWithASessionOfTheirOwn)
{
    Cards();
    const auto ownSession = [](int index) {
        const std::string channel = Channel(index);
        for (int round = 0; round < kRounds / 4; ++round) {
            const ViSession vi = Open("Simulate=true");
            EXPECT_EQ(Korvanix_ConfigureStandardWaveform(vi, channel.c_str(), KORVANIX_VAL_WFM_SQUARE, 2.0, 0.5, 1000.0,
                                                         0.0),
                      VI_SUCCESS)
                << TakeError(vi).text;
            ViReal64 frequency = 0;
            EXPECT_EQ(Korvanix_GetAttributeViReal64(vi, channel.c_str(), KORVANIX_ATTR_FUNC_FREQUENCY, &frequency),
                      VI_SUCCESS);
            EXPECT_EQ(frequency, 1000.0);
            EXPECT_EQ(Korvanix_InitiateGeneration(vi), VI_SUCCESS) << TakeError(vi).text;
            EXPECT_EQ(Korvanix_AbortGeneration(vi), VI_SUCCESS) << TakeError(vi).text;
            EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
        }
    };
    RunAll({ownSession, ownSession});
}

}  // namespace
}  // namespace kvx::testing
