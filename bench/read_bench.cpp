// Speed of the formatted reads, timed against a baseline measured in the same run:
//   DoubleListRead: Scanf of a reply of 1,000,000 comma-separated doubles with one "%,#lf" list
//     item into an array, from a session whose transport hands the reply out in pieces of the
//     read buffer's size (token reads, conversion, buffer refills); x_from_chars = its time / a
//     loop of std::from_chars over the same bytes that skips the commas (goal: at most 3).
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "testing/replay_session.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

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

    double oursSeconds = 0, baselineSeconds = 0;
    size_t baselineCount = 0;
    LONG count = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        baselineCount = baseline();
        const auto t1 = Clock::now();
        session.chunks.assign(1, {reply, S_OK});
        count = kCount;
        const auto t2 = Clock::now();
        if (FAILED(session.Scanf(OLESTR("%,#lf"), &count, values.data()))) {
            state.SkipWithError("Scanf failed");
            break;
        }
        const auto t3 = Clock::now();
        baselineSeconds += Seconds(t0, t1);
        const double ours = Seconds(t2, t3);
        oursSeconds += ours;
        state.SetIterationTime(ours);
    }
    if (static_cast<size_t>(count) != baselineCount || values != expected) {
        state.SkipWithError("the list and the baseline read different values");
    }
    state.counters["from_chars_ms"] = 1e3 * baselineSeconds / double(state.iterations());
    state.counters["x_from_chars"] = oursSeconds / baselineSeconds;
}
BENCHMARK(DoubleListRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
