#pragma once
// The console report of a benchmark program, keeping the time each benchmark stands for, so the
// program can print its ratios to the floor measured in the same run once everything ran. With
// repetitions the chosen aggregate ("median" or "min") stands for a benchmark, else its single run.
// Times are real times in the benchmark's own unit; counters are kept the same way.
#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vnt::bench {

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    explicit ratio_reporter(std::string aggregate = "median") : m_aggregate(std::move(aggregate)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == m_aggregate) {
                m_times[name] = run.GetAdjustedRealTime();
                keep_counters(name, run);
                m_aggregated.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !m_aggregated.count(name)) {
                m_times[name] = run.GetAdjustedRealTime();
                keep_counters(name, run);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

protected:
    // The time of a benchmark by its registered name: its run names may carry suffixes such as
    // "/repeats:3" or "/real_time". 0 when it did not run.
    double time_of(const std::string& name) const {
        for (const auto& [run, time] : m_times)
            if (run == name || run.rfind(name + "/", 0) == 0) return time;
        return 0;
    }

    // A counter of a benchmark by its registered name, as its time is kept; 0 when it has none.
    double counter_of(const std::string& name, const std::string& counter) const {
        for (const auto& [run, counters] : m_counters)
            if (run == name || run.rfind(name + "/", 0) == 0) {
                const auto found = counters.find(counter);
                return found == counters.end() ? 0 : found->second;
            }
        return 0;
    }

    std::map<std::string, double> m_times;

private:
    void keep_counters(const std::string& name, const Run& run) {
        auto& kept = m_counters[name];
        for (const auto& [counter, value] : run.counters) kept[counter] = value.value;
    }

    std::map<std::string, std::map<std::string, double>> m_counters;
    std::string m_aggregate;
    std::set<std::string> m_aggregated;
};

// A benchmark program's whole run: reads the benchmark flags (1 on one it does not know), runs every
// registered benchmark through `reporter` and shuts the library down.
inline int run_benchmarks(int& argc, char** argv, benchmark::BenchmarkReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace vnt::bench
