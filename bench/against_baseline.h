// The timing that the benchmarks share: a clock and spans in seconds, and the
// iteration of the formatted-I/O benchmarks, which runs the baseline, then an
// untimed preparation, then the operation under test; the operation's time is
// the iteration time, and both sums give the ratio.
#pragma once

#include <chrono>

#include <benchmark/benchmark.h>

namespace kvx::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

struct AgainstBaseline {
    double oursSeconds = 0;
    double baselineSeconds = 0;

    // False (the state told) when the operation failed.
    template <class Baseline, class Prepare, class Ours>
    bool Iteration(benchmark::State& state, Baseline baseline, Prepare prepare, Ours ours, const char* failure)
    {
        const auto t0 = Clock::now();
        baseline();
        const auto t1 = Clock::now();
        prepare();
        const auto t2 = Clock::now();
        const bool ok = ours();
        const auto t3 = Clock::now();
        if (!ok) {
            state.SkipWithError(failure);
            return false;
        }
        baselineSeconds += Seconds(t0, t1);
        const double seconds = Seconds(t2, t3);
        oursSeconds += seconds;
        state.SetIterationTime(seconds);
        return true;
    }

    double Ratio() const { return oursSeconds / baselineSeconds; }
    double BaselineMilliseconds(const benchmark::State& state) const
    {
        return 1e3 * baselineSeconds / double(state.iterations());
    }
};

}  // namespace kvx::bench
