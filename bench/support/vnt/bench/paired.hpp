#pragma once
// A ratio measured in pairs. Two benchmarks run one after the other (even in random turns) see
// the machine each at its own moments; on a shared virtual machine the state of a core (another
// guest on its sibling hardware thread, a neighbour's build) comes and goes within tens of
// milliseconds and moves short calls by a third, so the ratio of their medians swings from run to
// run. Here each benchmark iteration is one round: the measured work and its floor once each,
// straight after one another (the order alternating from round to round), so both sides of a round
// see the same state; the round's ratio is measured / floor, and the median over the rounds is the
// figure (counter "ratio"), with the medians of the two sides' times in microseconds ("measured_us",
// "floor_us").
//
// Each side is a callable returning the seconds its own work took (so set-up outside the timed
// part stays out); `timed` makes one from plain work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

namespace vnt::bench {

// The seconds `work` takes.
template <typename Work>
double seconds_of(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A side that times the whole of `work`.
template <typename Work>
auto timed(Work work) {
    return [work = std::move(work)] { return seconds_of(work); };
}

inline double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2) return *middle;
    return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

// One round: `measured` and `floor` straight after one another, `measured` first when
// `measured_first`; the seconds of each.
template <typename Measured, typename Floor>
std::pair<double, double> paired_round(Measured&& measured, Floor&& floor, bool measured_first) {
    double m = 0, f = 0;
    if (measured_first) {
        m = measured();
        f = floor();
    } else {
        f = floor();
        m = measured();
    }
    return {m, f};
}

// Runs rounds of `measured` and `floor` as the benchmark's iterations and sets its counters.
template <typename Measured, typename Floor>
void run_paired(benchmark::State& state, Measured&& measured, Floor&& floor) {
    std::vector<double> ratios, measured_times, floor_times;
    bool measured_first = true;
    for (auto _ : state) {
        const auto [m, f] = paired_round(measured, floor, measured_first);
        measured_first = !measured_first;
        if (f > 0) ratios.push_back(m / f);
        measured_times.push_back(m);
        floor_times.push_back(f);
    }
    state.counters["ratio"] = median_of(ratios);
    state.counters["measured_us"] = median_of(measured_times) * 1e6;
    state.counters["floor_us"] = median_of(floor_times) * 1e6;
}

} // namespace vnt::bench
