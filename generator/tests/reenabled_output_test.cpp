// A channel switched on again plays what the driver reports for it at once:
// its card is updated as a setter's update would update it (the standard
// synthesis or the arbitrary download, whichever wrote the card last), and a
// running generation is restarted. Switching off and an unchanged value only
// write the output switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "generator/tests/driver_fixture.h"
#include "testing/messages.h"

namespace kvx::testing::reenabled_output_test {
namespace {

using vcrd_sim::Op;

// What the test's channel plays and how generation stands.
struct ReenableCase {
    const char* name;
    bool arbitrary;  // an arbitrary waveform (else a standard one)
    bool running;    // generation runs
};

void PrintTo(const ReenableCase& c, std::ostream* os) { *os << c.name; }

const ReenableCase kReenableCases[] = {
    {"StandardStopped", false, false},
    {"StandardRunning", false, true},
    {"ArbitraryStopped", true, false},
    {"ArbitraryRunning", true, true},
};

// Channel1 and Channel2 of a 2-channel card; Channel1 is the one switched.
class ReenabledOutputTest : public GeneratorTest, public ::testing::WithParamInterface<ReenableCase> {
protected:
    // The channel's levels (amplitude, offset registers) and samples.
    struct Played {
        std::int64_t amplitude = 0;
        std::int64_t offset = 0;
        std::vector<std::int16_t> samples;
    };
    Played PlayedByChannel1() { return {Reg(kCard0, 30010), Reg(kCard0, 30000), Column(HostBuffer(0), 2, 0)}; }

    // Sets Channel1 to a signal of its own: a 1.5 Vpp square with 0.25 V
    // offset, or an arbitrary ramp at gain 0.75 and offset 0.25 (Channel2
    // plays the same waveform, so that the download reaches every channel).
    void ConfigureChannel1(bool arbitrary)
    {
        if (arbitrary) {
            std::vector<double> ramp;
            for (int k = 0; k < 64; ++k) {
                ramp.push_back(-1.0 + k / 32.0);
            }
            const LONG handle = CreateWaveform(ramp);
            ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(2), handle, 1.0, 0.0), S_OK) << Error();
            ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 0.75, 0.25), S_OK) << Error();
        } else {
            ASSERT_EQ(driver->IIviFgenStandardWaveform_Configure(Ch(1), kWaveformSquare, 1.5, 0.25, 1000.0, 0.0), S_OK)
                << Error();
        }
    }

    // One 2-channel card with Channel1 set as the case says, and generation
    // started when it runs.
    void OpenAndConfigure(const ReenableCase& c)
    {
        OpenCards({Card(VCRD_FAMILY_QV2, 2)});
        ConfigureChannel1(c.arbitrary);
        if (c.running) {
            ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK) << Error();
        }
    }

    // A setter on Channel2 that updates the cards the way Channel1 was set.
    void UpdateThroughChannel2(bool arbitrary)
    {
        if (arbitrary) {
            ASSERT_EQ(driver->IIviFgenArbitrary_put_Gain(Ch(2), 0.5), S_OK) << Error();
        } else {
            ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Amplitude(Ch(2), 1.0), S_OK) << Error();
        }
    }
};

TEST_P(ReenabledOutputTest, SwitchingOnAgainPlaysWhatTheChannelReports)
{
    const ReenableCase& c = GetParam();
    OpenAndConfigure(c);
    const Played configured = PlayedByChannel1();
    ASSERT_EQ(configured.amplitude, 750);
    ASSERT_EQ(configured.offset, 250);

    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(1), VARIANT_FALSE), S_OK);
    UpdateThroughChannel2(c.arbitrary);
    // Switched off, the channel's samples are silent; the standard waveforms
    // also zero its levels, the download holds its amplitude at 1 V.
    const Played off = PlayedByChannel1();
    EXPECT_EQ(off.amplitude, c.arbitrary ? 1000 : 0);
    EXPECT_EQ(off.offset, 0);
    EXPECT_EQ(off.samples, std::vector<std::int16_t>(configured.samples.size(), 0));

    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(1), VARIANT_TRUE), S_OK) << Error();
    const Played on = PlayedByChannel1();
    EXPECT_EQ(on.amplitude, configured.amplitude);
    EXPECT_EQ(on.offset, configured.offset);
    EXPECT_EQ(on.samples, configured.samples);
    EXPECT_EQ(Reg(kCard0, 30091), 1);
    VARIANT_BOOL enabled = 0;
    ASSERT_EQ(driver->IIviFgenOutput_get_Enabled(Ch(1), &enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_TRUE);

    EXPECT_EQ(driver->GenerationRunning(), c.running);
    EXPECT_EQ(vcrd_sim::IsRunning(kCard0), c.running);
    if (c.running) {
        // Stopped, loaded with the updated buffer and started, as after a setter.
        EXPECT_EQ(WritesOf(100), (std::vector<std::string>{"set32 /dev/vcrd0 100=64", "set32 /dev/vcrd0 100=196608",
                                                           "set32 /dev/vcrd0 100=12"}));
        EXPECT_EQ(vcrd_sim::MemorySamples(kCard0), HostBuffer(0));
    } else {
        EXPECT_EQ(WritesOf(100), std::vector<std::string>{});
    }
}

TEST_P(ReenabledOutputTest, SwitchingOffAndUnchangedValuesOnlyWriteTheOutputSwitch)
{
    const ReenableCase& c = GetParam();
    OpenAndConfigure(c);
    const std::vector<std::int16_t> buffer = HostBuffer(0);
    struct Step {
        VARIANT_BOOL value;
        const char* write;
    };
    for (const Step& step :
         {Step{VARIANT_TRUE, "set32 /dev/vcrd0 30091=1"}, Step{VARIANT_FALSE, "set32 /dev/vcrd0 30091=0"},
          Step{VARIANT_FALSE, "set32 /dev/vcrd0 30091=0"}, Step{1, "set32 /dev/vcrd0 30091=0"}}) {
        SCOPED_TRACE(step.value);
        vcrd_sim::ClearCalls();
        ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(1), step.value), S_OK) << Error();
        EXPECT_EQ(CallLines(), std::vector<std::string>{step.write});
        EXPECT_EQ(HostBuffer(0), buffer);
        EXPECT_EQ(vcrd_sim::IsRunning(kCard0), c.running);
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, ReenabledOutputTest, ::testing::ValuesIn(kReenableCases),
                         [](const ::testing::TestParamInfo<ReenableCase>& info) { return info.param.name; });

using ReenabledOutputCardsTest = GeneratorTest;

// Only the channel's card is updated, by the update that wrote it last: a
// card playing an arbitrary waveform beside it keeps it, and the other way round.
TEST_F(ReenabledOutputCardsTest, OnlyTheChannelsCardIsUpdatedTheWayItWasLast)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2), Card(VCRD_FAMILY_QV2, 2)});
    const LONG handle = CreateWaveform(std::vector<double>(32, 0.5));
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(2), handle, 1.0, 0.0), S_OK) << Error();
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 1.0, 0.0), S_OK) << Error();
    ASSERT_EQ(HostBuffer(0).size(), 2u * 32u);
    ASSERT_EQ(HostBuffer(1).size(), 2u * 8192u);

    // Channel3, on the standard card 1.
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(3), VARIANT_FALSE), S_OK);
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(1), VARIANT_FALSE), S_OK);
    ASSERT_EQ(driver->IIviFgenArbitrary_put_Gain(Ch(2), 0.5), S_OK) << Error();
    const std::vector<std::int16_t> arbitraryCard = HostBuffer(0);
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(3), VARIANT_TRUE), S_OK) << Error();
    EXPECT_EQ(HostBuffer(0), arbitraryCard);
    EXPECT_EQ(Reg(kCard0, 10000), 32);
    EXPECT_EQ(WritesOf(20000), std::vector<std::string>{"set64 /dev/vcrd1 20000=1024000"});
    EXPECT_EQ(Reg(kCard1, 30010), 1000);

    // Channel1, on the arbitrary card 0: card 1 keeps its standard waveforms.
    const std::vector<std::int16_t> standardCard = HostBuffer(1);
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(1), VARIANT_TRUE), S_OK) << Error();
    EXPECT_EQ(Column(HostBuffer(0), 2, 0), std::vector<std::int16_t>(32, Sample(0.5 * 32767.0)));
    EXPECT_EQ(HostBuffer(1), standardCard);
    for (const vcrd_sim::Call& call : vcrd_sim::Calls()) {
        EXPECT_NE(call.device, kCard1) << CallLine(call);
    }
}

// A card that refuses the update is reported as a setter reports it; the
// channel stays switched on, as a setter's value stays stored.
TEST_F(ReenabledOutputCardsTest, ARefusedUpdateIsACardFailureAndTheSwitchStays)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(1), VARIANT_FALSE), S_OK);
    FailOnce(Op::SetParam32, kCard0, 30010, VCRD_ERR_VALUE, "Amplitude refused.");
    EXPECT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(1), VARIANT_TRUE), kHrCardFailure);
    EXPECT_EQ(Error(), "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).");
    EXPECT_EQ(ReadCardError().text, "Amplitude refused.");
    VARIANT_BOOL enabled = 0;
    ASSERT_EQ(driver->IIviFgenOutput_get_Enabled(Ch(1), &enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_TRUE);
}

// In simulation the switch is only stored.
TEST_F(ReenabledOutputCardsTest, SimulationStoresTheSwitch)
{
    OpenSimulated();
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(1), VARIANT_FALSE), S_OK);
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(1), VARIANT_TRUE), S_OK);
    VARIANT_BOOL enabled = 0;
    ASSERT_EQ(driver->IIviFgenOutput_get_Enabled(Ch(1), &enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_TRUE);
    EXPECT_TRUE(vcrd_sim::Calls().empty());
}

}  // namespace
}  // namespace kvx::testing::reenabled_output_test
