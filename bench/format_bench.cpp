// Speed of the formatted writes, each timed against a baseline measured in the same run:
//   DoubleList: Printf of 1,000,000 doubles as one "%,$Slf" list item from a SAFEARRAY into a
//     session whose transport discards the bytes (split, conversion, buffer, flushes);
//     x_snprintf = its time / a plain loop that formats the same values with snprintf("%f") and
//     commas into one buffer (goal: at most 2).
//   SplitTwoItems: splitting ":FREQ %.6e;:VOLT %d\n" into its five items with the write grammar,
//     1000 times per iteration; split_ns = nanoseconds per split (goal: under 1000), x_snprintf =
//     its time / one snprintf of the same format with two values.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.h"
#include "testing/replay_session.h"
#include "framework/error_reporter.h"
#include "io/format_grammar.h"
#include "platform/owners.h"
#include "platform/safearray.h"
#include "resources/identifiers.h"

namespace {

using kvx::bench::Clock;
using kvx::bench::Seconds;


void DoubleList(benchmark::State& state)
{
    constexpr ULONG kCount = 1000000;
    const kvx::SafeArrayPtr array(SafeArrayCreateVector(VT_R8, 0, kCount));
    SAFEARRAY* psa = array.get();
    kvx::SafeArrayData<double> data;
    if (FAILED(data.Access(psa))) {
        state.SkipWithError("no array");
        return;
    }
    double* values = data.data();
    for (ULONG i = 0; i < kCount; ++i) {
        values[i] = 10.0 * std::sin(i * 0.001) + 0.001 * (i % 97);
    }
    std::vector<char> text(kCount * 40);
    const auto baseline = [&] {
        size_t at = 0;
        for (ULONG i = 0; i < kCount; ++i) {
            if (i) {
                text[at++] = ',';
            }
            at += static_cast<size_t>(std::snprintf(text.data() + at, text.size() - at, "%f", values[i]));
        }
        benchmark::DoNotOptimize(text.data());
        return at;
    };
    (void)data.Unaccess();

    kvx::testing::OpenReplaySession replay;
    kvx::testing::ReplaySession& session = replay.session;

    kvx::bench::AgainstBaseline timing;
    size_t baselineBytes = 0;
    for (auto _ : state) {
        (void)data.Access(psa);
        values = data.data();
        const bool ok = timing.Iteration(
            state, [&] { baselineBytes = baseline(); },
            [&] {
                (void)data.Unaccess();
                session.bytes = 0;
            },
            [&] { return SUCCEEDED(session.Printf(OLESTR("%,$Slf"), psa)); }, "Printf failed");
        if (!ok) {
            break;
        }
    }
    if (session.bytes != baselineBytes + 1) {  // the write terminator
        state.SkipWithError("the list and the baseline differ in length");
    }
    state.counters["snprintf_ms"] = timing.BaselineMilliseconds(state);
    state.counters["x_snprintf"] = timing.Ratio();
    static const kvx::bench::Goal goal{"a list of 1,000,000 doubles written", 2.0, "snprintf of the same values"};
    kvx::bench::RecordGoal(goal, "", "DoubleList", timing.Ratio());
}
BENCHMARK(DoubleList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void SplitTwoItems(benchmark::State& state)
{
    const std::string format = ":FREQ %.6e;:VOLT %d\n";
    kvx::FormatItemList items;
    items.reserve(8);
    kvx::ParseWriteFormat(format, items);  // the grammar's first use
    constexpr int kRounds = 1000;
    char text[64];
    double splitSeconds = 0, snprintfSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            items.clear();
            benchmark::DoNotOptimize(kvx::ParseWriteFormat(format, items));
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            benchmark::DoNotOptimize(std::snprintf(text, sizeof text, format.c_str(), 1500.0 + i, i));
        }
        const auto t2 = Clock::now();
        splitSeconds += Seconds(t0, t1);
        snprintfSeconds += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    if (items.size() != 5) {
        state.SkipWithError("the format did not split into five items");
    }
    state.counters["split_ns"] = 1e9 * splitSeconds / double(state.iterations() * kRounds);
    state.counters["x_snprintf"] = splitSeconds / snprintfSeconds;
    static const kvx::bench::Goal goal{"nanoseconds to split a format of two items", 1000.0, "a fixed limit"};
    kvx::bench::RecordGoal(goal, "", "SplitTwoItems", state.counters["split_ns"]);
}
BENCHMARK(SplitTwoItems)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace
