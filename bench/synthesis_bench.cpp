// Full standard-waveform updates and arbitrary downloads of the largest card buffer (8 channels x
// 1048576 frames, 16 MiB), each timed against memset of the same buffer:
//   x_memset       update time / time of a memset run just before each update (same iterations);
//   x_warm_memset  update time / fastest of memsets run back to back (buffer in cache, the best case
//                  for memset).
// "cached": the card's SynthesisCache is kept between updates, as the driver keeps it, while one
// channel's amplitude or gain changes per update; "uncached": every update converts from scratch.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "generator/synthesis.h"

namespace {

using kvx::ArbitraryChannel;
using kvx::ChannelLevels;
using kvx::StandardChannel;

constexpr int kChannels = 8;
constexpr int64_t kB = kvx::kMaxSamplesPerPeriod;
constexpr int64_t kFrames = 8 * kB;  // 8 x lcm(131072, 32)

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

double FastestMemset(std::vector<int16_t>& buffer)
{
    double best = 1e9;
    for (int r = 0; r < 50; ++r) {
        const auto t0 = Clock::now();
        std::memset(buffer.data(), r, buffer.size() * sizeof(int16_t));
        benchmark::ClobberMemory();
        best = std::min(best, Seconds(t0, Clock::now()));
    }
    return best;
}

template <typename Work>
void AgainstMemset(benchmark::State& state, std::vector<int16_t>& buffer, Work&& work)
{
    double memsetSeconds = 0, workSeconds = 0;
    const double warmMemset = FastestMemset(buffer);
    work();  // first touch of the buffer pages, and cache contents for the cached cases
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memset(buffer.data(), 0, buffer.size() * sizeof(int16_t));
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        work();
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        memsetSeconds += Seconds(t0, t1);
        const double w = Seconds(t1, t2);
        workSeconds += w;
        state.SetIterationTime(w);
    }
    state.counters["memset_ms"] = 1e3 * memsetSeconds / double(state.iterations());
    state.counters["x_memset"] = workSeconds / memsetSeconds;
    state.counters["warm_memset_ms"] = 1e3 * warmMemset;
    state.counters["x_warm_memset"] = workSeconds / double(state.iterations()) / warmMemset;
}

// Eight channels at the highest frequency (P = 131072): every shape, phases, amplitudes, a DC.
std::vector<StandardChannel> SamePeriodChannels()
{
    return {{.waveform = 1, .halfAmplitude = 1.0},
            {.waveform = 2, .halfAmplitude = 0.5, .dutyCycle = 25},
            {.waveform = 3, .halfAmplitude = 0.7, .startPhase = 300},
            {.waveform = 4, .halfAmplitude = 1.2, .startPhase = 90},
            {.waveform = 5, .halfAmplitude = 0.9},
            {.waveform = 1, .halfAmplitude = 0.3, .startPhase = -45},
            {.waveform = 6, .dcOffset = 0.25},
            {.waveform = 1, .halfAmplitude = 2.5, .startPhase = 180}};
}

// Mixed frequencies: periods of 131072, 262144, 524288 and 1048576 samples.
std::vector<StandardChannel> MixedPeriodChannels()
{
    std::vector<StandardChannel> c = SamePeriodChannels();
    c[2].frequency = 500;
    c[4].frequency = 250;
    c[5].frequency = 125;
    c[7].frequency = 500;
    return c;
}

void Standard(benchmark::State& state, std::vector<StandardChannel> channels, bool cached)
{
    std::vector<int16_t> buffer(size_t(kChannels * kFrames));
    std::vector<ChannelLevels> levels(kChannels);
    const kvx::StandardCard card{VCRD_FAMILY_QV2, kvx::HighestFrequency(channels), kB, 32767, 1000};
    kvx::SynthesisCache cache;
    int step = 0;
    AgainstMemset(state, buffer, [&] {
        // Like a setter call: one channel's amplitude changes between updates.
        channels[1].halfAmplitude = (++step & 1) ? 0.5 : 0.6;
        kvx::SynthesizeStandardCard(card, channels, buffer, levels, cached ? &cache : nullptr);
    });
}
BENCHMARK_CAPTURE(Standard, same_period_cached, SamePeriodChannels(), true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Standard, same_period_uncached, SamePeriodChannels(), false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Standard, mixed_periods_cached, MixedPeriodChannels(), true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Standard, mixed_periods_uncached, MixedPeriodChannels(), false)->UseManualTime()->Unit(benchmark::kMillisecond);

std::vector<double> Waveform(int seed)
{
    std::vector<double> x(static_cast<size_t>(kFrames));
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.9 * std::sin(double(i) * 0.001 * seed) + 0.05 * std::cos(double(i) * 0.37);
    return x;
}

// distinct waveforms (1 to 4) over the 8 channels, each channel with its own gain and offset.
void Arbitrary(benchmark::State& state, int32_t cardType, int distinct, bool cached)
{
    std::vector<std::vector<double>> waveforms;
    for (int w = 0; w < distinct; ++w) waveforms.push_back(Waveform(w + 1));
    std::vector<ArbitraryChannel> channels;
    for (int j = 0; j < kChannels; ++j)
        channels.push_back({waveforms[size_t(j % distinct)], cached ? j % distinct + 1 : 0, 0.5 + 0.1 * j, 0.05 * j, true});
    std::vector<int16_t> buffer(size_t(kChannels * kFrames));
    std::vector<ChannelLevels> levels(kChannels);
    kvx::SynthesisCache cache;
    int step = 0;
    AgainstMemset(state, buffer, [&] {
        channels[3].gain = (++step & 1) ? 0.8 : 0.9;  // like put_Gain
        kvx::ScaleArbitraryCard(cardType, channels, 32767, buffer, levels, &cache);
    });
}
BENCHMARK_CAPTURE(Arbitrary, one_waveform_cached, VCRD_FAMILY_QV2, 1, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Arbitrary, one_waveform_uncached, VCRD_FAMILY_QV2, 1, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Arbitrary, four_waveforms_cached, VCRD_FAMILY_QV2, 4, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Arbitrary, four_waveforms_uncached, VCRD_FAMILY_QV2, 4, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Arbitrary, family70000_offsets, VCRD_FAMILY_QV4_X8, 1, true)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
