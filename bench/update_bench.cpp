// Waveform updates against memset of the same bytes, measured in the same run, for the five speed goals
// of the updates; the summary at the end gives each goal's worst ratio.
//
// "407 MiB": a driver object on the example card set's network box card (8 channels, family 0x70000,
// sample rates rounded to dividers of 1.25 GHz). Channel 1 at 3 kHz makes the rate search choose
// 26,666,752 samples per channel, a host buffer of 407 MiB; the other channels run at 2500, 2000, 1500,
// 1200, 1000, 750 and 500 Hz, so the buffer holds eight different periods. Setters there are the
// driver's whole operation: rate search on the simulated card, tables, buffer, registers.
// "16 MiB": the synthesis of one card's buffer of 8 channels x 1,048,576 frames (as an update makes
// it, with the card's table cache and a worker pool), no card involved.
//
// Rows, each timing work and baseline in every iteration, with `ratio` = median work / median baseline:
//   Setter/<property>/<size>   one setter that changes one channel, against memset of a warm buffer of
//                              the buffer's size (single thread);
//   EightPeriods/<size>        an update of eight different periods, none of whose tables is cached,
//                              against the same memset;
//   FirstUpdate/allocating     the setter whose update allocates the 407 MiB buffer anew (its pages
//                              fault while it is written), against VirtualAlloc of the same size and a
//                              memset of it; also `added_memory`: the most resident memory that the
//                              update added (peak during it less the resident memory before), against
//                              the buffer's size;
//   Configure/407MiB           a standard Configure of one channel, against put_Amplitude of it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.h"

#include "com/com_object.h"
#include "generator/korvanix.h"
#include "generator/synthesis.h"
#include "generator/worker_pool.h"
#include "platform/owners.h"
#include "platform/safearray.h"
#include "platform/virtual_memory.h"
#include "vcrd/vcrd_sim.h"

namespace {

using kvx::bench::Clock;
using kvx::bench::Seconds;
using kvx::ChannelLevels;
using kvx::StandardChannel;

template <class Work>
double Timed(Work&& work)
{
    const auto t0 = Clock::now();
    work();
    benchmark::ClobberMemory();
    return Seconds(t0, Clock::now());
}

// ---- the goals ------------------------------------------------------------------------------------

struct Goal {
    const char* name;
    double limit;
    const char* against;
    std::map<std::string, double> worst;      // by buffer size: the highest median ratio of its rows
    std::map<std::string, double> worstBest;  // the highest ratio of the fastest iterations
};

enum GoalIndex { kSetter, kEightPeriods, kAllocating, kConfigure, kMemory };

std::array<Goal, 5> goals = {{
    {"a setter that changes one channel", 1.5, "warm memset of the buffer's bytes", {}},
    {"a first update with eight different periods", 5.0, "warm memset of the buffer's bytes", {}},
    {"a first update that allocates its buffer", 2.0, "memset of a freshly allocated buffer", {}},
    {"a standard Configure of one channel", 1.5, "put_Amplitude of the channel", {}},
    {"peak resident memory added by an update", 1.1, "the host buffer's size", {}},
}};

void Record(GoalIndex goal, const std::string& size, double ratio, double best)
{
    double& worst = goals[goal].worst.try_emplace(size, 0.0).first->second;
    worst = std::max(worst, ratio);
    double& worstBest = goals[goal].worstBest.try_emplace(size, 0.0).first->second;
    worstBest = std::max(worstBest, best);
}

double Median(std::vector<double> values)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs a row: each iteration times baseline() and then work() (each returns its seconds). `ratio` is the
// median work over the median baseline (the medians keep out single iterations that other processes on
// the machine slowed down); `best_ratio` the fastest work over the fastest baseline (what the code does
// when nothing else runs).
template <class Baseline, class Work>
void Measure(benchmark::State& state, GoalIndex goal, const std::string& size, Baseline&& baseline, Work&& work)
{
    std::vector<double> works, baselines;
    for (auto _ : state) {
        baselines.push_back(baseline());
        works.push_back(work());
        state.SetIterationTime(works.back());
    }
    const double w = Median(works), b = Median(baselines);
    const double best = *std::min_element(works.begin(), works.end()) / *std::min_element(baselines.begin(), baselines.end());
    state.counters["work_ms"] = 1e3 * w;
    state.counters["baseline_ms"] = 1e3 * b;
    state.counters["ratio"] = w / b;
    state.counters["best_ratio"] = best;
    Record(goal, size, w / b, best);
}

// A warm buffer of `bytes` and the time of one single-threaded memset of it.
class WarmMemset {
public:
    explicit WarmMemset(std::size_t bytes) : bytes_(bytes), buffer_(bytes, 1) {}
    double Once()
    {
        ++value_;
        return Timed([&] { std::memset(buffer_.data(), value_, bytes_); });
    }

private:
    std::size_t bytes_;
    std::vector<unsigned char> buffer_;
    int value_ = 0;
};

// ---- the driver on the example box card ------------------------------------------------------------

constexpr int kBoxChannels = 8;
constexpr double kBoxFrequencies[kBoxChannels] = {3000, 2500, 2000, 1500, 1200, 1000, 750, 500};

kvx::Bstr Channel(int n) { return kvx::Bstr(OLESTR("Channel") + kvx::ToWide(std::to_string(n))); }

void Check(HRESULT hr, const char* what)
{
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
        std::abort();
    }
}

class BoxDriver {
public:
    BoxDriver()
    {
        Check(kvx::CComObject<kvx::Korvanix>::CreateInstance(&driver_), "creating the driver");
        driver_->AddRef();
        Check(driver_->Initialize(kvx::Bstr(OLESTR("TCPIP::192.168.10.20::INSTR")), VARIANT_FALSE, VARIANT_FALSE,
                                  kvx::Bstr(OLESTR(""))),
              "Initialize");
    }
    ~BoxDriver()
    {
        (void)driver_->Close();
        driver_->Release();
    }
    BoxDriver(const BoxDriver&) = delete;
    BoxDriver& operator=(const BoxDriver&) = delete;

    kvx::Korvanix& operator*() { return *driver_; }
    kvx::Korvanix* operator->() { return driver_; }

    // The eight periods, channel 1 at 3 kHz last: the largest buffer.
    void EightPeriods()
    {
        for (int c = kBoxChannels; c >= 1; --c)
            Check(driver_->IIviFgenStandardWaveform_put_Frequency(Channel(c), kBoxFrequencies[c - 1]), "put_Frequency");
    }
    std::uint64_t BufferBytes()
    {
        kvx::IMyIoSession& session = *driver_->GetMyIoSession();
        return session.GetTransferBufferSize(session.GetCardHandle(0), 0);
    }

private:
    kvx::CComObject<kvx::Korvanix>* driver_ = nullptr;
};

void UseExampleCards()
{
    static bool done = false;
    if (done) return;
    const vcrd_sim::ParseResult set = vcrd_sim::ReadCardsFile(KVX_SOURCE_DIR "/vcrd/example-cards.txt");
    if (!set.error.empty() || !vcrd_sim::Configure(set.cards).empty()) {
        std::fprintf(stderr, "example cards: %s\n", set.error.c_str());
        std::abort();
    }
    done = true;
}

// The box driver of the 407 MiB rows, made once.
BoxDriver& Box()
{
    static std::unique_ptr<BoxDriver> box = [] {
        UseExampleCards();
        auto driver = std::make_unique<BoxDriver>();
        driver->EightPeriods();
        return driver;
    }();
    return *box;
}

// ---- setters ---------------------------------------------------------------------------------------

// One setter call on channel 4; `step` alternates the value.
using Setter = HRESULT (*)(kvx::Korvanix&, int step);

HRESULT SetAmplitude(kvx::Korvanix& d, int step)
{
    return d.IIviFgenStandardWaveform_put_Amplitude(Channel(4), step % 2 ? 1.0 : 1.2);
}
HRESULT SetOffset(kvx::Korvanix& d, int step)
{
    return d.IIviFgenStandardWaveform_put_DCOffset(Channel(4), step % 2 ? 0.1 : -0.1);
}
HRESULT SetPhase(kvx::Korvanix& d, int step)
{
    return d.IIviFgenStandardWaveform_put_StartPhase(Channel(4), step % 2 ? 90.0 : 0.0);
}
HRESULT SetFrequency(kvx::Korvanix& d, int step)
{
    return d.IIviFgenStandardWaveform_put_Frequency(Channel(4), step % 2 ? 1600.0 : 1500.0);
}
HRESULT SetWaveform(kvx::Korvanix& d, int step)
{
    return d.IIviFgenStandardWaveform_put_Waveform(Channel(4), step % 2 ? 2 : 1);
}

void BoxSetter(benchmark::State& state, Setter setter)
{
    BoxDriver& box = Box();
    WarmMemset memset(box.BufferBytes());
    int step = 0;
    Measure(state, kSetter, "407 MiB", [&] { return memset.Once(); },
            [&] { return Timed([&] { Check(setter(*box, ++step), "setter"); }); });
}

// The arbitrary waveform rows: a second driver on the box card with one waveform of the buffer's length
// on every channel, each with its own gain and offset (family 0x70000 folds the offset into the
// samples, so every channel but the first has a table of its own).
void BoxGain(benchmark::State& state)
{
    UseExampleCards();
    auto box = std::make_unique<BoxDriver>();
    const std::uint64_t samples = 26666752;
    const kvx::SafeArrayPtr values(SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(samples)));
    kvx::SafeArrayData<double> data;
    Check(values ? data.Access(values.get()) : E_OUTOFMEMORY, "SafeArrayAccessData");
    double* x = data.data();
    for (std::uint64_t i = 0; i < samples; ++i)
        x[i] = 0.9 * std::sin(double(i) * 0.001) + 0.05 * std::cos(double(i) * 0.37);
    (void)data.Unaccess();
    SAFEARRAY* array = values.get();
    LONG handle = 0;
    Check((*box)->IIviFgenArbitraryWaveform_Create(&array, &handle), "Create");
    for (int c = 1; c <= kBoxChannels; ++c)
        Check((*box)->IIviFgenArbitraryWaveform_Configure(Channel(c), handle, 0.5 + 0.05 * c, 0.02 * (c - 1)),
              "Configure");
    WarmMemset memset(box->BufferBytes());
    int step = 0;
    Measure(state, kSetter, "407 MiB", [&] { return memset.Once(); }, [&] {
        return Timed([&] { Check((*box)->IIviFgenArbitrary_put_Gain(Channel(4), ++step % 2 ? 0.8 : 0.9), "put_Gain"); });
    });
}

// ---- the 16 MiB synthesis -----------------------------------------------------------------------------

constexpr int kChannels = 8;
constexpr int64_t kB = kvx::kMaxSamplesPerPeriod;
constexpr int64_t kFrames = 8 * kB;  // 8 x lcm(131072, 32)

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

// One channel's change, as a setter makes it.
using Change = void (*)(StandardChannel&, int step);

void Synthesis16(benchmark::State& state, Change change)
{
    std::vector<StandardChannel> channels = SamePeriodChannels();
    std::vector<int16_t> buffer(size_t(kChannels * kFrames));
    std::vector<ChannelLevels> levels(kChannels);
    const kvx::StandardCard card{VCRD_FAMILY_QV2, kvx::HighestFrequency(channels), kB, 32767, 1000};
    kvx::SynthesisCache cache;
    kvx::CWorkerPool pool;
    WarmMemset memset(buffer.size() * sizeof(int16_t));
    kvx::SynthesizeStandardCard(card, channels, buffer, levels, &cache, &pool);  // pages and cache
    int step = 0;
    Measure(state, kSetter, "16 MiB", [&] { return memset.Once(); }, [&] {
        change(channels[3], ++step);
        return Timed([&] { kvx::SynthesizeStandardCard(card, channels, buffer, levels, &cache, &pool); });
    });
}

// gain: channel 4's gain takes turns between two values, as a test program that switches settings does
// (the card's cache keeps the other value's table); gain_new: a value never used before each time, whose
// samples are converted anew.
void Gain16(benchmark::State& state, bool fresh)
{
    std::vector<double> x(static_cast<size_t>(kFrames));
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.9 * std::sin(double(i) * 0.001) + 0.05 * std::cos(double(i) * 0.37);
    std::vector<kvx::ArbitraryChannel> channels;
    for (int j = 0; j < kChannels; ++j) channels.push_back({x, 1, 0.5 + 0.05 * j, 0.02 * j, true});
    std::vector<int16_t> buffer(size_t(kChannels * kFrames));
    std::vector<ChannelLevels> levels(kChannels);
    kvx::SynthesisCache cache;
    kvx::CWorkerPool pool;
    WarmMemset memset(buffer.size() * sizeof(int16_t));
    kvx::ScaleArbitraryCard(VCRD_FAMILY_QV4_X8, channels, 32767, buffer, levels, &cache, &pool);
    int step = 0;
    Measure(state, kSetter, "16 MiB", [&] { return memset.Once(); }, [&] {
        ++step;
        channels[3].gain = fresh ? 0.5 + 1e-4 * step : step % 2 ? 0.8 : 0.9;
        return Timed([&] { kvx::ScaleArbitraryCard(VCRD_FAMILY_QV4_X8, channels, 32767, buffer, levels, &cache, &pool); });
    });
}

// ---- eight periods, nothing cached ---------------------------------------------------------------------

// Two sets of eight periods (the first channel changes its shape instead), taken in turns: every update
// finds none of its tables cached; the card's cache drops the other set's tables and their storage is
// used again, as in a driver that changes its periods.
void EightPeriods(benchmark::State& state, std::string size, kvx::StandardCard card, std::vector<double> frequencies,
                  std::vector<double> others, int64_t frames)
{
    std::vector<StandardChannel> first, second;
    for (double f : frequencies) first.push_back({.frequency = f});
    for (double f : others) second.push_back({.frequency = f});
    second[0].waveform = 3;
    std::vector<int16_t> buffer(size_t(kChannels) * size_t(frames));
    std::vector<ChannelLevels> levels(kChannels);
    kvx::SynthesisCache cache;
    kvx::CWorkerPool pool;
    WarmMemset memset(buffer.size() * sizeof(int16_t));
    kvx::SynthesizeStandardCard(card, second, buffer, levels, &cache, &pool);  // pages
    int step = 0;
    Measure(state, kEightPeriods, size, [&] { return memset.Once(); }, [&] {
        const std::vector<StandardChannel>& channels = ++step % 2 ? first : second;
        return Timed([&] { kvx::SynthesizeStandardCard(card, channels, buffer, levels, &cache, &pool); });
    });
}

// ---- the update that allocates -----------------------------------------------------------------------

std::optional<std::uint64_t> StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
    return std::nullopt;
}

// Starts a new peak of the resident memory; false where the system does not offer it.
bool ResetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

void Allocating(benchmark::State& state)
{
    BoxDriver& box = Box();
    kvx::Korvanix& d = *box;
    std::vector<double> added;
    // The baseline: fresh pages of the buffer's size, written once.
    auto freshMemset = [&] {
        const SIZE_T bytes = SIZE_T(box.BufferBytes());
        void* fresh = nullptr;
        const double seconds = Timed([&] {
            fresh = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
            std::memset(fresh, 3, bytes);
        });
        (void)VirtualFree(fresh, 0, MEM_RELEASE);
        return seconds;
    };
    Measure(state, kAllocating, "407 MiB", freshMemset, [&] {
        Check(d.IIviFgenStandardWaveform_put_Frequency(Channel(1), 1000.0), "put_Frequency");  // a small buffer
        const std::optional<std::uint64_t> before = StatusKiB("VmRSS:");
        const bool peak = ResetPeakMemory();
        const double seconds =
            Timed([&] { Check(d.IIviFgenStandardWaveform_put_Frequency(Channel(1), 3000.0), "put_Frequency"); });
        const std::optional<std::uint64_t> highest = StatusKiB("VmHWM:");
        if (peak && before && highest)
            added.push_back(double(*highest - std::min(*highest, *before)) * 1024.0 / double(box.BufferBytes()));
        return seconds;
    });
    if (!added.empty()) {
        state.counters["added_memory"] = *std::max_element(added.begin(), added.end());
        Record(kMemory, "407 MiB", state.counters["added_memory"], state.counters["added_memory"]);
    }
}

// ---- Configure -----------------------------------------------------------------------------------------

void Configure(benchmark::State& state)
{
    kvx::Korvanix& d = *Box();
    int step = 0;
    auto setter = [&] {
        ++step;
        return Timed([&] {
            Check(d.IIviFgenStandardWaveform_put_Amplitude(Channel(4), step % 2 ? 1.1 : 0.9), "put_Amplitude");
        });
    };
    Measure(state, kConfigure, "407 MiB", setter, [&] {
        const bool odd = step % 2;
        return Timed([&] {
            Check(d.IIviFgenStandardWaveform_Configure(Channel(4), odd ? 3 : 1, odd ? 1.0 : 1.5, odd ? 0.1 : 0.0,
                                                       odd ? 1600.0 : 1500.0, odd ? 45.0 : 0.0),
                  "Configure");
        });
    });
}

// ---- registration ----------------------------------------------------------------------------------------

#define KVX_ROW(...) ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(__VA_ARGS__)

BENCHMARK_CAPTURE(BoxSetter, amplitude_407MiB, SetAmplitude) KVX_ROW(12);
BENCHMARK_CAPTURE(BoxSetter, offset_407MiB, SetOffset) KVX_ROW(12);
BENCHMARK_CAPTURE(BoxSetter, phase_407MiB, SetPhase) KVX_ROW(12);
BENCHMARK_CAPTURE(BoxSetter, frequency_407MiB, SetFrequency) KVX_ROW(12);
BENCHMARK_CAPTURE(BoxSetter, waveform_407MiB, SetWaveform) KVX_ROW(12);
BENCHMARK(Configure)->Name("Configure/407MiB") KVX_ROW(12);
BENCHMARK(Allocating)->Name("FirstUpdate/allocating_407MiB") KVX_ROW(4);
BENCHMARK_CAPTURE(EightPeriods, 407MiB, "407 MiB", kvx::StandardCard{VCRD_FAMILY_QV4_X8, 3000.0, 104167, 32767, 2500},
                  std::vector<double>(std::begin(kBoxFrequencies), std::end(kBoxFrequencies)),
                  std::vector<double>{3000, 2400, 1900, 1400, 1100, 900, 700, 450}, 26666752) KVX_ROW(6);
BENCHMARK_CAPTURE(EightPeriods, 16MiB, "16 MiB", kvx::StandardCard{VCRD_FAMILY_QV2, 1000.0, kB, 32767, 1000},
                  std::vector<double>{1000, 800, 640, 500, 400, 320, 250, 200},
                  std::vector<double>{1000, 900, 700, 560, 450, 350, 280, 220}, kFrames) KVX_ROW(40);
BENCHMARK(BoxGain)->Name("BoxSetter/gain_407MiB") KVX_ROW(8);
BENCHMARK_CAPTURE(Synthesis16, amplitude_16MiB, [](StandardChannel& c, int s) { c.halfAmplitude = s % 2 ? 1.2 : 1.0; }) KVX_ROW(200);
BENCHMARK_CAPTURE(Synthesis16, offset_16MiB, [](StandardChannel& c, int s) { c.dcOffset = s % 2 ? 0.1 : 0.0; }) KVX_ROW(200);
BENCHMARK_CAPTURE(Synthesis16, phase_16MiB, [](StandardChannel& c, int s) { c.startPhase = s % 2 ? 90.0 : 0.0; }) KVX_ROW(200);
BENCHMARK_CAPTURE(Synthesis16, frequency_16MiB, [](StandardChannel& c, int s) { c.frequency = s % 2 ? 500.0 : 1000.0; }) KVX_ROW(200);
BENCHMARK_CAPTURE(Synthesis16, waveform_16MiB, [](StandardChannel& c, int s) { c.waveform = s % 2 ? 1 : 4; }) KVX_ROW(200);
BENCHMARK_CAPTURE(Gain16, gain_16MiB, false)->Name("Synthesis16/gain_16MiB") KVX_ROW(200);
BENCHMARK_CAPTURE(Gain16, gain_new_16MiB, true)->Name("Synthesis16/gain_new_16MiB") KVX_ROW(200);

void PrintSummary()
{
    if (std::all_of(goals.begin(), goals.end(), [](const Goal& g) { return g.worst.empty(); })) return;
    std::printf("\nGoals: the worst ratio of each size in this run, median iterations (fastest iterations):\n");
    std::printf("  %-44s %6s %17s %17s  %s\n", "goal", "limit", "407 MiB", "16 MiB", "against");
    for (const Goal& g : goals) {
        auto cell = [&](const char* size) {
            const auto it = g.worst.find(size);
            if (it == g.worst.end()) return std::string("-");
            const double best = g.worstBest.at(size);
            char text[40];
            std::snprintf(text, sizeof text, "%.2fx%s (%.2fx%s)", it->second, it->second <= g.limit ? "" : "!", best,
                          best <= g.limit ? "" : "!");
            return std::string(text);
        };
        std::printf("  %-44s %5.1fx %17s %17s  %s\n", g.name, g.limit, cell("407 MiB").c_str(), cell("16 MiB").c_str(),
                    g.against);
    }
    std::printf("  (! marks a ratio above its limit)\n");
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
