// Standard-waveform synthesis into the cards and the IIviFgenStandardWaveform
// operations.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "generator/tests/driver_fixture.h"
#include "testing/messages.h"

namespace kvx::testing {
namespace {

using vcrd_sim::Op;

// The digits match the literal in the synthesis reference, so both suites compute a sine from the
// same double and can compare samples exactly.
constexpr double kTwoPi = 6.283185307179586;

using StandardWaveformTest = GeneratorTest;

// n samples of a shape of P samples per period, from position `first`, at the
// full scale of 32767.
std::vector<std::int16_t> Shape(std::size_t n, std::int64_t P, std::int64_t first,
                                const std::function<double(std::int64_t s)>& v)
{
    // A period may be shorter or longer than n. Taking the position modulo P makes the shape
    // repeat: with first 85 and P 1024, sample 939 is back at position 0. The start must not be
    // negative, since % would then give negative positions.
    std::vector<std::int16_t> samples;
    for (std::size_t k = 0; k < n; ++k) {
        samples.push_back(Sample(v((first + static_cast<std::int64_t>(k)) % P) * 32767.0));
    }
    return samples;
}

std::vector<std::int16_t> Sine(std::size_t n, std::int64_t P)
{
    // The position is multiplied by two pi before it is divided by P. Samples are compared for
    // equality, so regrouping the expression could shift a rounded product across an integer and
    // change a sample by one.
    return Shape(n, P, 0, [P](std::int64_t s) { return std::sin(static_cast<double>(s) * kTwoPi / double(P)); });
}

// The defaults tie together: 1000 Hz at 1024 samples per period needs a rate of 1024000, and 8192
// frames hold eight whole periods. The amplitude of 2.0 is peak to peak, so register 30010 gets
// half of it in thousandths, 1000.
TEST_F(StandardWaveformTest, DefaultsOnATwoChannelCard)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    EXPECT_EQ(Reg(kCard0, 30010), 1000);
    EXPECT_EQ(Reg(kCard0, 30110), 1000);
    EXPECT_EQ(Reg(kCard0, 30000), 0);
    EXPECT_EQ(Reg(kCard0, 30100), 0);
    EXPECT_EQ(Reg(kCard0, 10000), 8192);
    EXPECT_EQ(Reg(kCard0, 20000), 1024000);
    const std::vector<std::int16_t> buffer = HostBuffer(0);
    // The size is asserted before the columns and single elements are read, because the indexes
    // below assume two interleaved samples per frame.
    ASSERT_EQ(buffer.size(), 2u * 8192u);
    EXPECT_EQ(Column(buffer, 2, 0), Sine(8192, 1024));
    EXPECT_EQ(Column(buffer, 2, 1), Sine(8192, 1024));
    // Frame 256 is a quarter of the 1024-sample period, where the sine is 1. Frame 768 is three
    // quarters in, and its +1 picks the second channel. The negative peak is -32767, not -32768,
    // because the scale is symmetric.
    EXPECT_EQ(buffer[2 * 256], 32767);
    EXPECT_EQ(buffer[2 * 768 + 1], -32767);

    double value = 0.0;
    LONG waveform = 0;
    ASSERT_EQ(driver->IIviFgenStandardWaveform_get_Amplitude(Ch(2), &value), S_OK);
    EXPECT_EQ(value, 2.0);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_get_Waveform(Ch(2), &waveform), S_OK);
    EXPECT_EQ(waveform, 1);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_get_DutyCycleHigh(Ch(2), &value), S_OK);
    EXPECT_EQ(value, 50.0);
}

TEST_F(StandardWaveformTest, UpdateProgramsEachCardsChannelsThenLengthThenRate)
{
    // Only family 0x70000 has the output switch b + 91; channel 2 of card 0 is off.
    OpenCards({Card(VCRD_FAMILY_QV4_X8, 2), Card(VCRD_FAMILY_QV2, 2)});
    // Channels are numbered across cards, so with two on card 0, Ch(2) is its last channel and
    // Ch(3) the first of card 1.
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    // The list below contains a complete rate search for both cards, so results of earlier
    // searches must not stand in for one.
    ForgetRateSearches();
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_DCOffset(Ch(3), 0.25), S_OK);
    // Although only a channel of card 1 changes, both cards are programmed. The rate appears twice
    // per card: first as the search's candidate, followed by its read-back, and again after the
    // length. The disabled channel gets amplitude, offset and switch 0, and the new offset of 0.25
    // shows up as 250 on card 1.
    EXPECT_EQ(CallLines(),
              (std::vector<std::string>{
                  "get64 /dev/vcrd0 1140",          "get64 /dev/vcrd0 1130",       "set64 /dev/vcrd0 20000=1024000",
                  "get64 /dev/vcrd0 20000",         "get32 /dev/vcrd0 1126",       "set32 /dev/vcrd0 30010=1000",
                  "set32 /dev/vcrd0 30000=0",       "set32 /dev/vcrd0 30091=1",    "set32 /dev/vcrd0 30110=0",
                  "set32 /dev/vcrd0 30100=0",       "set32 /dev/vcrd0 30191=0",    "set64 /dev/vcrd0 10000=8192",
                  "set64 /dev/vcrd0 20000=1024000", "get64 /dev/vcrd1 1140",       "get64 /dev/vcrd1 1130",
                  "set64 /dev/vcrd1 20000=1024000", "get64 /dev/vcrd1 20000",      "get32 /dev/vcrd1 1126",
                  "set32 /dev/vcrd1 30010=1000",    "set32 /dev/vcrd1 30000=250",  "set32 /dev/vcrd1 30110=1000",
                  "set32 /dev/vcrd1 30100=0",       "set64 /dev/vcrd1 10000=8192", "set64 /dev/vcrd1 20000=1024000",
              }));
    // The size is in bytes: two channels times 8192 frames times two bytes per sample, 32768.
    EXPECT_EQ(Session().GetTransferBufferSize(Handle(0), 0), 2u * 8192u * 2u);
    EXPECT_EQ(Session().GetTransferBufferSize(Handle(1), 0), 2u * 8192u * 2u);
}

TEST_F(StandardWaveformTest, RateSearchTakesTheHighestFrequencyOfEachCard)
{
    // Card 0's highest frequency is that of a disabled channel without signal;
    // card 1 runs at its own.
    OpenCards({Card(VCRD_FAMILY_QV2, 2), Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    // Waveform 7 yields no samples, so channel 2 is without signal for two reasons, and its
    // frequency must still count in the rate search.
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Waveform(Ch(2), 7), S_OK);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(2), 2000.0), S_OK);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(3), 500.0), S_OK);
    // Both channels of card 1 must be lowered. As long as channel 4 stays at its default 1000 Hz,
    // that frequency decides the card's rate.
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(4), 500.0), S_OK);
    // 2000 Hz times 1024 samples is 2048000. Channel 1 still runs at 1000 Hz and so gets 2048
    // samples per period at that rate.
    EXPECT_EQ(Reg(kCard0, 20000), 2048000);
    EXPECT_EQ(Column(HostBuffer(0), 2, 0), Sine(8192, 2048));
    // Card 1 is searched on its own: 500 Hz times 1024 is 512000, and both its channels have 1024
    // samples per period.
    EXPECT_EQ(Reg(kCard1, 20000), 512000);
    EXPECT_EQ(Column(HostBuffer(1), 2, 0), Sine(8192, 1024));
}

TEST_F(StandardWaveformTest, FourChannelFramesInterleaveByTheTable)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 4)});
    // Channel j at frame position {0, 2, 1, 3}[j]: give each its own frequency.
    for (int n = 2; n <= 4; ++n) {
        // Channels 2, 3 and 4 get 500, 250 and 125 Hz, while channel 1 keeps 1000 Hz. Periods of
        // 1024, 2048, 4096 and 8192 samples tell the channels apart, and all of them fit whole
        // into 8192 frames.
        ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(n), 1000.0 / (1 << (n - 1))), S_OK);
    }
    const std::vector<std::int16_t> buffer = HostBuffer(0);
    EXPECT_EQ(Column(buffer, 4, 0), Sine(8192, 1024));
    // The second channel sits at frame position 2 and the third at position 1, so the periods of
    // 2048 and 4096 samples appear swapped against the channel order.
    EXPECT_EQ(Column(buffer, 4, 2), Sine(8192, 2048));
    EXPECT_EQ(Column(buffer, 4, 1), Sine(8192, 4096));
    EXPECT_EQ(Column(buffer, 4, 3), Sine(8192, 8192));
}

TEST_F(StandardWaveformTest, SlowerChannelGetsMoreSamplesPerPeriod)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(2), 250.0), S_OK);
    // The length follows the fastest channel, still 1000 Hz with 1024 samples per period, so it
    // stays at 8192. The 250 Hz channel gets 1000 / 250 * 1024 = 4096 samples per period, two
    // periods in the buffer.
    EXPECT_EQ(Reg(kCard0, 10000), 8192);
    const std::vector<std::int16_t> buffer = HostBuffer(0);
    EXPECT_EQ(Column(buffer, 2, 0), Sine(8192, 1024));
    EXPECT_EQ(Column(buffer, 2, 1), Sine(8192, 4096));
}

TEST_F(StandardWaveformTest, SquareFollowsTheDutyCycle)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Waveform(Ch(1), 2), S_OK);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_DutyCycleHigh(Ch(1), 25.0), S_OK);
    // A quarter of 1024 samples is 256, so positions 0 to 255 are high and the other 768 are low.
    EXPECT_EQ(Column(HostBuffer(0), 2, 0), Shape(8192, 1024, 0, [](std::int64_t s) { return s < 256 ? 1.0 : -1.0; }));
}

TEST_F(StandardWaveformTest, TriangleStartsAtItsPhase)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Waveform(Ch(1), 3), S_OK);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_StartPhase(Ch(1), 300.0), S_OK);
    // The phase gives 300 / 360 * 1024 = 853.3, cut to 853. Adding the triangle's quarter of 256
    // makes 1109, which wraps to position 85.
    const std::vector<std::int16_t> column = Column(HostBuffer(0), 2, 0);
    // 300 degrees of 1024 samples is 853; a triangle begins a quarter later.
    EXPECT_EQ(column.front(), Sample((2.0 * 85 / 512 - 1.0) * 32767.0));
    // The shape rises from -1 over the first 512 positions and falls from 1 over the rest. With
    // zero phase the quarter shift would start it at position 256, its upward zero crossing.
    EXPECT_EQ(column, Shape(8192, 1024, 85, [](std::int64_t s) {
                  return s < 512 ? 2.0 * double(s) / 512 - 1.0 : 1.0 - 2.0 * double(s - 512) / 512;
              }));
}

TEST_F(StandardWaveformTest, RampsBeginAtTheirZeroCrossing)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Waveform(Ch(1), 4), S_OK);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Waveform(Ch(2), 5), S_OK);
    const std::vector<std::int16_t> buffer = HostBuffer(0);
    // Position 512 is where 2 * 512 / 1024 - 1 becomes 0. Starting there lets both ramps begin at
    // zero and puts their jump in the middle of the first 1024 samples.
    EXPECT_EQ(Column(buffer, 2, 0),
              Shape(8192, 1024, 512, [](std::int64_t s) { return 2.0 * double(s) / 1024 - 1.0; }));
    EXPECT_EQ(Column(buffer, 2, 1),
              Shape(8192, 1024, 512, [](std::int64_t s) { return 1.0 - 2.0 * double(s) / 1024; }));
}

TEST_F(StandardWaveformTest, DcCarriesTheOffsetRelativeToFullScale)
{
    // The test sets register 9110 to 1000, the full scale in thousandths, because a DC sample
    // depends on the ratio of the offset to it.
    OpenCards({WithRegisters(Card(VCRD_FAMILY_QV2, 2), {{9110, 1000}})});
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Waveform(Ch(1), 6), S_OK);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_DCOffset(Ch(1), 0.5), S_OK);
    // 0.5 of a full scale of 1.0 is 16383.5 after scaling by 32767, and the fraction is cut off,
    // not rounded.
    EXPECT_EQ(Column(HostBuffer(0), 2, 0), std::vector<std::int16_t>(8192, 16383));
    // The offset is already in the samples, so the amplitude register takes the full scale and the
    // offset register stays 0. Writing the offset there too would apply it twice.
    EXPECT_EQ(Reg(kCard0, 30010), 1000);
    EXPECT_EQ(Reg(kCard0, 30000), 0);
}

TEST_F(StandardWaveformTest, ChannelsWithoutSignalGetZerosAndNoAmplitude)
{
    struct Case {
        const char* what;
        std::function<HRESULT(Korvanix&)> set;
        // Only the two frequency cases change what the getter must return; the others expect the
        // default of 1000.
        double frequencyOfChannel2;
    };
    const std::vector<Case> cases = {
        {"amplitude 0", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_Amplitude(Ch(2), 0.0); }, 1000.0},
        {"waveform 7", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_Waveform(Ch(2), 7); }, 1000.0},
        {"frequency 0", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_Frequency(Ch(2), 0.0); }, 0.0},
        {"negative frequency", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_Frequency(Ch(2), -5.0); }, -5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new driver for each case keeps the previous case's setting of channel 2 from silencing
        // the channel for the wrong reason.
        driver = TestKorvanix::Create();
        OpenCards({Card(VCRD_FAMILY_QV2, 2)});
        ASSERT_EQ(c.set(*driver), S_OK) << Error();
        const std::vector<std::int16_t> buffer = HostBuffer(0);
        EXPECT_EQ(Column(buffer, 2, 1), std::vector<std::int16_t>(8192, 0));
        // Channel 1 alone still gives a highest frequency of 1000 Hz, so its samples do not depend
        // on which way channel 2 was silenced.
        EXPECT_EQ(Column(buffer, 2, 0), Sine(8192, 1024));
        EXPECT_EQ(Reg(kCard0, 30110), 0);
        EXPECT_EQ(Reg(kCard0, 30100), 0);
        EXPECT_EQ(Reg(kCard0, 30010), 1000);
        // The starting value 1.0 differs from all expected frequencies, so a getter that writes
        // nothing is noticed. The zero and negative frequencies must come back as stored, not
        // corrected.
        double frequency = 1.0;
        ASSERT_EQ(driver->IIviFgenStandardWaveform_get_Frequency(Ch(2), &frequency), S_OK);
        EXPECT_EQ(frequency, c.frequencyOfChannel2);
    }
}

TEST_F(StandardWaveformTest, DisabledChannelOfAnEightChannelCardIsSwitchedOff)
{
    OpenCards({Card(VCRD_FAMILY_QV4_X8, 8)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(3), VARIANT_FALSE), S_OK);
    // The frequency already has this value. The call is there to run the update with channel 3
    // disabled.
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(1), 1000.0), S_OK);
    const std::vector<std::int16_t> buffer = HostBuffer(0);
    ASSERT_EQ(buffer.size(), 8u * 8192u);
    // On this family the frame position equals the channel index, so column 2 is the third channel
    // and column 3 the untouched fourth.
    EXPECT_EQ(Column(buffer, 8, 2), std::vector<std::int16_t>(8192, 0));
    EXPECT_EQ(Column(buffer, 8, 3), Sine(8192, 1024));
    EXPECT_EQ(Reg(kCard0, 30210), 0);
    EXPECT_EQ(Reg(kCard0, 30200), 0);
    // The switch lies 91 above the channel's base, which grows by 100 per channel: 30291 for the
    // third channel, 30091 for the first and 30791 for the eighth.
    EXPECT_EQ(Reg(kCard0, 30291), 0);
    EXPECT_EQ(Reg(kCard0, 30091), 1);
    EXPECT_EQ(Reg(kCard0, 30791), 1);
}

TEST_F(StandardWaveformTest, FamiliesWithoutSampleLayoutGetNoSamples)
{
    for (std::uint32_t family : {VCRD_FAMILY_QH, VCRD_FAMILY_QV3, VCRD_FAMILY_QW4_X4}) {
        SCOPED_TRACE(family);
        driver = TestKorvanix::Create();
        OpenCards({Card(family, 2)});
        const std::vector<std::int16_t> buffer = HostBuffer(0);
        ASSERT_EQ(buffer.size(), 2u * 8192u);
        // A family without a known sample layout still gets a buffer of normal length, filled with
        // zeros. The amplitude is programmed as usual, so only the samples differ from a playable
        // card.
        EXPECT_EQ(buffer, std::vector<std::int16_t>(buffer.size(), 0));
        EXPECT_EQ(Reg(kCard0, 30010), 1000);
    }
}

TEST_F(StandardWaveformTest, LevelsBeyondSixteenBitsSaturate)
{
    OpenCards({WithRegisters(Card(VCRD_FAMILY_QV2, 2), {{9110, 40000}})});
    // Half of 80 is 40, or 40000 in thousandths, and the offset is -40000. Both lie outside 16
    // bits and are clamped, not wrapped, as the two registers below show.
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Amplitude(Ch(1), 80.0), S_OK);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_DCOffset(Ch(1), -40.0), S_OK);
    EXPECT_EQ(Reg(kCard0, 30010), 32767);
    EXPECT_EQ(Reg(kCard0, 30000), -32768);
    // A DC offset beyond full scale: the samples stop at full scale.
    ASSERT_EQ(driver->IIviFgenStandardWaveform_Configure(Ch(2), 6, 1.0, 50.0, 1000.0, 0.0), S_OK);
    // The full scale here is 40, so an offset of 50 asks for 50 / 40 * 32767, about 40958, and the
    // sample is held at 32767.
    EXPECT_EQ(Column(HostBuffer(0), 2, 1), std::vector<std::int16_t>(8192, 32767));
}

// Finite values no card can play still give a whole buffer of the programmed length:
// no period without samples, no position outside the period, no conversion
// out of range.
TEST_F(StandardWaveformTest, ExtremeSettingsKeepTheBufferWhole)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Besides non-finite values the list has tiny ones, which make a period of enormous length
    // when used as a frequency, huge ones, both zeros, and 4e9, which exceeds 32 bits in either
    // sign.
    const std::vector<double> values = {1e-300, -1e-300, 1e300, -1e300, kInf, -kInf, kNaN, 0.0, -0.0, 4e9, -4e9};
    using Setter = HRESULT (Korvanix::*)(BSTR, double);
    // Pointers to the five setters let one loop put the same values through all of them. They
    // share one signature, so a setter with other parameters would need a loop of its own.
    const std::vector<std::pair<const char*, Setter>> setters = {
        {"Frequency", &Korvanix::IIviFgenStandardWaveform_put_Frequency},
        {"StartPhase", &Korvanix::IIviFgenStandardWaveform_put_StartPhase},
        {"DutyCycleHigh", &Korvanix::IIviFgenStandardWaveform_put_DutyCycleHigh},
        {"Amplitude", &Korvanix::IIviFgenStandardWaveform_put_Amplitude},
        {"DCOffset", &Korvanix::IIviFgenStandardWaveform_put_DCOffset},
    };
    OpenCards({WithRegisters(Card(VCRD_FAMILY_QV4_X8, 6), {{9110, 40000}})});
    // Channels 1 to 6: sine, square, triangle, ramp up, ramp down, DC.
    for (LONG w = 1; w <= 6; ++w) {
        // Giving the six channels different waveforms makes every value below meet every shape
        // that produces samples.
        ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Waveform(Ch(w), w), S_OK);
    }
    for (const auto& [name, setter] : setters) {
        for (double value : values) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(value));
            for (int n = 1; n <= 6; ++n) {
                const HRESULT hr = ((*driver).*setter)(Ch(n), value);
                // NaN and the infinities are refused before anything is
                // stored. The card may refuse a level; the update itself must
                // hold.
                if (!std::isfinite(value)) {
                    ASSERT_EQ(hr, kInvalidValue) << std::hex << hr;
                    continue;
                }
                ASSERT_TRUE(hr == S_OK || hr == kHrCardFailure) << std::hex << hr;
                if (hr == S_OK) {
                    // The buffer must hold six samples for each frame of the programmed length.
                    // This is checked only after success, because an update refused at a level
                    // ends before the length register is written.
                    EXPECT_EQ(static_cast<std::int64_t>(HostBuffer(0).size()), 6 * Reg(kCard0, 10000));
                }
            }
        }
        // Back to the defaults; the card accepts the levels once every channel has them.
        const double usual = std::string(name) == "Frequency"       ? 1000.0
                             : std::string(name) == "Amplitude"     ? 2.0
                             : std::string(name) == "DutyCycleHigh" ? 50.0
                                                                    : 0.0;
        // Only the result of the last channel counts. Earlier calls may still fail because a later
        // channel holds an extreme level.
        HRESULT hr = E_FAIL;
        for (int n = 1; n <= 6; ++n) {
            hr = ((*driver).*setter)(Ch(n), usual);
        }
        ASSERT_EQ(hr, S_OK) << Error();
    }
    // After all the extremes, the first channel must be the default sine again, so nothing of them
    // may linger in stored values or in the buffer.
    EXPECT_EQ(Column(HostBuffer(0), 6, 0), Sine(8192, 1024));
}

TEST_F(StandardWaveformTest, ConfigureStoresFiveValuesAndUpdatesOnce)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ForgetRateSearches();
    // The arguments after the channel are waveform, amplitude, offset, frequency and start phase.
    // The duty cycle is not among them.
    ASSERT_EQ(driver->IIviFgenStandardWaveform_Configure(Ch(2), 3, 1.5, 0.25, 500.0, 90.0), S_OK);
    double value = 0.0;
    LONG waveform = 0;
    ASSERT_EQ(driver->IIviFgenStandardWaveform_get_Waveform(Ch(2), &waveform), S_OK);
    EXPECT_EQ(waveform, 3);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_get_Amplitude(Ch(2), &value), S_OK);
    EXPECT_EQ(value, 1.5);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_get_DCOffset(Ch(2), &value), S_OK);
    EXPECT_EQ(value, 0.25);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_get_Frequency(Ch(2), &value), S_OK);
    EXPECT_EQ(value, 500.0);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_get_StartPhase(Ch(2), &value), S_OK);
    EXPECT_EQ(value, 90.0);
    // An amplitude of 1.5 peak to peak is 0.75 each way, hence 750, and the offset of 0.25 gives
    // 250.
    EXPECT_EQ(Reg(kCard0, 30110), 750);
    EXPECT_EQ(Reg(kCard0, 30100), 250);
    // One update: each register once, the rate search once.
    EXPECT_EQ(WritesOf(10000), (std::vector<std::string>{"set64 /dev/vcrd0 10000=8192"}));
    EXPECT_EQ(WritesOf(30110), (std::vector<std::string>{"set32 /dev/vcrd0 30110=750"}));
    // The check for an empty list must be fatal, since calling front() on an empty vector is
    // undefined.
    ASSERT_FALSE(CallLines({Op::GetParam64}).empty());
    EXPECT_EQ(CallLines({Op::GetParam64}).front(), "get64 /dev/vcrd0 1140");
    EXPECT_EQ(CallLines({Op::GetParam64}).size(), 3u);  // maximum and minimum rate, one read-back
    // The triangle of 2048 samples per period starts a quarter period (90 degrees) plus a quarter in.
    EXPECT_EQ(Column(HostBuffer(0), 2, 1).front(), Sample(1.0 * 32767.0));
}

TEST_F(StandardWaveformTest, ConfigureWhoseUpdateFailsKeepsEveryValueStored)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    // The first channel's amplitude is an early write of the update, so the failure comes after
    // the values are stored and before the length is written.
    FailOnce(Op::SetParam32, kCard0, 30010, VCRD_ERR_INJECTED, "Amplitude refused.");
    EXPECT_EQ(driver->IIviFgenStandardWaveform_Configure(Ch(1), 2, 4.0, 0.5, 2000.0, 45.0), kHrCardFailure);
    EXPECT_EQ(Error(), "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).");
    LONG waveform = 0;
    ASSERT_EQ(driver->IIviFgenStandardWaveform_get_Waveform(Ch(1), &waveform), S_OK);
    EXPECT_EQ(waveform, 2);
    // The getters are called through pointers because each must return the new value despite the
    // failed call: storing comes first and is not rolled back.
    const std::pair<HRESULT (Korvanix::*)(BSTR, double*), double> stored[] = {
        {&Korvanix::IIviFgenStandardWaveform_get_Amplitude, 4.0},
        {&Korvanix::IIviFgenStandardWaveform_get_DCOffset, 0.5},
        {&Korvanix::IIviFgenStandardWaveform_get_Frequency, 2000.0},
        {&Korvanix::IIviFgenStandardWaveform_get_StartPhase, 45.0},
    };
    for (const auto& [get, expected] : stored) {
        double value = 0.0;
        ASSERT_EQ(((*driver).*get)(Ch(1), &value), S_OK);
        EXPECT_EQ(value, expected);
    }
    EXPECT_EQ(WritesOf(10000), std::vector<std::string>{}) << "the update ended at the refused amplitude";
    LONG code = 0;
    Bstr text;
    // The call itself returned only the general message; the card's own text is collected here.
    ASSERT_EQ(driver->IIviDriverUtility_ErrorQuery(&code, text.Out()), S_OK);
    EXPECT_EQ(ToNarrow(text.View()), "Amplitude refused.");
    // An unknown channel stores nothing.
    EXPECT_EQ(driver->IIviFgenStandardWaveform_Configure(Ch(3), 1, 1.0, 0.0, 10.0, 0.0), kUnknownChannelName);
}

TEST_F(StandardWaveformTest, SetterRestartsOnlyARunningGeneration)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Amplitude(Ch(1), 1.0), S_OK);
    EXPECT_TRUE(WritesOf(100).empty());
    EXPECT_FALSE(driver->GenerationRunning());

    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    // The start of generation writes register 100 too, so its calls are dropped to leave only
    // those of the setter.
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Amplitude(Ch(1), 0.5), S_OK);
    EXPECT_EQ(WritesOf(100), (std::vector<std::string>{"set32 /dev/vcrd0 100=64", "set32 /dev/vcrd0 100=196608",
                                                       "set32 /dev/vcrd0 100=12"}));
    EXPECT_EQ(Reg(kCard0, 30010), 250);
    // Synthesis before the stop.
    const std::vector<std::string> lines = CallLines();
    // If the amplitude write were missing, find would return the end and the comparison would
    // fail. The other write is known to be present from the check of register 100 above.
    EXPECT_LT(std::find(lines.begin(), lines.end(), "set32 /dev/vcrd0 30010=250") - lines.begin(),
              std::find(lines.begin(), lines.end(), "set32 /dev/vcrd0 100=64") - lines.begin());
    EXPECT_TRUE(driver->GenerationRunning());
    EXPECT_TRUE(vcrd_sim::IsRunning(kCard0));
}

TEST_F(StandardWaveformTest, FailedUpdateReportsAndDoesNotRestart)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    vcrd_sim::ClearCalls();
    // The length is written after the levels, so this update fails late, and still before any stop
    // or restart.
    FailOnce(Op::SetParam64, kCard0, 10000, VCRD_ERR_VALUE, "Length refused.");
    EXPECT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(2), 300.0), kHrCardFailure);
    EXPECT_EQ(ReadCardError().text, "Length refused.");
    // No write to register 100 means the running output was neither stopped nor started again.
    EXPECT_TRUE(WritesOf(100).empty());
    double frequency = 0.0;
    ASSERT_EQ(driver->IIviFgenStandardWaveform_get_Frequency(Ch(2), &frequency), S_OK);
    // The refused frequency stays stored, as with a failed Configure.
    EXPECT_EQ(frequency, 300.0);
}

TEST_F(StandardWaveformTest, FailedAllocationIsReportedAndLeavesNoBuffer)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    // This proves there was a buffer, so the null pointer after the failed allocation shows that
    // the old one was given up.
    ASSERT_NE(Session().GetTransferBufferPointer(Handle(0), 0), nullptr);
    // 500 kHz needs 992 samples per period, so a buffer of another size.
    driver->failingAllocations = 1;
    EXPECT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(1), 500000.0), kOutOfMemory);
    EXPECT_EQ(Error(), "Korvanix: Could not allocate necessary memory.");
    EXPECT_EQ(Session().GetTransferBufferPointer(Handle(0), 0), nullptr);
    EXPECT_EQ(Session().GetTransferBufferSize(Handle(0), 0), 0u);

    // Generation starts without loading the card that has no buffer.
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    EXPECT_TRUE(CallLines({Op::DefTransfer}).empty());

    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(1), 500000.0), S_OK);
    // The length is eight times the least common multiple of 992 and 32, which is 992 itself, so
    // 7936 frames. The same request succeeds now because only one allocation was set to fail.
    EXPECT_EQ(Session().GetTransferBufferSize(Handle(0), 0), 2u * 7936u * 2u);
    EXPECT_EQ(Reg(kCard0, 10000), 7936);
}

TEST_F(StandardWaveformTest, SameSizeUpdateReusesTheBuffer)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    const void* before = Session().GetTransferBufferPointer(Handle(0), 0);
    // The count is compared as well as the address, since a freed block can be handed out again at
    // the same address.
    const int allocations = driver->allocations;
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Waveform(Ch(1), 2), S_OK);
    EXPECT_EQ(Session().GetTransferBufferPointer(Handle(0), 0), before);
    EXPECT_EQ(driver->allocations, allocations);
}

TEST_F(StandardWaveformTest, ResetHookTellsWhetherTheUpdateSucceeded)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    // An error left from opening would make the check after the hook fail, so it is taken away
    // first.
    TakeThreadError();
    FailOnce(Op::SetParam32, kCard0, 30110, VCRD_ERR_VALUE, "Level refused.");
    EXPECT_EQ(driver->ResetGeneratorState(), kHrCardFailure);
    EXPECT_FALSE(TakeThreadError().present) << "the hook reports nothing itself";
    EXPECT_EQ(ReadCardError().text, "Level refused.");

    // This brings the buffer to 7936 frames. Returning to the default 8192 then needs an
    // allocation, which is what the next failure relies on.
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(1), 500000.0), S_OK);
    driver->failingAllocations = 1;
    EXPECT_EQ(driver->ResetGeneratorState(), kOutOfMemory);
    EXPECT_FALSE(TakeThreadError().present);

    // Reset reports a failing hook as an instrument error.
    FailOnce(Op::SetParam32, kCard0, 30010, VCRD_ERR_VALUE, "Level refused.");
    EXPECT_EQ(driver->Reset(), kHrCardFailure);
    // With both injected failures used up, the hook succeeds, so earlier failures leave nothing
    // that blocks a later reset.
    EXPECT_EQ(driver->ResetGeneratorState(), S_OK);
}

TEST_F(StandardWaveformTest, ResetHookKeepsTheStoreAndTheGenerationState)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    const LONG handle = CreateWaveform(std::vector<double>(64, 0.5));
    // The settings changed here, gain, frequency and output mode, all differ from their defaults,
    // so the getters below can tell a reset from no action.
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 0.5, 0.1), S_OK);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(2), 10.0), S_OK);
    ASSERT_EQ(driver->IIviFgenOutput_put_OutputMode(1), S_OK);
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);

    ASSERT_EQ(driver->ResetGeneratorState(), S_OK);
    EXPECT_TRUE(driver->GenerationRunning());
    double value = 0.0;
    // The mode starts at 1 so that the expected 0 must come from the getter.
    LONG mode = 1;
    ASSERT_EQ(driver->IIviFgenArbitrary_get_Gain(Ch(1), &value), S_OK);
    EXPECT_EQ(value, 1.0);
    ASSERT_EQ(driver->IIviFgenStandardWaveform_get_Frequency(Ch(2), &value), S_OK);
    EXPECT_EQ(value, 1000.0);
    ASSERT_EQ(driver->IIviFgenOutput_get_OutputMode(&mode), S_OK);
    EXPECT_EQ(mode, 0);
    // The waveform is kept, and no channel holds it any more.
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Clear(handle), S_OK);
    EXPECT_EQ(Column(HostBuffer(0), 2, 0), Sine(8192, 1024));
}

TEST_F(StandardWaveformTest, SimulationStoresAndSynthesisesNothing)
{
    OpenSimulated();
    ASSERT_EQ(driver->IIviFgenStandardWaveform_Configure(Ch(8), 2, 3.0, 0.5, 1e6, 45.0), S_OK);
    double value = 0.0;
    ASSERT_EQ(driver->IIviFgenStandardWaveform_get_Amplitude(Ch(8), &value), S_OK);
    EXPECT_EQ(value, 3.0);
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    // Generation counts as running, so this setter takes the path that restarts a card, and in
    // simulation it must still make no card call.
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_DutyCycleHigh(Ch(8), 10.0), S_OK);
    EXPECT_TRUE(driver->GenerationRunning());
    EXPECT_TRUE(vcrd_sim::Calls().empty());
}

}  // namespace
}  // namespace kvx::testing
