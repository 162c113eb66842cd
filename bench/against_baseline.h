// The timing that the benchmarks share: a clock and spans in seconds; the
// iteration of the formatted-I/O benchmarks, which runs the baseline, then an
// untimed preparation, then the operation under test (the operation's time is
// the iteration time, and both sums give the ratio); and the goals, which
// every benchmark records and main() prints at the end of the run, each with
// its limit.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// ---- goals ------------------------------------------------------------------------------------------

// One goal: a figure that must stay at or below `limit`, measured against `against`.
struct Goal {
    const char* name;
    double limit;
    const char* against;
};

// The figures of each goal's rows in this run, by the goal and a column (a size, or "").
struct GoalFigures {
    struct Figure {
        double figure = 0.0;  // the row's median figure
        double best = 0.0;    // the figure of its fastest iterations (0: not measured)
    };
    std::vector<std::pair<const Goal*, std::string>> order;
    // By goal and column: each row's last figure (a row that runs again to settle its iteration count
    // reports each time; the last run is the one shown).
    std::map<std::pair<const Goal*, std::string>, std::map<std::string, Figure>> rows;
};

inline GoalFigures& Figures()
{
    static GoalFigures figures;
    return figures;
}

// Records a row's figure for a goal; best: the figure of the fastest iterations, 0 when not measured.
inline void RecordGoal(const Goal& goal, const std::string& column, const std::string& row, double figure,
                       double best = 0.0)
{
    GoalFigures& all = Figures();
    const auto key = std::make_pair(&goal, column);
    auto [it, added] = all.rows.try_emplace(key);
    if (added) all.order.push_back(key);
    it->second[row] = {figure, best};
}

// Prints every goal recorded in this run with its worst figure and its limit.
inline void PrintGoals()
{
    const GoalFigures& all = Figures();
    if (all.order.empty()) return;
    std::printf(
        "\nGoals: the worst figure of this run's rows (median iterations; the worst of their fastest iterations in "
        "brackets)\n");
    std::printf("  %-62s %8s %16s   %-36s %s\n", "goal", "limit", "figure", "worst row", "against");
    for (const auto& key : all.order) {
        // The worst row of the goal and column.
        std::string row;
        GoalFigures::Figure f;
        double worstBest = 0.0;
        for (const auto& [name, figure] : all.rows.at(key)) {
            if (row.empty() || figure.figure > f.figure) {
                row = name;
                f = figure;
            }
            worstBest = std::max(worstBest, figure.best);
        }
        const Goal& g = *key.first;
        const std::string name = key.second.empty() ? g.name : std::string(g.name) + " (" + key.second + ")";
        char figure[48];
        if (worstBest > 0.0) {
            std::snprintf(figure, sizeof figure, "%.2f%s (%.2f%s)", f.figure, f.figure <= g.limit ? "" : "!", worstBest,
                          worstBest <= g.limit ? "" : "!");
        } else {
            std::snprintf(figure, sizeof figure, "%.2f%s", f.figure, f.figure <= g.limit ? "" : "!");
        }
        std::printf("  %-62s %8.2f %16s   %-36s %s\n", name.c_str(), g.limit, figure, row.c_str(), g.against);
    }
    std::printf("  (! marks a figure above its limit)\n");
}

}  // namespace kvx::bench
