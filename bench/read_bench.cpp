// Speed of the formatted reads, timed against a baseline measured in the same run:
//   DoubleListRead: Scanf of a reply of 1,000,000 comma-separated doubles with one "%,#lf" list
//     item into an array, from a session whose transport hands the reply out in pieces of the
//     read buffer's size (token reads, conversion, buffer refills); x_from_chars = its time / a
//     loop of std::from_chars over the same bytes that skips the commas (goal: at most 3).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.h"
#include "testing/replay_session.h"

namespace {

void DoubleListRead(benchmark::State& state)
{
    constexpr LONG kCount = 1000000;
    std::string reply;
    reply.reserve(static_cast<size_t>(kCount) * 12);
    char number[32];
    for (LONG i = 0; i < kCount; ++i) {
        const int n = std::snprintf(number, sizeof number, "%.6f", 10.0 * std::sin(i * 0.001) + 0.001 * (i % 97));
        if (i) {
            reply += ',';
        }
        reply.append(number, static_cast<size_t>(n));
    }
    reply += '\n';
    std::vector<double> expected(kCount);
    std::vector<double> values(kCount);
    const auto baseline = [&] {
        const char* p = reply.data();
        const char* end = reply.data() + reply.size();
        size_t n = 0;
        while (p < end && n < expected.size()) {
            const auto result = std::from_chars(p, end, expected[n]);
            if (result.ec != std::errc()) {
                break;
            }
            ++n;
            p = result.ptr + 1;  // the comma
        }
        benchmark::DoNotOptimize(expected.data());
        return n;
    };

    kvx::testing::OpenReplaySession replay;
    kvx::testing::ReplaySession& session = replay.session;

    kvx::bench::AgainstBaseline timing;
    size_t baselineCount = 0;
    LONG count = 0;
    for (auto _ : state) {
        const bool ok = timing.Iteration(
            state, [&] { baselineCount = baseline(); },
            [&] {
                session.chunks.assign(1, {reply, S_OK});
                count = kCount;
            },
            [&] { return SUCCEEDED(session.Scanf(OLESTR("%,#lf"), &count, values.data())); }, "Scanf failed");
        if (!ok) {
            break;
        }
    }
    if (static_cast<size_t>(count) != baselineCount || values != expected) {
        state.SkipWithError("the list and the baseline read different values");
    }
    state.counters["from_chars_ms"] = timing.BaselineMilliseconds(state);
    state.counters["x_from_chars"] = timing.Ratio();
    static const kvx::bench::Goal goal{"a list of 1,000,000 doubles read", 3.0, "std::from_chars of the same bytes"};
    kvx::bench::RecordGoal(goal, "", "DoubleListRead", timing.Ratio());
}
BENCHMARK(DoubleListRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
