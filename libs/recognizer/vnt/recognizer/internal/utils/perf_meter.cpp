/*
 * Times a code section between start and stop and writes the collected histograms to text files
 * now and then. There is no timer: stop itself checks whether a dump is due, so a meter that is no
 * longer used writes nothing more. The on switch and the output folder are shared by all meters,
 * while the timestamps, histograms and dump schedule belong to each one.
 */
#include "vnt/recognizer/internal/utils/perf_meter.hpp"

#include <array>
#include <cassert>
#include <chrono>
#include <cstdio>

#include "vnt/utils/path.hpp"

namespace vnt::utils {

namespace {

// Relaxed access suffices for a lone flag, but it orders no other data: seeing it set does not
// guarantee seeing the output folder.
std::atomic<bool> g_enabled{false};

// Milliseconds after construction of the two scheduled dumps, then the period of the later ones.
constexpr std::array<float, 2> schedule_thresholds_ms{5000.0f, 65000.0f};
constexpr float dump_period_ms = 300000.0f;

constexpr int64_t lowest_us = 1;
constexpr int64_t highest_us = 3600000000LL; // one hour
constexpr int significant_figures = 3;

int64_t whole_microseconds(steady_time::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

float whole_milliseconds(steady_time::duration d) {
    return static_cast<float>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

} // namespace

// The last stop begins at construction, so the first recorded hit is the time from construction to
// the first start.
perf_meter::perf_meter(const std::string& label)
    : m_label(label), m_last_start(steady_now()), m_last_stop(steady_now()), m_created(steady_now()),
      m_period_mark(steady_now()), m_histogram_calls(lowest_us, highest_us, significant_figures),
      m_histogram_hits(lowest_us, highest_us, significant_figures) {}

perf_meter::~perf_meter() = default;

bool perf_meter::enabled() noexcept { return g_enabled.load(std::memory_order_relaxed); }

void perf_meter::enable() noexcept { g_enabled.store(true, std::memory_order_relaxed); }

void perf_meter::switch_off_for_tests() noexcept { g_enabled.store(false, std::memory_order_relaxed); }

void perf_meter::set_output_folder(const std::string& folder) { m_output_folder = folder; }

// Dropping the directories matters because the label becomes part of a file name. "models/a.bin"
// gives "a.bin"; a path without separators is returned whole.
std::string perf_meter::label_of_model(const std::string& model_path) {
    const auto slash = model_path.find_last_of("/\\");
    return slash == std::string::npos ? model_path : model_path.substr(slash + 1);
}

void perf_meter::disable() noexcept {
    m_started = false;
    m_disabled = true;
    m_histogram_calls.reset();
    m_histogram_hits.reset();
    m_schedule_index = 0;
    m_reported_period = 0.0f;
}

void perf_meter::start() noexcept {
    if (m_disabled || !enabled()) return;
    assert(!m_started && "!m_started");
    if (m_started) return;
    m_started = true;
    m_last_start = steady_now();
    // A hit is the gap from the previous stop to this start, so the measured section itself is not
    // included.
    m_histogram_hits.record_value(whole_microseconds(m_last_start - m_last_stop));
}

void perf_meter::stop() noexcept {
    if (m_disabled || !enabled()) return;
    assert(m_started && "m_started");
    if (!m_started) return;
    m_started = false;
    m_last_stop = steady_now();
    m_histogram_calls.record_value(whole_microseconds(m_last_stop - m_last_start));

    const float elapsed = whole_milliseconds(m_last_stop - m_created);
    // An index of -1 means both scheduled dumps are done; it must be tested before it is used as
    // an array index.
    if (m_schedule_index >= 0 && elapsed > schedule_thresholds_ms[static_cast<std::size_t>(m_schedule_index)]) {
        // The period since the previous dump: stops at 5001 and 65003 ms report 5001 and then
        // 60002.
        m_reported_period = elapsed - m_reported_period;
        dump(m_reported_period);
        m_histogram_hits.reset();
        m_histogram_calls.reset();
        // Skips every threshold already passed, so a first stop at 70000 ms makes one dump, not
        // two. The break is needed because -1 must not reach the loop condition.
        while (elapsed > schedule_thresholds_ms[static_cast<std::size_t>(m_schedule_index)]) {
            if (++m_schedule_index == static_cast<int>(schedule_thresholds_ms.size())) {
                m_reported_period = 0.0f;
                m_schedule_index = -1;
                m_period_mark = m_last_stop;
                break;
            }
        }
    }

    const float since_mark = whole_milliseconds(m_last_stop - m_period_mark);
    // In this phase the histograms are not reset, so the period is summed to match: dumps at
    // 300000 ms intervals are named 300000, then 600000.
    if (m_schedule_index == -1 && since_mark >= dump_period_ms) {
        m_reported_period += since_mark;
        dump(m_reported_period);
        m_period_mark = m_last_stop;
    }
}

void perf_meter::dump(float period_ms) {
    if (m_output_folder.empty()) return;
    // Called from stop, which is noexcept, so an escaping exception would end the program.
    try {
        auto path = utf8_to_path(m_output_folder);
        path /= utf8_to_path(m_label + std::to_string(static_cast<int>(period_ms)) + ".txt");
        std::FILE* file = std::fopen(path_to_utf8(path).c_str(), "w");
        if (!file) return;
        std::fputs("\t[m_histogram_calls]\n", file);
        m_histogram_calls.percentiles_print(file, 5, 1.0);
        std::fputs("\n\n\t[m_histogram_hits]\n", file);
        m_histogram_hits.percentiles_print(file, 5, 1.0);
        std::fclose(file);
    } catch (...) {
        // A dump that cannot be written is skipped.
    }
}

} // namespace vnt::utils
