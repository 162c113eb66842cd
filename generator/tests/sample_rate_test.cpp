// The sample-rate search through a card, and the sample-rate properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "generator/tests/driver_fixture.h"

namespace kvx::testing {
namespace {

using vcrd_sim::Op;

using SampleRateTest = GeneratorTest;

TEST_F(SampleRateTest, SearchAsksTheCard)
{
    vcrd_sim::CardSpec divider = WithRegisters(Card(VCRD_FAMILY_QV2, 2), {{1140, 1500000}});
    divider.rounding = vcrd_sim::Rounding::Divider;
    struct Case {
        const char* what;
        vcrd_sim::CardSpec card;
        double K;
        SampleRateChoice expected;
        std::size_t rateWrites;
    };
    const std::vector<Case> cases = {
        {"first candidate exact", Card(VCRD_FAMILY_QV2, 2), 1000.0, {8192, 1024, 1024000}, 1},
        {"1000 samples per period", WithRegisters(Card(VCRD_FAMILY_QV2, 2), {{1140, 1000000}}), 995.0,
         {32000, 1000, 995000}, 1},
        {"eight samples at the maximum rate", Card(VCRD_FAMILY_QV2, 2), 62500000.0, {256, 8, 500000000}, 1},
        {"above the maximum rate", Card(VCRD_FAMILY_QV2, 2), 1e12, {256, 8, 500000000}, 1},
        {"no frequency", Card(VCRD_FAMILY_QV2, 2), 0.0, {0, 1024, 0}, 0},
        // Rates 1.5 MHz / d: no candidate is exact; 1498 x 1001 Hz comes
        // closest before 1499 x 1001 Hz passes the maximum.
        {"rounding card", divider, 1001.0, {8 * 23968, 1498, 1500000}, 1498 - 1024 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver = TestKorvanix::Create();
        OpenCards({c.card});
        EXPECT_EQ(Korvanix::CalculateSampleRate(Handle(0), c.K), c.expected);
        EXPECT_EQ(CallLines({Op::SetParam64}).size(), c.rateWrites);
    }
}

TEST_F(SampleRateTest, FirstCandidateWritesTheRequestedRate)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    (void)Korvanix::CalculateSampleRate(Handle(0), 1000.0);
    EXPECT_EQ(CallLines(), (std::vector<std::string>{"get64 /dev/vcrd0 1140", "get64 /dev/vcrd0 1130",
                                                     "set64 /dev/vcrd0 20000=1024000", "get64 /dev/vcrd0 20000"}));
}

TEST_F(SampleRateTest, FailedReadBackKeepsTheAnswerBefore)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    FailOnce(Op::GetParam64, kCard0, 20000, VCRD_ERR_INJECTED, "Busy.");
    // 1024 samples: nothing read, no better than K itself; 1025 samples are exact.
    EXPECT_EQ(Korvanix::CalculateSampleRate(Handle(0), 1000.0), (SampleRateChoice{8 * 32800, 1025, 1025000}));
}

TEST_F(SampleRateTest, GetReadsCardZero)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2), Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_TRUE(vcrd_sim::SetRegister(kCard1, 20000, 5000));
    double rate = 0.0;
    ASSERT_EQ(driver->IIviFgenArbitrary_get_SampleRate(&rate), S_OK);
    EXPECT_EQ(rate, 1024000.0);

    FailOnce(Op::GetParam64, kCard0, 20000, VCRD_ERR_INJECTED, "Rate unreadable.");
    EXPECT_EQ(driver->IIviFgenArbitrary_get_SampleRate(&rate), kHrCardFailure);
    EXPECT_EQ(ReadCardError().text, "Rate unreadable.");
}

TEST_F(SampleRateTest, PutWhileStoppedWritesEveryCardAndStartsNothing)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2), Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenArbitrary_put_SampleRate(2000000.9), S_OK);
    EXPECT_EQ(CallLines(),
              (std::vector<std::string>{"set64 /dev/vcrd0 20000=2000000", "set64 /dev/vcrd1 20000=2000000"}));
    EXPECT_FALSE(driver->GenerationRunning());
}

TEST_F(SampleRateTest, PutWhileRunningStopsWritesAndStartsAgain)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2), Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgenArbitrary_put_SampleRate(3000000.0), S_OK);
    const std::vector<std::string> commands = WritesOf(100);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "set32 /dev/vcrd0 100=64");
    EXPECT_EQ(commands.back(), "set32 /dev/vcrd0 100=12");
    const std::vector<std::string> lines = CallLines();
    const auto stop = std::find(lines.begin(), lines.end(), "set32 /dev/vcrd0 100=64");
    const auto rate = std::find(lines.begin(), lines.end(), "set64 /dev/vcrd1 20000=3000000");
    const auto mask = std::find(lines.begin(), lines.end(), "set32 /dev/vcrd0 11000=3");
    EXPECT_TRUE(stop < rate && rate < mask);
    EXPECT_TRUE(driver->GenerationRunning());
    EXPECT_EQ(Reg(kCard0, 20000), 3000000);
}

TEST_F(SampleRateTest, RefusedRateLeavesGenerationStopped)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2), Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    // Below the card's minimum rate.
    EXPECT_EQ(driver->IIviFgenArbitrary_put_SampleRate(10.0), kHrCardFailure);
    EXPECT_EQ(Error(), "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).");
    EXPECT_EQ(ReadCardError().value, static_cast<std::int32_t>(VCRD_ERR_VALUE));
    EXPECT_FALSE(driver->GenerationRunning());
    EXPECT_FALSE(vcrd_sim::IsRunning(kCard0));
}

TEST_F(SampleRateTest, SimulationAnswersZeroAndTouchesNoCard)
{
    OpenSimulated();
    ASSERT_EQ(driver->IIviFgenArbitrary_put_SampleRate(1e6), S_OK);
    double rate = 1.0;
    ASSERT_EQ(driver->IIviFgenArbitrary_get_SampleRate(&rate), S_OK);
    EXPECT_EQ(rate, 0.0);
    EXPECT_TRUE(vcrd_sim::Calls().empty());
}

}  // namespace
}  // namespace kvx::testing
