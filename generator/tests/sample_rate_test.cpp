// The sample-rate search through a card, and the sample-rate properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "generator/tests/driver_fixture.h"

namespace kvx::testing {
namespace {

using vcrd_sim::Op;

using SampleRateTest = GeneratorTest;

// Compares the chosen rate and counts the candidates tried, one 64-bit write for each. The first
// number of an answer is 8 times the least common multiple of the samples per period and 32,
// except with no frequency, where it is 0. For 1000 samples that is 8 x 4000 = 32000.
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
    // The cases differ in what limits the search. At 995 Hz, 1024 x 995 = 1018880 passes the
    // card's limit of 1 MHz, while 1000 x 995 = 995000 fits and is exact. At 62.5 MHz, 8 samples
    // reach 500 MHz exactly, and for a still higher frequency 8 samples and 500 MHz remain the
    // answer.
    const std::vector<Case> cases = {
        {"first candidate exact", Card(VCRD_FAMILY_QV2, 2), 1000.0, {8192, 1024, 1024000}, 1},
        {"1000 samples per period",
         WithRegisters(Card(VCRD_FAMILY_QV2, 2), {{1140, 1000000}}),
         995.0,
         {32000, 1000, 995000},
         1},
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
        // Opening the cards has already searched for the default 1000 Hz. Were that answer kept,
        // the first case would count no write instead of one.
        ForgetRateSearches();
        EXPECT_EQ(driver->CalculateSampleRate(Handle(0), c.K), c.expected);
        EXPECT_EQ(CallLines({Op::SetParam64}).size(), c.rateWrites);
    }
}

TEST_F(SampleRateTest, FirstCandidateWritesTheRequestedRate)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ForgetRateSearches();
    (void)driver->CalculateSampleRate(Handle(0), 1000.0);
    // The order matters: both limits are read before a rate is tried, and the rate is read back
    // after the write because the card may have rounded it. An exact first candidate ends the
    // search there.
    EXPECT_EQ(CallLines(), (std::vector<std::string>{"get64 /dev/vcrd0 1140", "get64 /dev/vcrd0 1130",
                                                     "set64 /dev/vcrd0 20000=1024000", "get64 /dev/vcrd0 20000"}));
}

TEST_F(SampleRateTest, FailedReadBackKeepsTheAnswerBefore)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ForgetRateSearches();
    // Hits the read-back of the first candidate, after its write has gone through. The search must
    // go on to 1025 samples, where 8 x lcm(1025, 32) = 8 x 32800.
    FailOnce(Op::GetParam64, kCard0, 20000, VCRD_ERR_INJECTED, "Busy.");
    // 1024 samples: nothing read, no better than K itself; 1025 samples are exact.
    EXPECT_EQ(driver->CalculateSampleRate(Handle(0), 1000.0), (SampleRateChoice{8 * 32800, 1025, 1025000}));
}

// A card of rates 1.5 MHz / d: at 1000 Hz the search tries 1024 to 1500
// samples per period before one is exact.
vcrd_sim::CardSpec DividerCard(std::int64_t maxRate = 1500000)
{
    vcrd_sim::CardSpec card = WithRegisters(Card(VCRD_FAMILY_QV2, 2), {{1140, maxRate}});
    // The two highest rates are then 1500000 and 750000. At 1000 Hz the candidates from 1024 to
    // 1499 samples ask for 1024000 to 1499000, which lies between them, so the first exact one is
    // 1500 samples. This makes a repeated search long and easy to see in the log.
    card.rounding = vcrd_sim::Rounding::Divider;
    return card;
}

// The calls of the search: the limit reads, and every access of the rate
// register but the rate an update writes at its end.
std::vector<std::string> ProbingCalls(std::int64_t finalRate)
{
    const std::string finalWrite = "set64 /dev/vcrd0 20000=" + std::to_string(finalRate);
    std::vector<std::string> probes;
    bool finalSeen = false;
    for (const std::string& line : CallLines({Op::SetParam64, Op::GetParam64})) {
        // Reads end with the register number and writes carry it before the equals sign. The
        // leading space keeps the digits from matching the end of a longer number.
        const bool search = line.ends_with(" 1140") || line.ends_with(" 1130") || line.ends_with(" 20000") ||
                            line.find(" 20000=") != std::string::npos;
        // Leaves out one write of the final rate, the one that belongs to the update. The search
        // may itself write the same value as a candidate, so a further such line still counts as
        // probing.
        if (line == finalWrite && !finalSeen) {
            finalSeen = true;
        } else if (search) {
            probes.push_back(line);
        }
    }
    // Shows that an update took place at all, so an empty result means updated without searching
    // and not that nothing happened. EXPECT is needed here because ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(finalSeen) << finalWrite;
    return probes;
}

using Setter = HRESULT (*)(Korvanix&);

// The search depends on the highest frequency among the card's channels. These setters leave it at
// the 1000 Hz that Initialize has already searched for, so the kept answer must serve.
TEST_F(SampleRateTest, SetterThatKeepsTheHighestFrequencyDoesNotAskTheCard)
{
    const struct {
        const char* what;
        Setter set;
    } setters[] = {
        {"amplitude", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_Amplitude(Ch(1), 0.5); }},
        {"offset", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_DCOffset(Ch(2), 0.1); }},
        {"phase", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_StartPhase(Ch(1), 90.0); }},
        {"duty cycle", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_DutyCycleHigh(Ch(2), 25.0); }},
        {"shape", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_Waveform(Ch(1), kWaveformSquare); }},
        {"lower frequency beside", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_Frequency(Ch(2), 10.0); }},
        {"configure",
         [](Korvanix& d) {
             // Passes 1000 Hz again, so the highest frequency stays the same although the
             // frequency is part of the call.
             return d.IIviFgenStandardWaveform_Configure(Ch(1), kWaveformTriangle, 1.0, 0.2, 1000.0, 45.0);
         }},
    };
    for (const auto& s : setters) {
        SCOPED_TRACE(s.what);
        driver = TestKorvanix::Create();
        // Opened by hand, since OpenCards leaves an empty log and the calls made by Initialize are
        // counted below.
        vcrd_sim::Reset();
        ASSERT_EQ("", vcrd_sim::Configure(LocalCards({DividerCard()})));
        // Initialize updates the cards with the defaults: every channel at 1000 Hz.
        ASSERT_EQ(driver->Initialize(Bstr(OLESTR("PXI0::CARDS")), VARIANT_FALSE, VARIANT_FALSE, Bstr(OLESTR(""))),
                  S_OK);
        // Two limit reads, then a write and a read for each of the 477 candidates from 1024 to
        // 1500 samples: 2 + 954 = 956.
        EXPECT_EQ(ProbingCalls(1500000).size(), 2 + 2 * (1500 - 1024 + 1)) << "Initialize searches";
        // The second pass sets the value that is already stored; it too must update the card
        // without a search.
        for (int call = 0; call < 2; ++call) {
            vcrd_sim::ClearCalls();
            ASSERT_EQ(s.set(*driver), S_OK);
            EXPECT_EQ(ProbingCalls(1500000), std::vector<std::string>{});
            EXPECT_EQ(Reg(kCard0, 20000), 1500000);
            EXPECT_EQ(Reg(kCard0, 10000), 8 * 12000);  // lcm(1500, 32) = 12000
        }
    }
}

TEST_F(SampleRateTest, NewHighestFrequencyAsksTheCardOnce)
{
    OpenCards({DividerCard()});
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(1), 1000.0), S_OK);
    vcrd_sim::ClearCalls();
    // 1024 samples per period of 1500 Hz ask more than the maximum rate: the
    // search starts at 992 and 1.5 MHz is exact at 1000.
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(2), 1500.0), S_OK);
    const std::size_t probes = ProbingCalls(1500000).size();
    // More than the two limit reads, so at least one candidate was tried.
    EXPECT_GT(probes, 2u);
    EXPECT_EQ(Reg(kCard0, 20000), 1500000);
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Amplitude(Ch(2), 0.5), S_OK);
    EXPECT_EQ(ProbingCalls(1500000), std::vector<std::string>{});
    // Back to the highest frequency before: kept as well.
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(2), 500.0), S_OK);
    // Channel2 at 500 Hz has made the 1000 Hz of Channel1 the highest again. Going back to 1500 Hz
    // without probing shows that answers for several frequencies are held side by side, not just
    // the latest.
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(2), 1500.0), S_OK);
    EXPECT_EQ(ProbingCalls(1500000), std::vector<std::string>{});
    // The buffer holds both channels, so it has twice as many samples as the length register says.
    EXPECT_EQ(HostBuffer(0).size(), 2u * static_cast<std::size_t>(Reg(kCard0, 10000)));
}

TEST_F(SampleRateTest, KeptSearchGivesTheSamplesAndRegistersOfANewOne)
{
    // Both ways end in the same settings, Channel2 at 700 Hz and Channel1 at 30 degrees. They
    // differ in the detour over 900 Hz, so a difference in samples or registers would come from
    // state left by it.
    auto run = [&](bool again) {
        driver = TestKorvanix::Create();
        OpenCards({DividerCard()});
        EXPECT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(2), 700.0), S_OK);
        if (again) {
            // The same K, once searched and once kept.
            EXPECT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(2), 900.0), S_OK);
            EXPECT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(2), 700.0), S_OK);
        }
        EXPECT_EQ(driver->IIviFgenStandardWaveform_put_StartPhase(Ch(1), 30.0), S_OK);
        return std::make_pair(HostBuffer(0), std::vector<std::int64_t>{Reg(kCard0, 20000), Reg(kCard0, 10000),
                                                                       Reg(kCard0, 30010), Reg(kCard0, 30110)});
    };
    const auto searched = run(false);
    const auto kept = run(true);
    EXPECT_EQ(searched.second, kept.second);
    EXPECT_TRUE(searched.first == kept.first);
}

TEST_F(SampleRateTest, KeptSearchesAreDroppedWhenTheCardsChangeOrARateIsSet)
{
    const struct {
        const char* what;
        // A std::function, because the lambdas capture the test object and so cannot become plain
        // function pointers.
        std::function<void()> between;
        // The rate that the next setter's update must write. After a direct change to 1 MHz that
        // is again 1.5 MHz; after reopening it is 1.4 MHz, where 1400 samples at 1000 Hz are
        // exact.
        std::int64_t finalRate;
    } cases[] = {
        {"rate set directly", [this] { ASSERT_EQ(driver->IIviFgenArbitrary_put_SampleRate(1000000.0), S_OK); },
         1500000},
        {"closed and reopened",
         [this] {
             ASSERT_EQ(driver->Close(), S_OK);
             // The same device under the same handle, now with another clock;
             // Initialize updates the cards.
             ASSERT_EQ("", vcrd_sim::Configure(LocalCards({DividerCard(1400000)})));
             ASSERT_EQ(driver->Initialize(Bstr(OLESTR("PXI0::CARDS")), VARIANT_FALSE, VARIANT_FALSE, Bstr(OLESTR(""))),
                       S_OK);
             // The handle is the same as before closing, so a kept answer looked up by handle
             // alone would bring back the 1.5 MHz of the earlier card.
             EXPECT_EQ(Handle(0), 1);
         },
         1400000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver = TestKorvanix::Create();
        OpenCards({DividerCard()});
        EXPECT_EQ(Handle(0), 1);
        c.between();
        // An amplitude does not change the highest frequency and would normally use the kept
        // answer, so probing here shows that the answer was dropped.
        ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Amplitude(Ch(1), 0.5), S_OK);
        EXPECT_GT(ProbingCalls(c.finalRate).size(), 2u);
        EXPECT_EQ(Reg(kCard0, 20000), c.finalRate);
    }
}

// A failed call during the search does not fail the setter, but the answer must not be reused,
// since it may rest on an incomplete reading of the card.
TEST_F(SampleRateTest, SearchWithAFailedCallIsNotKept)
{
    OpenCards({DividerCard()});
    FailOnce(Op::GetParam64, kCard0, 1130, VCRD_ERR_INJECTED, "Busy.");
    // 1200 Hz is above the default 1000 Hz, so this setter has to search and runs into the failed
    // limit read.
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(2), 1200.0), S_OK);
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Amplitude(Ch(1), 0.6), S_OK);
    EXPECT_GT(ProbingCalls(1500000).size(), 2u) << "asked again";
    vcrd_sim::ClearCalls();
    // The search before this one ran without a failure, so its answer is kept and serves here.
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Amplitude(Ch(1), 0.7), S_OK);
    EXPECT_EQ(ProbingCalls(1500000), std::vector<std::string>{});
}

TEST_F(SampleRateTest, GetReadsCardZero)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2), Card(VCRD_FAMILY_QV2, 2)});
    // Gives card 1 a different rate, so the 1024000 expected below, 1024 samples at 1000 Hz, can
    // come from card 0 alone.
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
    // The fraction is cut off, not rounded: 2000000.9 is written as 2000000.
    ASSERT_EQ(driver->IIviFgenArbitrary_put_SampleRate(2000000.9), S_OK);
    EXPECT_EQ(CallLines(),
              (std::vector<std::string>{"set64 /dev/vcrd0 20000=2000000", "set64 /dev/vcrd1 20000=2000000"}));
    EXPECT_FALSE(driver->GenerationRunning());
}

// The rate may change only while the cards are stopped, so a running generation is stopped, given
// the new rate on both cards and started again without a further call by the user.
TEST_F(SampleRateTest, PutWhileRunningStopsWritesAndStartsAgain)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2), Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgenArbitrary_put_SampleRate(3000000.0), S_OK);
    const std::vector<std::string> commands = WritesOf(100);
    // Must stop the test, since front() and back() on an empty list are undefined.
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "set32 /dev/vcrd0 100=64");
    EXPECT_EQ(commands.back(), "set32 /dev/vcrd0 100=12");
    const std::vector<std::string> lines = CallLines();
    const auto stop = std::find(lines.begin(), lines.end(), "set32 /dev/vcrd0 100=64");
    const auto rate = std::find(lines.begin(), lines.end(), "set64 /dev/vcrd1 20000=3000000");
    const auto mask = std::find(lines.begin(), lines.end(), "set32 /dev/vcrd0 11000=3");
    // The iterators point into one log, so comparing them compares the order of the calls: the
    // stop first, then the rate of card 1, then the setup for the new start.
    EXPECT_TRUE(stop < rate && rate < mask);
    EXPECT_TRUE(driver->GenerationRunning());
    EXPECT_EQ(Reg(kCard0, 20000), 3000000);
}

// Generation is stopped before the rate is written, and the refusal returns before the restart.
// The caller has to start generation again after such an error.
TEST_F(SampleRateTest, RefusedRateLeavesGenerationStopped)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2), Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    // Below the card's minimum rate.
    EXPECT_EQ(driver->IIviFgenArbitrary_put_SampleRate(10.0), kHrCardFailure);
    EXPECT_EQ(Error(), "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).");
    EXPECT_EQ(ReadCardError().value, static_cast<std::int32_t>(VCRD_ERR_VALUE));
    EXPECT_FALSE(driver->GenerationRunning());
    // Checks the simulated card as well as the driver's own flag, which must agree after the
    // failure.
    EXPECT_FALSE(vcrd_sim::IsRunning(kCard0));
}

TEST_F(SampleRateTest, SimulationAnswersZeroAndTouchesNoCard)
{
    OpenSimulated();
    ASSERT_EQ(driver->IIviFgenArbitrary_put_SampleRate(1e6), S_OK);
    // Starts at 1, so the 0 is an answer of the getter. The rate set before is accepted but not
    // reported back.
    double rate = 1.0;
    ASSERT_EQ(driver->IIviFgenArbitrary_get_SampleRate(&rate), S_OK);
    EXPECT_EQ(rate, 0.0);
    EXPECT_TRUE(vcrd_sim::Calls().empty());
}

}  // namespace
}  // namespace kvx::testing
