// Waveform setters as a client waits for them: every row calls the driver through its COM interfaces
// (IIviFgenStandardWaveform, IIviFgenArbitrary, IIviFgen, IIviDriver), entry points and object lock
// included, against memset of the same bytes in the same run. main() prints every goal with its limit.
//
// Cards (simulated; the card library's transfer is one memcpy of the host buffer into the card memory):
// "407 MiB": the example set's network box card (8 channels, family Qv4-x8, sample rates rounded to
//   dividers of 1.25 GHz). Channel 1 at 3 kHz makes the rate search choose 104,167 samples per period
//   and 26,666,752 samples per channel, a host buffer of 407 MiB; the other channels run at 2500, 2000,
//   1500, 1200, 1000, 750 and 500 Hz (channel 2 a square), so the buffer holds eight different periods.
//   The rate search at 3 kHz asks the card about 130,000 times (a write and a read each).
// "16 MiB": a second box card of the same family whose lowest rate, 131.072 MHz, makes the search take
//   131,072 samples per period at 1 kHz: 1,048,576 samples per channel; its eight channels run eight
//   shapes at the same period.
//
// What the driver keeps between calls, and so what the rows do not redo:
//   - the rate search of each card per highest frequency, while the card stays open: a setter that keeps
//     the highest frequency asks the card nothing; Setter/highest_frequency asks a frequency never asked
//     before on every call, so each of its calls runs the whole search;
//   - the converted tables of recent updates (the card's table cache, within a twelfth of the buffer):
//     the setter rows take turns between two values, so after their first two calls both values' tables
//     are cached and a call lays out the whole buffer from tables (Setter/gain_new converts a new gain
//     each time, and so does Setter/gain at 407 MiB, whose unused table is larger than the cache keeps);
//   - the host buffer, while its size stays.
// FirstUpdate rows have none of these: every_table_new is the first update of a new driver object in
// this process at a new period set (new buffer pages, every table new, the whole search);
// fresh_process runs a new process per iteration, whose Initialize makes the first update (empty table
// cache, no page of the process touched before).
//
// Baselines, each measured in every iteration: a warm single-thread memset of the buffer's bytes; for
// first updates also 8 threads writing fresh pages of the same bytes (host buffer plus tables: the
// resident memory the update added) and a single-thread memset of a freshly allocated buffer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.h"

#include "com/com_object.h"
#include "generator/korvanix.h"
#include "platform/owners.h"
#include "platform/safearray.h"
#include "platform/virtual_memory.h"
#include "vcrd/vcrd_sim.h"

namespace {

using kvx::bench::Clock;
using kvx::bench::Goal;
using kvx::bench::RecordGoal;
using kvx::bench::Seconds;

template <class Work>
double Timed(Work&& work)
{
    const auto t0 = Clock::now();
    work();
    benchmark::ClobberMemory();
    return Seconds(t0, Clock::now());
}

// ---- the goals ------------------------------------------------------------------------------------

const Goal kSetter407{"a setter on one channel, generation stopped", 1.3, "warm memset of the buffer's bytes"};
const Goal kSetter16{"a setter on one channel, generation stopped", 1.5, "warm memset of the buffer's bytes"};
const Goal kHighest{"a setter that changes the highest frequency", 1.5, "warm memset of the buffer's bytes"};
const Goal kRunning{"a setter on one channel, generation running", 2.3, "warm memset of the buffer's bytes"};
const Goal kFirstTouch{"a first update", 2.0, "8 threads writing fresh pages of its bytes"};
const Goal kAllocating{"a first update that allocates its buffer", 2.0, "memset of a freshly allocated buffer"};
const Goal kConfigure{"a standard Configure of one channel", 1.5, "put_Amplitude of the channel"};
const Goal kMemory{"peak resident memory added by a first update", 1.1, "the host buffer's size"};

double Median(std::vector<double> values)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// `ratio` is the median work over the median baseline (the medians keep out single iterations that
// other processes on the machine slowed down); `best_ratio` the fastest work over the fastest baseline.
void Report(benchmark::State& state, const Goal& goal, const std::string& column, const std::string& row,
            const std::vector<double>& works, const std::vector<double>& baselines, const char* suffix = "")
{
    const double w = Median(works), b = Median(baselines);
    const double best = *std::min_element(works.begin(), works.end()) /
                        *std::min_element(baselines.begin(), baselines.end());
    const std::string s = suffix;
    state.counters["work_ms"] = 1e3 * w;
    state.counters["baseline" + s + "_ms"] = 1e3 * b;
    state.counters["ratio" + s] = w / b;
    state.counters["best_ratio" + s] = best;
    RecordGoal(goal, column, row, w / b, best);
}

// Runs a row: each iteration times baseline() and then work() (each returns its seconds).
template <class Baseline, class Work>
void Measure(benchmark::State& state, const Goal& goal, const std::string& column, const std::string& row,
             Baseline&& baseline, Work&& work)
{
    std::vector<double> works, baselines;
    for (auto _ : state) {
        baselines.push_back(baseline());
        works.push_back(work());
        state.SetIterationTime(works.back());
    }
    Report(state, goal, column, row, works, baselines);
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

// Fresh pages of `bytes`, written once by one thread (allocation included).
double FreshMemset(std::size_t bytes)
{
    void* fresh = nullptr;
    const double seconds = Timed([&] {
        fresh = VirtualAlloc(nullptr, SIZE_T(bytes), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        std::memset(fresh, 3, bytes);
    });
    (void)VirtualFree(fresh, 0, MEM_RELEASE);
    return seconds;
}

// Fresh pages of `bytes` written by 8 threads that were started before, an eighth each: the fastest
// first touch of those bytes on this machine.
double ParallelFirstTouch(std::size_t bytes)
{
    constexpr unsigned kThreads = 8;
    auto* pages =
        static_cast<unsigned char*>(VirtualAlloc(nullptr, SIZE_T(bytes), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    std::atomic<bool> go{false};
    std::atomic<unsigned> done{0};
    std::vector<std::thread> threads;
    const std::size_t slice = (bytes / kThreads + 4095) / 4096 * 4096;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            const std::size_t from = std::min(bytes, t * slice), to = std::min(bytes, from + slice);
            std::memset(pages + from, 5, to - from);
            done.fetch_add(1, std::memory_order_release);
        });
    }
    const auto t0 = Clock::now();
    go.store(true, std::memory_order_release);
    while (done.load(std::memory_order_acquire) < kThreads) std::this_thread::yield();
    const double seconds = Seconds(t0, Clock::now());
    for (std::thread& t : threads) t.join();
    (void)VirtualFree(pages, 0, MEM_RELEASE);
    return seconds;
}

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

// ---- the driver as a client holds it ------------------------------------------------------------------

constexpr int kChannels = 8;
constexpr double kBoxFrequencies[kChannels] = {3000, 2500, 2000, 1500, 1200, 1000, 750, 500};
const OLECHAR* const kBox407 = OLESTR("TCPIP::192.168.10.20::INSTR");
const OLECHAR* const kBox16 = OLESTR("TCPIP::192.168.10.21::INSTR");
constexpr std::int64_t kLowestRate16 = 131072000;

kvx::Bstr Channel(int n) { return kvx::Bstr(OLESTR("Channel") + kvx::ToWide(std::to_string(n))); }

void Check(HRESULT hr, const char* what)
{
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
        std::abort();
    }
}

// The example card set and the 16 MiB box card beside it.
void UseCards()
{
    static bool done = false;
    if (done) return;
    vcrd_sim::ParseResult set = vcrd_sim::ReadCardsFile(KVX_SOURCE_DIR "/vcrd/example-cards.txt");
    vcrd_sim::BoxSpec box;
    box.host = "192.168.10.21";
    box.model = 6;
    vcrd_sim::CardSpec card;
    card.family = VCRD_FAMILY_QV4_X8;
    card.channels = kChannels;
    card.registers[VCRD_REG_MIN_SAMPLE_RATE] = kLowestRate16;
    box.cards = {card};
    set.cards.boxes.push_back(box);
    if (!set.error.empty() || !vcrd_sim::Configure(set.cards).empty()) {
        std::fprintf(stderr, "cards: %s\n", set.error.c_str());
        std::abort();
    }
    done = true;
}

template <class I>
kvx::ComPtr<I> Query(kvx::CComObject<kvx::Korvanix>* object)
{
    kvx::ComPtr<I> itf;
    Check(object->QueryInterface(kvx::kIidOf<I>, itf.OutVoid()), "QueryInterface");
    return itf;
}

class ClientDriver {
public:
    explicit ClientDriver(const OLECHAR* resource)
    {
        UseCards();
        kvx::CComObject<kvx::Korvanix>* object = nullptr;
        Check(kvx::CComObject<kvx::Korvanix>::CreateInstance(&object), "creating the driver");
        object_ = object;
        driver = Query<IIviDriver>(object);
        standard = Query<IIviFgenStandardWaveform>(object);
        arbitrary = Query<IIviFgenArbitrary>(object);
        waveform = Query<IIviFgenArbitraryWaveform>(object);
        fgen = Query<IIviFgen>(object);
        resource_ = resource;
    }
    // Initialize runs the reset hook: the defaults' update of the cards.
    void Initialize()
    {
        Check(driver->Initialize(kvx::Bstr(resource_), VARIANT_FALSE, VARIANT_FALSE, kvx::Bstr(OLESTR(""))),
              "Initialize");
    }
    ~ClientDriver()
    {
        (void)driver->Close();
        driver.Reset();
        standard.Reset();
        arbitrary.Reset();
        waveform.Reset();
        fgen.Reset();
        object_.Reset();
    }
    ClientDriver(const ClientDriver&) = delete;
    ClientDriver& operator=(const ClientDriver&) = delete;

    // The size of card 0's host buffer (read inside the object, not a client's call).
    std::uint64_t BufferBytes()
    {
        kvx::IMyIoSession& session = *object_->GetMyIoSession();
        return session.GetTransferBufferSize(session.GetCardHandle(0), 0);
    }
    void Frequencies(const double (&hz)[kChannels])
    {
        for (int c = kChannels; c >= 1; --c) Check(standard->put_Frequency(Channel(c), hz[c - 1]), "put_Frequency");
    }

    kvx::ComPtr<IIviDriver> driver;
    kvx::ComPtr<IIviFgenStandardWaveform> standard;
    kvx::ComPtr<IIviFgenArbitrary> arbitrary;
    kvx::ComPtr<IIviFgenArbitraryWaveform> waveform;
    kvx::ComPtr<IIviFgen> fgen;

private:
    kvx::ComPtr<kvx::CComObject<kvx::Korvanix>> object_;
    const OLECHAR* resource_ = nullptr;
};

// The 407 MiB driver, made once: eight periods, channel 2 a square.
ClientDriver& Box407()
{
    static std::unique_ptr<ClientDriver> box = [] {
        auto driver = std::make_unique<ClientDriver>(kBox407);
        driver->Initialize();
        Check(driver->standard->put_Waveform(Channel(2), 2), "put_Waveform");
        driver->Frequencies(kBoxFrequencies);
        return driver;
    }();
    return *box;
}

// The 16 MiB driver, made once: eight shapes, amplitudes and phases at the same period, one DC.
ClientDriver& Box16()
{
    static std::unique_ptr<ClientDriver> box = [] {
        auto driver = std::make_unique<ClientDriver>(kBox16);
        driver->Initialize();
        const struct {
            LONG waveform;
            double amplitude, offset, phase;
        } settings[kChannels] = {{1, 2.0, 0, 0}, {2, 1.0, 0, 0},   {3, 1.4, 0, 300}, {4, 2.4, 0, 90},
                                 {5, 1.8, 0, 0}, {1, 0.6, 0, -45}, {6, 0, 0.25, 0},  {1, 5.0, 0, 180}};
        for (int c = 1; c <= kChannels; ++c) {
            const auto& s = settings[c - 1];
            Check(driver->standard->Configure(Channel(c), s.waveform, s.amplitude, s.offset, 1000.0, s.phase),
                  "Configure");
        }
        Check(driver->standard->put_DutyCycleHigh(Channel(2), 25.0), "put_DutyCycleHigh");
        return driver;
    }();
    return *box;
}

// ---- setters ---------------------------------------------------------------------------------------

// One setter call through the interface; `step` alternates the value.
struct Setter {
    const char* name;
    HRESULT (*call)(ClientDriver&, int step);
};

const Setter kAmplitude{
    "amplitude", [](ClientDriver& d, int step) { return d.standard->put_Amplitude(Channel(4), step % 2 ? 1.0 : 1.2); }};
const Setter kOffset{
    "offset", [](ClientDriver& d, int step) { return d.standard->put_DCOffset(Channel(4), step % 2 ? 0.1 : -0.1); }};
const Setter kPhase{
    "phase", [](ClientDriver& d, int step) { return d.standard->put_StartPhase(Channel(4), step % 2 ? 90.0 : 0.0); }};
const Setter kDutyCycle{"duty_cycle", [](ClientDriver& d, int step) {
                            return d.standard->put_DutyCycleHigh(Channel(2), step % 2 ? 30.0 : 25.0);
                        }};
const Setter kWaveform{
    "waveform", [](ClientDriver& d, int step) { return d.standard->put_Waveform(Channel(4), step % 2 ? 2 : 4); }};
// Not the highest frequency: the search is kept.
const Setter kFrequency{"frequency", [](ClientDriver& d, int step) {
                            return d.standard->put_Frequency(Channel(4), step % 2 ? 1600.0 : 1500.0);
                        }};
// Channel 1 at a highest frequency never asked before: the whole search, the same samples per period.
const Setter kHighestFrequency{"highest_frequency", [](ClientDriver& d, int step) {
                                   return d.standard->put_Frequency(Channel(1), kBoxFrequencies[0] + 1e-7 * step);
                               }};

ClientDriver& BoxOf(const std::string& size) { return size == "407 MiB" ? Box407() : Box16(); }

void SetterRow(benchmark::State& state, const Goal& goal, const std::string& size, const Setter& setter, bool running)
{
    ClientDriver& box = BoxOf(size);
    const std::uint64_t bytes = box.BufferBytes();
    WarmMemset memset(bytes);
    if (running) Check(box.fgen->InitiateGeneration(), "InitiateGeneration");
    int step = 0;
    const std::string row = std::string(running ? "Running/" : "Setter/") + setter.name + " " + size;
    Measure(
        state, goal, size, row, [&] { return memset.Once(); },
        [&] { return Timed([&] { Check(setter.call(box, ++step), setter.name); }); });
    if (running) Check(box.fgen->AbortGeneration(), "AbortGeneration");
    if (box.BufferBytes() != bytes) state.SkipWithError("the setter changed the buffer's size");
}

void Stopped407(benchmark::State& state, const Setter& setter)
{
    SetterRow(state, kSetter407, "407 MiB", setter, false);
}
void Stopped16(benchmark::State& state, const Setter& setter) { SetterRow(state, kSetter16, "16 MiB", setter, false); }
void Running(benchmark::State& state, std::string size, const Setter& setter)
{
    SetterRow(state, kRunning, size, setter, true);
}
void Highest407(benchmark::State& state) { SetterRow(state, kHighest, "407 MiB", kHighestFrequency, false); }

// put_Gain on a second driver whose every channel plays one waveform of the buffer's length, each with
// its own gain and offset (family Qv4-x8 folds the offset into the samples, so every channel but the
// first has a table of its own, as long as the buffer's column: the layout reads about as many bytes of
// tables as it writes to the buffer). gain: channel 4's gain takes turns between two values; at 16 MiB
// both of its tables stay cached, at 407 MiB the one not in use (51 MiB) is beyond what the cache keeps
// of unused tables (a twelfth of the buffer, 34 MiB), so each call converts channel 4's waveform anew;
// gain_new: a value never used before each time, converted anew.
void Gain(benchmark::State& state, std::string size, bool fresh)
{
    auto box = std::make_unique<ClientDriver>(size == "407 MiB" ? kBox407 : kBox16);
    box->Initialize();
    if (size == "407 MiB") box->Frequencies(kBoxFrequencies);
    const std::uint64_t samples = box->BufferBytes() / (2 * kChannels);
    const kvx::SafeArrayPtr values(SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(samples)));
    kvx::SafeArrayData<double> data;
    Check(values ? data.Access(values.get()) : E_OUTOFMEMORY, "SafeArrayAccessData");
    double* x = data.data();
    for (std::uint64_t i = 0; i < samples; ++i)
        x[i] = 0.9 * std::sin(double(i) * 0.001) + 0.05 * std::cos(double(i) * 0.37);
    (void)data.Unaccess();
    SAFEARRAY* array = values.get();
    LONG handle = 0;
    Check(box->waveform->Create(&array, &handle), "Create");
    for (int c = 1; c <= kChannels; ++c)
        Check(box->waveform->Configure(Channel(c), handle, 0.5 + 0.05 * c, 0.02 * (c - 1)), "Configure");
    WarmMemset memset(box->BufferBytes());
    int step = 0;
    Measure(
        state, size == "407 MiB" ? kSetter407 : kSetter16, size,
        std::string(fresh ? "Setter/gain_new " : "Setter/gain ") + size, [&] { return memset.Once(); },
        [&] {
            ++step;
            const double gain = fresh ? 0.5 + 1e-4 * step : step % 2 ? 0.8 : 0.9;
            return Timed([&] { Check(box->arbitrary->put_Gain(Channel(4), gain), "put_Gain"); });
        });
}

// ---- Configure -----------------------------------------------------------------------------------------

void Configure(benchmark::State& state)
{
    ClientDriver& d = Box407();
    int step = 0;
    auto setter = [&] {
        ++step;
        return Timed([&] { Check(d.standard->put_Amplitude(Channel(4), step % 2 ? 1.1 : 0.9), "put_Amplitude"); });
    };
    Measure(state, kConfigure, "407 MiB", "Configure 407 MiB", setter, [&] {
        const bool odd = step % 2;
        return Timed([&] {
            Check(d.standard->Configure(Channel(4), odd ? 3 : 1, odd ? 1.0 : 1.5, odd ? 0.1 : 0.0,
                                        odd ? 1600.0 : 1500.0, odd ? 45.0 : 0.0),
                  "Configure");
        });
    });
}

// ---- first updates -------------------------------------------------------------------------------------

// A new driver object per iteration (made, initialised and given channels 2 to 8 below 1 kHz untimed:
// small buffers); timed: channel 1 to 3 kHz, the update that searches the rate, allocates the 407 MiB
// buffer and makes all eight tables. Also `added_memory`: the most resident memory the update added
// (peak during it less the resident memory before), against the buffer's size.
void EveryTableNew(benchmark::State& state)
{
    std::vector<double> works, touches, freshes, warms, added;
    std::unique_ptr<WarmMemset> warm;
    for (auto _ : state) {
        double seconds = 0.0;
        std::uint64_t bytes = 0;
        std::optional<std::uint64_t> before, highest, after;
        {
            ClientDriver d(kBox407);
            d.Initialize();
            for (int c = kChannels; c >= 2; --c)
                Check(d.standard->put_Frequency(Channel(c), kBoxFrequencies[c - 1] / 3.0), "put_Frequency");
            before = StatusKiB("VmRSS:");
            const bool peak = ResetPeakMemory();
            seconds = Timed([&] { Check(d.standard->put_Frequency(Channel(1), kBoxFrequencies[0]), "put_Frequency"); });
            highest = peak ? StatusKiB("VmHWM:") : std::nullopt;
            after = StatusKiB("VmRSS:");
            bytes = d.BufferBytes();
        }
        state.SetIterationTime(seconds);
        works.push_back(seconds);
        // Host buffer plus tables: the resident memory the update added, at least the buffer.
        const std::uint64_t touched =
            std::max<std::uint64_t>(bytes, before && after && *after > *before ? (*after - *before) * 1024 : 0);
        touches.push_back(ParallelFirstTouch(touched));
        freshes.push_back(FreshMemset(bytes));
        if (!warm) warm = std::make_unique<WarmMemset>(bytes);
        warms.push_back(warm->Once());
        if (before && highest) added.push_back(double(*highest - std::min(*highest, *before)) * 1024.0 / double(bytes));
    }
    const std::string row = "FirstUpdate/every_table_new 407 MiB";
    Report(state, kFirstTouch, "every table new, 407 MiB", row, works, touches, "_first_touch");
    Report(state, kAllocating, "407 MiB", row, works, freshes, "_fresh_memset");
    state.counters["ratio_warm_memset"] = Median(works) / Median(warms);
    if (!added.empty()) {
        state.counters["added_memory"] = *std::max_element(added.begin(), added.end());
        RecordGoal(kMemory, "407 MiB", row, state.counters["added_memory"]);
    }
}

// One fresh process: Initialize on the 16 MiB card (its reset hook makes the first update), then the
// baselines of the same bytes; the figures go to `file`.
int FreshProcessChild(const std::string& file)
{
    ClientDriver d(kBox16);
    const std::optional<std::uint64_t> before = StatusKiB("VmRSS:");
    const double seconds = Timed([&] { d.Initialize(); });
    const std::optional<std::uint64_t> after = StatusKiB("VmRSS:");
    const std::uint64_t bytes = d.BufferBytes();
    const std::uint64_t touched =
        std::max<std::uint64_t>(bytes, before && after && *after > *before ? (*after - *before) * 1024 : 0);
    const double touch = ParallelFirstTouch(touched);
    WarmMemset warm(touched);
    (void)warm.Once();
    const double memset = warm.Once();
    std::ofstream out(file);
    out << seconds << ' ' << touch << ' ' << memset << ' ' << touched << '\n';
    return out ? 0 : 1;
}

std::string gProgram;
constexpr char kChildOption[] = "--kvx-fresh-process=";

void FreshProcess(benchmark::State& state)
{
    const std::string file = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                             "/korvanix_bench_fresh_" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    std::vector<double> works, touches, warms;
    double bytes = 0;
    for (auto _ : state) {
        const std::string command = "\"" + gProgram + "\" " + kChildOption + file;
        double seconds = 0, touch = 0, memset = 0;
        std::ifstream in;
        if (std::system(command.c_str()) != 0 || (in.open(file), !(in >> seconds >> touch >> memset >> bytes))) {
            state.SkipWithError("the child process failed");
            break;
        }
        state.SetIterationTime(seconds);
        works.push_back(seconds);
        touches.push_back(touch);
        warms.push_back(memset);
    }
    std::remove(file.c_str());
    if (works.empty()) return;
    state.counters["bytes_MiB"] = bytes / (1 << 20);
    Report(state, kFirstTouch, "fresh process, 16 MiB", "FirstUpdate/fresh_process 16 MiB", works, touches,
           "_first_touch");
    state.counters["ratio_warm_memset"] = Median(works) / Median(warms);
}

// ---- registration ----------------------------------------------------------------------------------------

#define KVX_ROW(...) ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(__VA_ARGS__)

BENCHMARK_CAPTURE(Stopped407, amplitude_407MiB, kAmplitude)->Name("Setter/amplitude_407MiB") KVX_ROW(12);
BENCHMARK_CAPTURE(Stopped407, offset_407MiB, kOffset)->Name("Setter/offset_407MiB") KVX_ROW(12);
BENCHMARK_CAPTURE(Stopped407, phase_407MiB, kPhase)->Name("Setter/phase_407MiB") KVX_ROW(12);
BENCHMARK_CAPTURE(Stopped407, duty_cycle_407MiB, kDutyCycle)->Name("Setter/duty_cycle_407MiB") KVX_ROW(12);
BENCHMARK_CAPTURE(Stopped407, waveform_407MiB, kWaveform)->Name("Setter/waveform_407MiB") KVX_ROW(12);
BENCHMARK_CAPTURE(Stopped407, frequency_407MiB, kFrequency)->Name("Setter/frequency_407MiB") KVX_ROW(12);
BENCHMARK(Highest407)->Name("Setter/highest_frequency_407MiB") KVX_ROW(8);
BENCHMARK_CAPTURE(Gain, gain_407MiB, "407 MiB", false)->Name("Setter/gain_407MiB") KVX_ROW(8);
BENCHMARK_CAPTURE(Running, amplitude_407MiB, "407 MiB", kAmplitude)->Name("Running/amplitude_407MiB") KVX_ROW(12);
BENCHMARK_CAPTURE(Running, phase_407MiB, "407 MiB", kPhase)->Name("Running/phase_407MiB") KVX_ROW(12);
BENCHMARK(Configure)->Name("Configure/407MiB") KVX_ROW(12);
BENCHMARK(EveryTableNew)->Name("FirstUpdate/every_table_new_407MiB") KVX_ROW(4);
BENCHMARK_CAPTURE(Stopped16, amplitude_16MiB, kAmplitude)->Name("Setter/amplitude_16MiB") KVX_ROW(100);
BENCHMARK_CAPTURE(Stopped16, offset_16MiB, kOffset)->Name("Setter/offset_16MiB") KVX_ROW(100);
BENCHMARK_CAPTURE(Stopped16, phase_16MiB, kPhase)->Name("Setter/phase_16MiB") KVX_ROW(100);
BENCHMARK_CAPTURE(Stopped16, duty_cycle_16MiB, kDutyCycle)->Name("Setter/duty_cycle_16MiB") KVX_ROW(100);
BENCHMARK_CAPTURE(Stopped16, waveform_16MiB, kWaveform)->Name("Setter/waveform_16MiB") KVX_ROW(100);
BENCHMARK_CAPTURE(Gain, gain_16MiB, "16 MiB", false)->Name("Setter/gain_16MiB") KVX_ROW(100);
BENCHMARK_CAPTURE(Gain, gain_new_16MiB, "16 MiB", true)->Name("Setter/gain_new_16MiB") KVX_ROW(100);
BENCHMARK_CAPTURE(Running, amplitude_16MiB, "16 MiB", kAmplitude)->Name("Running/amplitude_16MiB") KVX_ROW(100);
BENCHMARK(FreshProcess)->Name("FirstUpdate/fresh_process_16MiB") KVX_ROW(8);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strncmp(argv[1], kChildOption, sizeof kChildOption - 1) == 0) {
        return FreshProcessChild(argv[1] + sizeof kChildOption - 1);
    }
    gProgram = argv[0];
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kvx::bench::PrintGoals();
    return 0;
}
