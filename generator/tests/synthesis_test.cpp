/*
 * Checks the synthesis functions against slow references that compute one sample at a time, and
 * the comparisons are exact. RefStandard and RefArbitrary hold the formulas; RefStandardCard
 * interleaves the former into the buffer a whole card should get. That buffer is built with
 * ChannelPosition, itself under test, so the position table has a check against literal values.
 * The large tests run the same card with and without a SynthesisCache and a CWorkerPool, since
 * neither may change a sample. Output buffers are mostly filled with a marker beforehand, so
 * samples that were not written show up.
 */
#include "generator/synthesis.h"
#include "generator/worker_pool.h"

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace kvx::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- per-sample reference ---------------------------------------------------------------------------

int16_t RefSample(double v)
{
    // NaN has to be caught first: it fails both range comparisons below, and converting it to an
    // integer is undefined.
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    // The fraction is cut before the comparison, so 32767.9 becomes 32767 without clamping, and
    // 32768.0 is clamped.
    return v > 32767.0 ? int16_t(32767) : v < -32768.0 ? int16_t(-32768) : int16_t(v);
}

int64_t RefTrunc64(double v)
{
    if (std::isnan(v)) return 0;
    // The upper bound is inclusive because 2^63 is the first double beyond int64_t, whose maximum
    // has no exact double. Without the two bounds the cast of a large value would be undefined.
    if (v >= 0x1p63) return std::numeric_limits<int64_t>::max();
    if (v <= -0x1p63) return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

// Sample k of a standard channel, straight from the formulas.
int16_t RefStandard(const StandardChannel& c, int64_t P, int16_t scale, int32_t fullScale, int64_t k)
{
    if (!c.enabled) return 0;
    // DC comes before the test of P because it has no period and must work with P 0. The full
    // scale is in thousandths: an offset of 0.3 at 1000 gives 0.3 * 32767 = 9830.1, so 9830. A
    // full scale of 0 would divide by zero and gives 0 instead.
    if (c.waveform == 6) return fullScale == 0 ? 0 : RefSample(c.dcOffset / (fullScale / 1000.0) * scale);
    if (c.waveform < 1 || c.waveform > 5 || P < 1) return 0;
    const double ph = c.startPhase;
    // A negative phase is raised by one turn before it is cut to whole samples: -30 degrees of
    // 1024 samples is 330 / 360 * 1024 = 938.7, so 938. Cutting first and wrapping afterwards
    // would round the other way and give 939.
    const int64_t s0 = ph > 0   ? RefTrunc64(ph / 360 * double(P))
                       : ph < 0 ? RefTrunc64((ph + 360) / 360 * double(P))
                                : 0;
    // Triangles start a quarter period later and ramps half a period later, so that all shapes
    // begin at a zero crossing when the phase is 0. The division drops the remainder: a ramp of 3
    // samples shifts by 1.
    const int64_t shift = c.waveform == 3 ? P / 4 : c.waveform >= 4 ? P / 2 : 0;
    // A phase below -360 still leaves s0 negative, and % keeps the sign, so P is added and the
    // remainder taken again before the shift.
    const int64_t first = ((s0 % P + P) % P + shift) % P;
    const int64_t s = (first + k % P) % P;  // k steps of s := (s + 1) mod P
    double h = 0;
    switch (c.waveform) {
    case 1:
        h = std::sin(double(s) * 6.283185307179586 / double(P));
        break;
    case 2:
        // The number of high samples is cut to an integer: 33.3 percent of 1024 is 340.99, so 340.
        // A negative duty cycle gives no high sample, and one above 100 gives only high ones.
        h = s < RefTrunc64(double(P) * c.dutyCycle / 100.0) ? 1.0 : -1.0;
        break;
    case 3: {
        // An odd period gives the extra sample to the falling half. With P 1, H is 0 and the
        // falling branch computes 0 / 0; that NaN becomes sample 0 in RefSample.
        const int64_t H = P / 2;
        h = s < H ? 2.0 * double(s) / double(H) - 1.0 : 1.0 - 2.0 * double(s - H) / double(H);
        break;
    }
    case 4:
        h = 2.0 * double(s) / double(P) - 1.0;
        break;
    case 5:
        h = 1.0 - 2.0 * double(s) / double(P);
        break;
    }
    // Multiplying by a and dividing by it again looks redundant but is part of the expected
    // result. The rounding can move a value across an integer before it is cut, and an amplitude
    // of 0 gives NaN and so 0.
    const double a = c.halfAmplitude;
    return RefSample((a * h) / a * scale);
}

// Sample of value x of an arbitrary channel.
int16_t RefArbitrary(int32_t family, double g, double o, double x, int16_t scale)
{
    // Family 0x70000 has the offset worked into the samples, so it takes the second formula below.
    // With gain 0.8, offset 0.2 and value 0.5 that is (0.4 + 0.2) / 1.0 = 0.6 of full scale. Other
    // families with an offset use the gain alone.
    const double ov = family == 0x70000 ? 0.0 : o;
    const double divisor = ov != 0.0 ? g : o + g;
    // Without this test a zero divisor could give an infinity and with it a sample at the limit.
    // For gain 0.8 and offset -0.8, a value of 0.5 would become -0.4 / 0.
    if (divisor == 0.0) return 0;
    return RefSample((ov != 0.0 ? g * x / g : (x * g + o) / (o + g)) * scale);
}

// ---- conversions, positions ---------------------------------------------------------------------------

TEST(SaturateTest, TruncatesTowardZeroAndClamps)
{
    struct Case {
        double v;
        int16_t i16;
        int32_t i32;
        int64_t i64;
    };
    // One input is run through all three widths to show where each begins to clamp: 32768.0 only
    // in 16 bits, 3e9 also in 32, and 1e300 in 64 as well. The halves show cutting toward zero on
    // both sides. The smallest 32-bit value is written as a difference because 2147483648 does not
    // fit an int.
    const Case cases[] = {
        {0.0, 0, 0, 0},
        {-0.9, 0, 0, 0},
        {16383.5, 16383, 16383, 16383},
        {-16383.5, -16383, -16383, -16383},
        {32767.9, 32767, 32767, 32767},
        {32768.0, 32767, 32768, 32768},
        {-32768.7, -32768, -32768, -32768},
        {-70000.0, -32768, -70000, -70000},
        {3e9, 32767, 2147483647, 3000000000},
        {-3e9, -32768, -2147483647 - 1, -3000000000},
        {1e300, 32767, 2147483647, std::numeric_limits<int64_t>::max()},
        {-kInf, -32768, -2147483647 - 1, std::numeric_limits<int64_t>::min()},
        {kNaN, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(c.i16, SaturateToInt16(c.v));
        EXPECT_EQ(c.i32, SaturateToInt32(c.v));
        EXPECT_EQ(c.i64, SaturateToInt64(c.v));
    }
}

TEST(SampleScaleTest, IsDacCodesMinusOneAsSigned16Bit)
{
    // One is subtracted and the low 16 bits are read as signed. 65536 becomes 65535, all bits set,
    // hence -1, and 32769 becomes 32768, hence -32768. The smallest int32_t must wrap without
    // overflowing, and its low bits also give -1.
    EXPECT_EQ(32767, SampleScale(32768));
    EXPECT_EQ(8191, SampleScale(8192));
    EXPECT_EQ(-1, SampleScale(0));  // failed read
    EXPECT_EQ(-1, SampleScale(65536));
    EXPECT_EQ(-1, SampleScale(std::numeric_limits<int32_t>::min()));
    EXPECT_EQ(-32768, SampleScale(32769));
}

TEST(ChannelPositionTest, FollowsFamilyAndChannelCount)
{
    struct Case {
        int32_t cardType;
        int M;
        // The index is the channel and the value its place in the frame.
        std::vector<int> positions;
    };
    const int none = kNoChannelPosition;
    // Only the upper part of the card type counts, so 0x30002 and 0x40001 behave like their
    // families. The reordering applies to exactly 4 or 8 channels on 0x30000 and 0x40000: with 8,
    // the even indexes take places 0 to 3 and the odd ones 4 to 7. Counts such as 3 or 6, and
    // family 0x70000, keep the plain order.
    const Case cases[] = {
        {0x30000, 1, {0}},
        {0x30002, 2, {0, 1}},
        {0x30000, 4, {0, 2, 1, 3}},
        {0x40001, 4, {0, 2, 1, 3}},
        {0x40000, 8, {0, 4, 1, 5, 2, 6, 3, 7}},
        {0x30000, 3, {0, 1, 2}},
        {0x40000, 6, {0, 1, 2, 3, 4, 5}},
        {0x70000, 4, {0, 1, 2, 3}},
        {0x70000, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
        {0x00000, 2, {none, none}},
        {0x20000, 4, {none, none, none, none}},
        {0x50000, 1, {none}},
        {0x60000, 2, {none, none}},
        {0x80000, 8, {none, none, none, none, none, none, none, none}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cardType) + "/" + std::to_string(c.M));
        for (int j = 0; j < c.M; ++j) EXPECT_EQ(c.positions[size_t(j)], ChannelPosition(c.cardType, c.M, j)) << j;
        // The indexes just outside the card, M and -1, must give the same answer as a family
        // without a layout.
        EXPECT_EQ(none, ChannelPosition(c.cardType, c.M, c.M));
        EXPECT_EQ(none, ChannelPosition(c.cardType, c.M, -1));
    }
}

// ---- sample rate --------------------------------------------------------------------------------------

// A card that answers each written rate through `answer` and records what was written.
struct FakeCard {
    std::function<int64_t(int64_t)> answer;
    std::vector<int64_t> written;
    int64_t operator()(int64_t want)
    {
        // The request is recorded before it is answered, so the list also shows the order in which
        // candidates were tried.
        written.push_back(want);
        return answer(want);
    }
};

int64_t Exact(int64_t want) { return want; }

TEST(CalculateSampleRateTest, ExactCardTakesFirstCandidate)
{
    FakeCard card{Exact};
    // The card is handed over by std::ref so that the requests land in this object; a copied
    // callable would keep them to itself. The choice lists frames, samples per period and rate: 8
    // * 1024 frames, as 1024 is already a multiple of 32.
    EXPECT_EQ((SampleRateChoice{8192, 1024, 1024000}), CalculateSampleRate(500000000, 1000, 1000.0, std::ref(card)));
    EXPECT_EQ(std::vector<int64_t>{1024000}, card.written);
}

TEST(CalculateSampleRateTest, MemoryIsEightTimesLcmWith32)
{
    // B0 = 992 (1000000 / 992 = 1008 > 1000); a card that rounds to whole megahertz beats the earlier
    // candidates only at n = 1000, exactly.
    FakeCard card{[](int64_t want) { return (want + 500000) / 1000000 * 1000000; }};
    // The least common multiple of 1000 and 32 is 4000, times 8 is 32000. All candidates from
    // 992000 to 1000000 are answered with 1000000, so the difference shrinks from 8000 to 0, and
    // the search stops there after nine writes.
    EXPECT_EQ((SampleRateChoice{32000, 1000, 1000000}), CalculateSampleRate(1000000, 0, 1000.0, std::ref(card)));
    EXPECT_EQ(992000, card.written.front());
    EXPECT_EQ(1000000, card.written.back());
    EXPECT_EQ(9u, card.written.size());
}

TEST(CalculateSampleRateTest, HighFrequencyGetsEightSamplesAtMaximumRate)
{
    // At 62.5 MHz, 8 samples need exactly the maximum of 500 MHz. The higher frequencies would
    // need more, so the rate is held at the maximum while the samples per period stay at 8. The
    // frame count is 8 * 32 = 256.
    for (double K : {62500000.0, 70000000.0, 1e12}) {
        SCOPED_TRACE(K);
        FakeCard card{[](int64_t want) { return want - 3; }};  // rounding: never exact
        EXPECT_EQ((SampleRateChoice{256, 8, 499999997}), CalculateSampleRate(500000000, 1000, K, std::ref(card)));
        EXPECT_EQ(std::vector<int64_t>{500000000}, card.written);  // n = 9 is above maxRate
    }
}

TEST(CalculateSampleRateTest, ZeroFrequencyTakesNoCandidate)
{
    FakeCard card{Exact};
    EXPECT_EQ((SampleRateChoice{0, 1024, 0}), CalculateSampleRate(500000000, 1000, 0.0, std::ref(card)));
    EXPECT_TRUE(card.written.empty());  // every candidate is 0, below minRate
    FakeCard noMinimum{Exact};
    EXPECT_EQ((SampleRateChoice{0, 1024, 0}), CalculateSampleRate(500000000, 0, 0.0, std::ref(noMinimum)));
    EXPECT_EQ(std::vector<int64_t>{0}, noMinimum.written);  // err 0 is not below best 0, but ends the search
}

TEST(CalculateSampleRateTest, SkipsCandidatesBelowMinimumRate)
{
    FakeCard card{Exact};
    // At 1 Hz the rate equals the number of samples per period, so 1024 to 1999 are below the
    // minimum and are skipped without a write. The first allowed candidate, 2000, is exact, and
    // its common multiple with 32 is 4000, giving 32000 frames.
    EXPECT_EQ((SampleRateChoice{32000, 2000, 2000}), CalculateSampleRate(500000000, 2000, 1.0, std::ref(card)));
    EXPECT_EQ(std::vector<int64_t>{2000}, card.written);
}

TEST(CalculateSampleRateTest, KeepsTheFirstOfEqualErrors)
{
    // n = 1024 + i is answered with error errs[i] (an error of 1.5 after the list).
    const double errs[] = {2.0, 1.0, 1.0, 3.0};
    // The frequency is 1000, so dividing the request by 1000 recovers n. The answer is off by the
    // wanted error times n because the search weighs the difference per sample of the period.
    FakeCard card{[&](int64_t want) {
        const int64_t n = want / 1000;
        const size_t i = size_t(n - 1024);
        return want + int64_t((i < 4 ? errs[i] : 1.5) * double(n));
    }};
    const SampleRateChoice c = CalculateSampleRate(2000000, 0, 1000.0, std::ref(card));
    // n = 1025 and n = 1026 both have an error of 1, and the earlier one must win. As 1025 is odd,
    // its common multiple with 32 is 32800. No candidate is exact, so the search goes on after
    // finding the best.
    EXPECT_EQ((SampleRateChoice{8 * 32800, 1025, 1025000 + 1025}), c);
    EXPECT_EQ(2000000, card.written.back());  // ran on to maxRate
}

TEST(CalculateSampleRateTest, SearchEndsAtLargestSamplesPerPeriod)
{
    // The error shrinks with every n and never reaches 0: the last candidate, n = 131072, wins.
    FakeCard card{[](int64_t want) { return want + 1; }};
    // The maximum rate of 2^40 is far above any candidate, so the limit on n ends the search and
    // not the rate. 131072 is a multiple of 32, and eight times that is 1048576 frames.
    EXPECT_EQ((SampleRateChoice{1048576, 131072, 131073}),
              CalculateSampleRate(int64_t(1) << 40, 0, 1.0, std::ref(card)));
    EXPECT_EQ(size_t(131072 - 1024 + 1), card.written.size());
    EXPECT_EQ(131072, card.written.back());
}

TEST(CalculateSampleRateTest, FailedRegisterReadsGiveZeroRates)
{
    FakeCard card{[](int64_t) { return int64_t{0}; }};
    // maxRate 0: B0 = 8, X = 0; the one candidate, 0, reads back 0 exactly.
    EXPECT_EQ((SampleRateChoice{256, 8, 0}), CalculateSampleRate(0, 0, 1000.0, std::ref(card)));
    EXPECT_EQ(std::vector<int64_t>{0}, card.written);
}

// ---- standard waveforms ---------------------------------------------------------------------------------

TEST(StandardValuesTest, SamplesPerPeriod)
{
    // The result is the highest frequency over the channel's own, times the base count: 1000 / 250
    // * 1024 = 4096. A frequency that is 0, negative or NaN gives 0, even when both are 0, and a
    // quotient too large for 64 bits is held at the maximum.
    EXPECT_EQ(1024, SamplesPerPeriod(1000, 1000, 1024));
    EXPECT_EQ(4096, SamplesPerPeriod(1000, 250, 1024));
    EXPECT_EQ(0, SamplesPerPeriod(1000, 0, 1024));
    EXPECT_EQ(0, SamplesPerPeriod(1000, -5, 1024));
    EXPECT_EQ(0, SamplesPerPeriod(1000, kNaN, 1024));
    EXPECT_EQ(0, SamplesPerPeriod(0, 0, 1024));
    EXPECT_EQ(std::numeric_limits<int64_t>::max(), SamplesPerPeriod(1000, 1e-300, 1024));
    EXPECT_EQ(1000.0, HighestFrequency(std::vector<StandardChannel>{{.frequency = 250}, {.frequency = 1000}}));
    // The search for the highest frequency starts from 0, so negative and NaN frequencies cannot
    // lower it or spread into it.
    EXPECT_EQ(0.0, HighestFrequency(std::vector<StandardChannel>{{.frequency = -3}, {.frequency = kNaN}}));
}

TEST(StandardValuesTest, FirstPosition)
{
    struct Case {
        int32_t waveform;
        double phase;
        int64_t P;
        int64_t first;
    };
    // Phase and shape shift add up modulo P: a falling ramp at 90 degrees starts at 256 + 512 =
    // 768. Very short periods cut the shift to 1 or 0. The huge phase saturates at 64 bits before
    // the modulo, and the last case checks that the shift can be added at the largest P without
    // overflow.
    const Case cases[] = {
        {1, 0, 1024, 0},
        {2, 90, 1024, 256},
        {1, -90, 1024, 768},
        {1, 360, 1024, 0},
        {1, 720, 1024, 0},
        {1, -720, 1024, 0},
        {3, 0, 1024, 256},
        {3, 300, 1024, 85},
        {4, 0, 1024, 512},
        {5, 90, 1024, 768},
        {4, 0, 3, 1},
        {3, 0, 1, 0},
        {1, 1e30, 1000, std::numeric_limits<int64_t>::max() % 1000},
        {1, kNaN, 1000, 0},
        {4, 0, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.waveform) + " " + std::to_string(c.phase) + " " + std::to_string(c.P));
        EXPECT_EQ(c.first, FirstPosition(c.waveform, c.phase, c.P));
    }
}

TEST(StandardValuesTest, Levels)
{
    struct Case {
        StandardChannel c;
        int64_t P;
        ChannelLevels levels;
    };
    // Levels are in thousandths and clamped to 16 bits. DC reports the full scale of 1000 as
    // amplitude and an offset of 0, because its offset goes into the samples. A channel without
    // signal gets 0 for both, even if it has an offset, as the last case shows.
    const Case cases[] = {
        {{}, 1024, {1000, 0}},
        {{.waveform = 3, .halfAmplitude = 0.25, .dcOffset = -0.5}, 7, {250, -500}},
        {{.halfAmplitude = 0.0}, 1024, {0, 0}},
        {{.halfAmplitude = 40.0, .dcOffset = -40.0}, 1024, {32767, -32768}},
        {{.halfAmplitude = kNaN}, 1024, {0, 0}},
        {{.waveform = 6, .dcOffset = 0.5}, 0, {1000, 0}},  // DC has no period
        {{.waveform = 7}, 1024, {0, 0}},
        {{.waveform = 0}, 1024, {0, 0}},
        {{.enabled = false}, 1024, {0, 0}},
        {{.waveform = 6, .enabled = false}, 1024, {0, 0}},
        {{.dcOffset = 0.3}, 0, {0, 0}},  // no samples per period
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].levels, StandardLevels(cases[i].c, cases[i].P, 1000));
    }
}

TEST(StandardValuesTest, DcSample)
{
    EXPECT_EQ(16383, DcSample(0.5, 1000, 32767));
    EXPECT_EQ(-8191, DcSample(-1.0, 1000, 8191));
    // An offset five times the full scale clamps at the sample limits. The lower limit is -32768,
    // one further from zero than the scale of 32767 reaches by itself.
    EXPECT_EQ(32767, DcSample(5.0, 1000, 32767));
    EXPECT_EQ(-32768, DcSample(-5.0, 1000, 32767));
    EXPECT_EQ(0, DcSample(0.5, 0, 32767));  // failed full-scale read
    EXPECT_EQ(0, DcSample(kNaN, 1000, 32767));
}

// Card type and channel count are kept together because only the pair determines where a channel
// lies in the frame.
struct Layout {
    int32_t cardType;
    int M;
};

// Expected buffer of a card, sample by sample.
std::vector<int16_t> RefStandardCard(const StandardCard& card, const std::vector<StandardChannel>& chans, int64_t A)
{
    const int M = int(chans.size());
    // Starting from zeros covers channels without a position, which the loop skips.
    std::vector<int16_t> out(size_t(M * A), 0);
    for (int j = 0; j < M; ++j) {
        const int pos = ChannelPosition(card.cardType, M, j);
        if (pos == kNoChannelPosition) continue;
        // This division is not guarded. A frequency of 0 gives infinity and so the largest
        // possible P, where the first samples of a sine are so small that they are cut to 0, which
        // is also what a channel without frequency must give.
        const int64_t P = RefTrunc64(card.K / chans[size_t(j)].frequency * double(card.B));
        for (int64_t k = 0; k < A; ++k)
            out[size_t(k * M + pos)] = RefStandard(chans[size_t(j)], P, card.scale, card.fullScale, k);
    }
    return out;
}

// Channel settings covering every shape with every start phase, duty cycle and sort of amplitude.
std::vector<StandardChannel> StandardSettings()
{
    const double phases[] = {0, 45.5, -30, 300, -90, 360, 720};
    const double duties[] = {0, 25, 50, 100, 150, -10, 33.3};
    // Amplitudes and duty cycles have seven entries each and share the index i, so they occur in
    // fixed pairs. Changing the length of one list changes the pairing. The tiny, zero and
    // negative amplitudes exercise the multiply-and-divide rounding of RefStandard.
    const double amplitudes[] = {1.0, 0.7, 2.5e-8, 0.0, -0.3, 3.3, 1e-3};
    std::vector<StandardChannel> out;
    int i = 0;
    for (int32_t w = 1; w <= 5; ++w) {
        for (double ph : phases) {
            // Two variants per phase move i on, so the same phase meets other amplitudes, duty
            // cycles and periods. Five shapes, seven phases and two variants make 70 channels.
            for (int v = 0; v < 2; ++v, ++i) {
                out.push_back({.waveform = w,
                               .halfAmplitude = amplitudes[size_t(i) % std::size(amplitudes)],
                               .dcOffset = 0.125,
                               .dutyCycle = duties[size_t(i) % std::size(duties)],
                               .frequency = 1000.0 / double(1 << (i % 3)),  // P, 2P or 4P
                               .startPhase = ph});
            }
        }
    }
    // The last five settings are those with their own rule: DC inside and beyond full scale, an
    // unknown waveform, a disabled channel and a frequency of 0.
    out.push_back({.waveform = 6, .dcOffset = 0.3});
    out.push_back({.waveform = 6, .dcOffset = -2.0});
    out.push_back({.waveform = 7});
    out.push_back({.enabled = false});
    out.push_back({.frequency = 0.0});
    return out;
}

TEST(StandardSynthesisTest, MatchesPerSampleFormulas)
{
    const Layout layouts[] = {{0x30000, 1}, {0x30000, 2}, {0x30000, 4}, {0x40000, 8},
                              {0x40000, 3}, {0x70000, 8}, {0x70000, 5}, {0x10000, 2}};
    struct Size {
        int64_t B;
        int64_t A;
    };
    // B is the period in samples of a 1000 Hz channel and A the number of frames. The smallest
    // periods stress the integer halves and quarters of the shapes.
    const Size sizes[] = {
        {1, 64},     {2, 64}, {3, 100}, {7, 4096}, {1024, 8192}, {4096, 8192}, {1024, 3000} /* not whole periods */,
        {5000, 4096} /* period beyond the buffer */};
    const std::vector<StandardChannel> settings = StandardSettings();
    SynthesisCache cache;  // kept across all cards: must give the same as none
    CWorkerPool pool(4);   // and the pool the same as the calling thread alone
    // With such a small minimum piece, short buffers can also be divided among the threads.
    pool.SetMinimumPiece(64);
    // Both counters run on across sizes and scales and are not reset, so the settings fall on
    // different layouts and neighbours as the loops proceed.
    size_t next = 0, layout = 0;
    for (const Size& size : sizes) {
        for (int16_t scale : {int16_t(32767), int16_t(8191), int16_t(-1)}) {
            // Each size and scale takes at least 16 more channels than there are settings, so all
            // settings are used at least once there.
            for (size_t used = 0; used < settings.size() + 16;) {
                const Layout& l = layouts[layout++ % std::size(layouts)];
                std::vector<StandardChannel> chans;
                for (int j = 0; j < l.M; ++j) chans.push_back(settings[next++ % settings.size()]);
                used += size_t(l.M);
                const StandardCard card{l.cardType, 1000.0, size.B, scale, 1000};
                SCOPED_TRACE("B " + std::to_string(size.B) + " A " + std::to_string(size.A) + " scale " +
                             std::to_string(scale) + " type " + std::to_string(l.cardType) + " M " +
                             std::to_string(l.M));
                const std::vector<int16_t> want = RefStandardCard(card, chans, size.A);
                // The same card goes through all four combinations of cache and pool against one
                // expected buffer, so a difference points to the combination and not to the
                // formulas.
                for (auto [c, p] :
                     {std::pair{&cache, &pool}, {nullptr, nullptr}, {&cache, nullptr}, {nullptr, &pool}}) {
                    std::vector<int16_t> got(want.size(), int16_t(0x5A5A));
                    std::vector<ChannelLevels> levels(chans.size());
                    SynthesizeStandardCard(card, chans, got, levels, c, p);
                    ASSERT_EQ(want, got);
                    for (size_t j = 0; j < chans.size(); ++j)
                        EXPECT_EQ(StandardLevels(chans[j], SamplesPerPeriod(1000.0, chans[j].frequency, size.B), 1000),
                                  levels[j]);
                }
            }
        }
    }
}

// A buffer whose tables do not all fit the table budget (a twelfth of the buffer, at least 8 MiB): the
// channels left without a table, the window of a period longer than the buffer among them, are computed
// while the buffer is written, by several threads, and give the same samples.
TEST(StandardSynthesisTest, ChannelsBeyondTheTableBudgetMatchPerSampleFormulas)
{
    // A twelfth of 24 MB is 2 MB, so the minimum budget of 8 MiB is the one that applies here.
    const int64_t A = 3000000;  // 4 channels: 24 MB
    const StandardCard card{0x30000, 1000.0, 1500000, 32767, 1000};
    std::vector<StandardChannel> chans = {
        {.waveform = 1, .frequency = 1000.0},                                          // P 1500000: table
        {.waveform = 1, .halfAmplitude = 0.6, .frequency = 400.0, .startPhase = 30},   // P 3750000: window
        {.waveform = 3, .halfAmplitude = 0.9, .frequency = 500.0, .startPhase = -45},  // P 3000000
        {.waveform = 2, .halfAmplitude = 0.5, .dutyCycle = 30, .frequency = 2000.0},   // P 750000: table
    };
    SynthesisCache cache;
    CWorkerPool pool(4);
    std::vector<int16_t> got(size_t(4 * A));
    std::vector<ChannelLevels> levels(4);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) chans[0].halfAmplitude = 0.3;   // the cached table again
        if (round == 2) chans[1].halfAmplitude = 1e-8;  // a gain whose samples are computed exactly
        const std::vector<int16_t> want = RefStandardCard(card, chans, A);
        // The buffer is reused across rounds, so without refilling it, samples left from the round
        // before could hide ones that were not written.
        std::fill(got.begin(), got.end(), int16_t(0x5A5A));
        SynthesizeStandardCard(card, chans, got, levels, &cache, &pool);
        ASSERT_EQ(want, got);
        // The number stays at two in all rounds: changing an amplitude neither adds a table nor
        // replaces one.
        EXPECT_EQ(cache.Tables(), 2u);
        EXPECT_LE(cache.Bytes(), size_t(8) << 20);
    }
}

TEST(StandardSynthesisTest, CacheKeepsTheTablesOfEarlierSettingsWithinItsBudget)
{
    const int64_t A = 65536;
    const StandardCard card{0x30000, 1000.0, 4096, 32767, 1000};
    std::vector<StandardChannel> first(4), second(4);
    for (int j = 0; j < 4; ++j) {
        // Both sets use the same four waveforms, but each waveform has another frequency in the
        // second set, for example a sine of 1000 and then 500 Hz. No table can serve both sets, so
        // eight are needed.
        first[size_t(j)] = {.waveform = 1 + j, .frequency = 1000.0 / (1 + j)};
        second[size_t(j)] = {.waveform = 1 + j, .frequency = 1000.0 / (2 + j)};
    }
    SynthesisCache cache;
    std::vector<int16_t> got(size_t(4 * A));
    std::vector<ChannelLevels> levels(4);
    SynthesizeStandardCard(card, first, got, levels, &cache);
    EXPECT_EQ(cache.Tables(), 4u);
    SynthesizeStandardCard(card, second, got, levels, &cache);
    EXPECT_EQ(cache.Tables(), 8u) << "the first settings' tables are kept";
    // Alternating between the sets must leave the count at eight while the samples stay right, so
    // a table is found again for the settings it was made for.
    for (int round = 0; round < 4; ++round) {
        const std::vector<StandardChannel>& chans = round % 2 ? second : first;
        SynthesizeStandardCard(card, chans, got, levels, &cache);
        ASSERT_EQ(RefStandardCard(card, chans, A), got) << round;
        EXPECT_EQ(cache.Tables(), 8u);
    }
    // An update whose one table fills the budget drops the unused ones (the ramp gets no table).
    const int64_t big = 4 * 1024 * 1024;
    // The buffer is 16 MiB, whose twelfth is below 8 MiB, so the minimum budget applies again. A
    // period of 4193000 two-byte samples is 8386000 bytes, just under the 8388608 allowed.
    std::vector<int16_t> large(size_t(2 * big));
    std::vector<StandardChannel> two = {{.frequency = 1000.0}, {.waveform = 4, .frequency = 1000.0}};
    SynthesizeStandardCard({0x30000, 1000.0, 4193000, 32767, 1000}, two, large, levels, &cache);
    EXPECT_EQ(cache.Tables(), 1u);
    EXPECT_LE(cache.Bytes(), size_t(8) << 20);
}

// One channel written alone with a given P; the other positions keep their contents.
std::vector<int16_t> OneChannel(const StandardChannel& c, int64_t P, int16_t scale, int64_t A, int M = 2, int pos = 1)
{
    // The marker in the other positions is checked after the call, since a wrong stride or
    // position would overwrite a neighbouring channel.
    std::vector<int16_t> buffer(size_t(A * M), int16_t(0x7777));
    SynthesizeStandardChannel(c, P, scale, 1000, buffer, M, pos);
    std::vector<int16_t> samples;
    for (int64_t k = 0; k < A; ++k) {
        for (int p = 0; p < M; ++p)
            if (p != pos) {
                EXPECT_EQ(0x7777, buffer[size_t(k * M + p)]);
            }
        samples.push_back(buffer[size_t(k * M + pos)]);
    }
    return samples;
}

TEST(StandardSynthesisTest, SingleChannelMatchesFormulas)
{
    for (const StandardChannel& c : StandardSettings()) {
        // P is passed in directly, so the channel's frequency plays no part. The values include a
        // single sample, an odd period and one longer than the 2000 frames written.
        for (int64_t P : {int64_t(1), int64_t(5), int64_t(1000), int64_t(3000)}) {
            const std::vector<int16_t> got = OneChannel(c, P, 32767, 2000, 3, 2);
            for (int64_t k = 0; k < 2000; ++k) ASSERT_EQ(RefStandard(c, P, 32767, 1000, k), got[size_t(k)]) << k;
        }
    }
}

TEST(StandardSynthesisTest, SquareDutyCycle25)
{
    const std::vector<int16_t> s = OneChannel({.waveform = 2, .dutyCycle = 25}, 1024, 32767, 2048);
    for (int64_t k = 0; k < 2048; ++k) ASSERT_EQ(k % 1024 < 256 ? 32767 : -32767, s[size_t(k)]) << k;
}

TEST(StandardSynthesisTest, SquareDutyCycleBeyondRange)
{
    // A NaN duty cycle counts as no high samples, the same as 0 or a negative one.
    for (double duty : {0.0, -10.0, kNaN})
        EXPECT_EQ(std::vector<int16_t>(64, -32767), OneChannel({.waveform = 2, .dutyCycle = duty}, 16, 32767, 64));
    // From 100 percent on, the number of high samples reaches or passes the period of 16, so no
    // low sample is left. 1e300 checks that the count saturates and does not overflow.
    for (double duty : {100.0, 150.0, 1e300})
        EXPECT_EQ(std::vector<int16_t>(64, 32767), OneChannel({.waveform = 2, .dutyCycle = duty}, 16, 32767, 64));
}

TEST(StandardSynthesisTest, TrianglePhase300StartsAt85)
{
    const std::vector<int16_t> s =
        OneChannel({.waveform = 3, .halfAmplitude = 0.8, .startPhase = 300}, 1024, 32767, 1024);
    // The start is 853 + 256 - 1024 = 85. The amplitude of 0.8 does not scale the samples, which
    // always use the full range; it is carried by the channel's level.
    EXPECT_EQ(RefSample((2.0 * 85 / 512 - 1) * 32767), s[0]);
    EXPECT_EQ(RefSample((2.0 * 86 / 512 - 1) * 32767), s[1]);
}

TEST(StandardSynthesisTest, ChannelsWithoutSamplesAreZero)
{
    const StandardChannel cases[] = {
        {.halfAmplitude = 0.0}, {.waveform = 3, .halfAmplitude = -0.0}, {.waveform = 7},         {.waveform = -1},
        {.enabled = false},     {.waveform = 6, .enabled = false},      {.halfAmplitude = kNaN},
    };
    // All of these must write zeros over the marker and not just skip the channel, or samples of
    // an earlier setting would go on playing.
    for (const StandardChannel& c : cases) EXPECT_EQ(std::vector<int16_t>(300, 0), OneChannel(c, 100, 32767, 300));
    EXPECT_EQ(std::vector<int16_t>(300, 0), OneChannel({}, 0, 32767, 300));  // frequency 0 or less
}

TEST(StandardSynthesisTest, DcAndSaturation)
{
    // P is 0 here and DC still gives its samples, because it is handled apart from the periodic
    // shapes.
    EXPECT_EQ(std::vector<int16_t>(10, 16383), OneChannel({.waveform = 6, .dcOffset = 0.5}, 0, 32767, 10));
    EXPECT_EQ(std::vector<int16_t>(10, 32767), OneChannel({.waveform = 6, .dcOffset = 9.0}, 4, 32767, 10));
    EXPECT_EQ(std::vector<int16_t>(10, -32768), OneChannel({.waveform = 6, .dcOffset = -9.0}, 4, 32767, 10));
    // A negative scale (failed read of the DAC code count) stays within range.
    EXPECT_EQ(std::vector<int16_t>(8, 1), OneChannel({.waveform = 2, .dutyCycle = 0}, 8, -1, 8));
    // With a scale of -32768 the high half lands exactly on the lowest sample value, which must be
    // reached without wrapping.
    EXPECT_EQ(std::vector<int16_t>(8, -32768), OneChannel({.waveform = 2, .dutyCycle = 100}, 8, -32768, 8));
}

TEST(StandardSynthesisTest, DefaultTwoChannelCard)
{
    const std::vector<StandardChannel> chans(2);
    const StandardCard card{0x30000, HighestFrequency(chans), 1024, 32767, 1000};
    std::vector<int16_t> buffer(2 * 8192);
    std::vector<ChannelLevels> levels(2);
    SynthesizeStandardCard(card, chans, buffer, levels);
    EXPECT_EQ((std::vector<ChannelLevels>{{1000, 0}, {1000, 0}}), levels);
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(32767, buffer[2 * 256]);  // a quarter period: sin = 1
    EXPECT_EQ(32767, buffer[2 * 256 + 1]);
    // Frame 100 of the first period and of the eighth must agree, which shows that the buffer
    // repeats in whole periods of 1024.
    EXPECT_EQ(buffer[2 * 100], buffer[2 * (100 + 1024 * 7)]);
}

TEST(StandardSynthesisTest, CardWithoutLayoutGetsNoSamples)
{
    const std::vector<StandardChannel> chans{{.dcOffset = 0.25}, {.waveform = 6, .dcOffset = 0.5}};
    const StandardCard card{0x50000, 1000.0, 64, 32767, 1000};
    // Two channels and 1025 elements leave one element over. It must be cleared as well, although
    // it belongs to no frame.
    std::vector<int16_t> buffer(2 * 512 + 1, int16_t(0x5A5A));  // a tail that makes no frame
    std::vector<ChannelLevels> levels(2);
    SynthesizeStandardCard(card, chans, buffer, levels);
    EXPECT_EQ(std::vector<int16_t>(buffer.size(), 0), buffer);
    // Levels are computed even though the card gets no samples: the offset of 0.25 gives 250 for
    // the sine, and the DC channel reports full scale without an offset.
    EXPECT_EQ((std::vector<ChannelLevels>{{1000, 250}, {1000, 0}}), levels);
}

// ---- arbitrary waveforms --------------------------------------------------------------------------------

TEST(ArbitraryLevelsTest, ByFamily)
{
    struct Case {
        int32_t cardType;
        double g, o;
        bool enabled;
        ChannelLevels levels;
    };
    // Family 0x70000 folds the offset into the amplitude, 0.8 + 0.2 giving 1000, and reports an
    // offset of 0. Disabled channels get 1000 and 0 whatever the family. These levels saturate at
    // 32 bits, unlike the 16 bits of standard waveforms.
    const Case cases[] = {
        {0x30000, 1.5, 0.25, true, {1500, 250}},
        {0x40000, 0.8, -0.2, true, {800, -200}},
        {0x70000, 0.8, 0.2, true, {1000, 0}},
        {0x70000, 1.0, -1.0, true, {0, 0}},
        {0x30000, 1.5, 0.25, false, {1000, 0}},
        {0x70000, 0.8, 0.2, false, {1000, 0}},
        {0x50000, 1.5, 0.25, true, {0, 0}},
        {0x50000, 1.5, 0.25, false, {1000, 0}},
        {0x30000, 1e7, -1e7, true, {2147483647, -2147483647 - 1}},
        {0x30000, kNaN, 0, true, {0, 0}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_EQ(c.levels, ArbitraryLevels(c.cardType, c.g, c.o, c.enabled));
    }
}

// Waveform values that include the awkward ones: exact integers after scaling, powers of two,
// values beyond full scale, NaN, infinities and subnormals.
std::vector<double> Values(size_t n, uint64_t seed)
{
    // The fixed seed makes the values the same in each run, so a failing index can be reproduced.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(-1.2, 1.2);
    std::uniform_int_distribution<int> integer(-32767, 32767);
    const double special[] = {0.0,  -0.0, 1.0,   -1.0,   0.5, 0.25, 1.0 / 3,       2.0,   -2.0,
                              kNaN, kInf, -kInf, 1e-310, 0.1, 0.7,  100.0 / 32767, 1e300, -0.999999999999};
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i) {
        switch (i % 4) {
        case 0:
            out[i] = special[(i / 4) % std::size(special)];
            break;
        case 1:
            // Integers divided by one of the two scales return to an integer, or just beside it,
            // when multiplied by that scale. There a rounding difference in the last bit changes
            // the sample after it is cut.
            out[i] = double(integer(rng)) / (i % 8 == 1 ? 32767.0 : 8191.0);
            break;
        default:
            out[i] = uniform(rng);
        }
    }
    return out;
}

TEST(ArbitraryScalingTest, MatchesPerSampleFormulas)
{
    const Layout layouts[] = {{0x30000, 2}, {0x40000, 4}, {0x70000, 8}, {0x30000, 8}, {0x30000, 3}, {0x60000, 2}};
    const double gains[] = {1.0, 0.8, 0.0, 1e-30, -0.5, 3.0, 0x1p-23, 1e-7};
    const double offsets[] = {0.0, 0.2, -0.8, -0.5, kNaN};
    const int64_t S = 700;
    std::vector<std::vector<double>> waveforms;
    // The lengths against 700 frames are equal, shorter, longer, a single value and none. The
    // length doubles as the seed, so the waveforms differ in content too.
    for (size_t n : {size_t(S), size_t(S / 2), size_t(2 * S), size_t(1), size_t(0)}) waveforms.push_back(Values(n, n));
    SynthesisCache cache;
    CWorkerPool pool(3);
    pool.SetMinimumPiece(32);
    size_t i = 0;
    for (const Layout& l : layouts) {
        for (int16_t scale : {int16_t(32767), int16_t(8191), int16_t(-1)}) {
            for (int round = 0; round < 12; ++round) {
                std::vector<ArbitraryChannel> chans;
                for (int j = 0; j < l.M; ++j, ++i) {
                    const size_t w = i % waveforms.size();
                    // The identifier belongs to the waveform and not to the channel, so channels
                    // with the same values share it and the cache can recognise them. The offset
                    // index advances every third channel, which keeps gains and offsets from
                    // staying in fixed pairs, and some channels are disabled.
                    chans.push_back({waveforms[w], int64_t(w + 1), gains[i % std::size(gains)],
                                     offsets[(i / 3) % std::size(offsets)], i % 11 != 5});
                }
                SCOPED_TRACE("type " + std::to_string(l.cardType) + " M " + std::to_string(l.M) + " scale " +
                             std::to_string(scale) + " round " + std::to_string(round));
                std::vector<int16_t> want(size_t(l.M * S), 0);
                for (int j = 0; j < l.M; ++j) {
                    const ArbitraryChannel& c = chans[size_t(j)];
                    const int pos = ChannelPosition(l.cardType, l.M, j);
                    // Skipped channels keep the zeros the buffer was created with, as do frames
                    // past the end of a short waveform.
                    if (pos == kNoChannelPosition || !c.enabled) continue;
                    for (size_t k = 0; k < c.values.size() && k < size_t(S); ++k)
                        want[k * size_t(l.M) + size_t(pos)] =
                            RefArbitrary(int32_t(vcrd::FamilyCode(l.cardType)), c.gain, c.offset, c.values[k], scale);
                }
                for (auto [c, p] :
                     {std::pair{&cache, &pool}, {nullptr, nullptr}, {&cache, nullptr}, {nullptr, &pool}}) {
                    // Eight extra elements lie behind the span that is passed on. They must keep
                    // the marker, which shows that nothing writes past the end.
                    std::vector<int16_t> storage(want.size() + 8, int16_t(0x5A5A));
                    std::vector<ChannelLevels> levels(chans.size());
                    ScaleArbitraryCard(l.cardType, chans, scale, std::span(storage).first(want.size()), levels, c, p);
                    ASSERT_EQ(want, std::vector<int16_t>(storage.begin(), storage.begin() + ptrdiff_t(want.size())));
                    EXPECT_EQ(std::vector<int16_t>(8, int16_t(0x5A5A)),
                              std::vector<int16_t>(storage.end() - 8, storage.end()));
                    for (size_t j = 0; j < chans.size(); ++j)
                        EXPECT_EQ(ArbitraryLevels(l.cardType, chans[j].gain, chans[j].offset, chans[j].enabled),
                                  levels[j]);
                }
            }
        }
    }
}

TEST(ArbitraryScalingTest, Family70000FoldsOffsetIntoSamples)
{
    const std::vector<double> x{0.5, -1.0, 1.0};
    std::vector<int16_t> buffer(3 * 8);
    std::vector<ChannelLevels> levels(8);
    std::vector<ArbitraryChannel> chans(8, ArbitraryChannel{.enabled = false});
    chans[0] = {x, 1, 0.8, 0.2, true};
    ScaleArbitraryCard(0x70000, chans, 32767, buffer, levels);
    // 0.6 * 32767 is 19660.2, cut to 19660. The second value lies one frame further on, at index
    // 8, and the third reaches (0.8 + 0.2) / 1.0, exactly full scale.
    EXPECT_EQ(int16_t((0.4 + 0.2) / 1.0 * 32767), buffer[0]);
    EXPECT_EQ(int16_t((-0.8 + 0.2) / 1.0 * 32767), buffer[8]);
    EXPECT_EQ(32767, buffer[16]);
    EXPECT_EQ((ChannelLevels{1000, 0}), levels[0]);
    EXPECT_EQ((ChannelLevels{1000, 0}), levels[1]);
}

TEST(ArbitraryScalingTest, GainOrFoldedDivisorZeroGivesZeros)
{
    const std::vector<double> x{0.5, -1.0, 1.0, kInf};
    for (auto [type, g, o] :
         {std::tuple{0x30000, 0.0, 0.3}, {0x30000, 0.0, 0.0}, {0x70000, 0.8, -0.8}, {0x70000, 0.0, 0.0}}) {
        // The fill of 99 means that the expected zeros must really be written. The values include
        // an infinity, which would otherwise reach the division.
        std::vector<int16_t> buffer(4, 99);
        ScaleArbitraryChannel(type, {x, 1, g, o, true}, 32767, buffer, 1, 0);
        EXPECT_EQ(std::vector<int16_t>(4, 0), buffer) << type << " " << g << " " << o;
    }
}

TEST(ArbitraryScalingTest, SingleChannelIsCutAtFrameCountAndPaddedWithZeros)
{
    const std::vector<double> x{0.5, -0.25, 0.75, 1.0, -1.0};
    std::vector<int16_t> storage(3 * 4 + 3, 7);
    // Four frames of three take only four of the five values. The last three elements lie outside
    // the span and keep their 7. The gain of 2.0 does not show in the samples: 0.5 * 8191 is
    // 4095.5, cut to 4095.
    ScaleArbitraryChannel(0x30000, {x, 0, 2.0, 0.0, true}, 8191, std::span(storage).first(12), 3, 1);
    EXPECT_EQ((std::vector<int16_t>{7, 4095, 7, 7, -2047, 7, 7, 6143, 7, 7, 8191, 7, 7, 7, 7}), storage);
    std::vector<int16_t> shorter(3 * 7, 7);
    // Seven frames outlast the five values, so this channel's last two samples are set to 0 while
    // the other positions keep their 7. The offset of 0.5 leaves the samples alone on this family.
    ScaleArbitraryChannel(0x30000, {x, 0, 1.0, 0.5, true}, 8191, shorter, 3, 2);
    EXPECT_EQ((std::vector<int16_t>{7, 7, 4095, 7, 7, -2047, 7, 7, 6143, 7, 7, 8191, 7, 7, -8191, 7, 7, 0, 7, 7, 0}),
              shorter);
    std::vector<int16_t> noLayout(6, 7);
    ScaleArbitraryChannel(0x20000, {x, 0, 1.0, 0.0, true}, 8191, noLayout, 2, 0);
    // Without a layout the single-channel function leaves the buffer as it is, unlike the standard
    // card function, which clears it.
    EXPECT_EQ(std::vector<int16_t>(6, 7), noLayout);
}

TEST(ArbitraryScalingTest, CacheFollowsChangedGainsAndWaveforms)
{
    std::vector<double> a = Values(5000, 11), b = Values(3000, 12);
    SynthesisCache cache;
    struct Step {
        const std::vector<double>* x;
        int64_t id;
        double g;
    };
    // The steps change the gain alone, the waveform alone and both, and return to an earlier pair,
    // so stale cached data would be noticed.
    const Step steps[] = {{&a, 1, 1.0}, {&a, 1, 0.3}, {&b, 2, 0.3}, {&a, 1, 1.0}, {&b, 2, 1e-9}, {&b, 2, 1.7}};
    for (const Step& s : steps) {
        // The second channel keeps waveform 1 with its own gain and offset, so in several steps
        // both channels use the same waveform with different settings.
        const std::vector<ArbitraryChannel> chans{{*s.x, s.id, s.g, 0.0, true}, {a, 1, 0.6, 0.1, true}};
        // With 4000 frames, the waveform of 5000 values is cut and the one of 3000 is filled up
        // with zeros.
        std::vector<int16_t> cached(2 * 4000), plain(2 * 4000);
        std::vector<ChannelLevels> levels(2);
        ScaleArbitraryCard(0x30000, chans, 32767, cached, levels, &cache);
        ScaleArbitraryCard(0x30000, chans, 32767, plain, levels);
        // The cached result is compared with the uncached one first, and that one with the formula
        // below, so a failure shows whether the cache or the scaling is at fault.
        ASSERT_EQ(plain, cached) << s.id << " " << s.g;
        for (size_t k = 0; k < 4000; ++k)
            ASSERT_EQ(k < s.x->size() ? RefArbitrary(0x30000, s.g, 0.0, (*s.x)[k], 32767) : 0, plain[2 * k]) << k;
    }
}

}  // namespace
}  // namespace kvx::testing
