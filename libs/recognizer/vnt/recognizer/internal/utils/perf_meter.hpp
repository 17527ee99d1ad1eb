#pragma once
// A performance meter: how long a section of engine code takes (calls) and how much time passes
// between two passes through it (hits), kept as latency histograms in microseconds. While meters are
// switched on (`enable`, called once by the engine's start-up object when diagnostics are enabled),
// each meter writes both percentile tables to "<label><period>.txt" in the output folder: at the first
// stop after 5 s and after 65 s from its construction (histograms reset after each), then every
// 5 minutes (cumulative). With meters off, start and stop return at once.
//
// Use one meter per thread (a thread_local at the site) or per owning object:
//     static thread_local perf_meter meter("recognizer");
//     meter.start();
//     perf_meter::scoped_stop stop(meter);
//
// Errors: start and stop never throw; an unbalanced call records nothing (debug builds assert). Dump
// problems are silent. Threads: one thread at a time per meter; `enable` and `set_output_folder` are
// meant for start-up, before measured sections run.
#include <atomic>
#include <string>

#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/utils/hdr_histogram.hpp"

namespace vnt::utils {

class perf_meter {
public:
    explicit perf_meter(const std::string& label);
    virtual ~perf_meter();
    perf_meter(const perf_meter&) = delete;
    perf_meter& operator=(const perf_meter&) = delete;

    void start() noexcept;
    void stop() noexcept;
    // Switches this meter off for good.
    void disable() noexcept;

    static void enable() noexcept;
    // Tests only: switches every meter off again.
    static void switch_off_for_tests() noexcept;
    // UTF-8 folder of the dump files; empty: no files.
    static void set_output_folder(const std::string& folder);

    // Calls stop when the scope is left.
    class scoped_stop {
    public:
        explicit scoped_stop(perf_meter& meter) : m_meter(meter) {}
        ~scoped_stop() { m_meter.stop(); }
        scoped_stop(const scoped_stop&) = delete;
        scoped_stop& operator=(const scoped_stop&) = delete;

    private:
        perf_meter& m_meter;
    };

    // The label of a network runner's meter: the model path after its last '/' or '\\'.
    static std::string label_of_model(const std::string& model_path);

    static inline std::string m_output_folder;

    // Writes the dump file named after the period (milliseconds).
    void dump(float period_ms);

    const hdr_histogram& calls() const { return m_histogram_calls; }
    const hdr_histogram& hits() const { return m_histogram_hits; }

private:
    static bool enabled() noexcept;

    std::string m_label;
    steady_time m_last_start;
    steady_time m_last_stop;
    steady_time m_created;
    steady_time m_period_mark;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_disabled{false};
    hdr_histogram m_histogram_calls;
    hdr_histogram m_histogram_hits;
    float m_reported_period = 0.0f;
    int m_schedule_index = 0;
};

} // namespace vnt::utils
