// The interpreter on the public network models, per inference after warm-up, at 1, 2, 4 and
// `nproc` threads (the cores the process may use):
//   invoke/<model>/threads:<n>   copy the input in, invoke, copy every output out; its counter
//                                floor_us is the time the same iterations spent inside the
//                                network's kernels: xnn_invoke_runtime and the interpreter's
//                                own convolutions between XNNPACK's runtimes (the program links
//                                with --wrap of those calls to time them, vnt/bench/kernel_clock.hpp)
//   create/<model>               interpreter creation and allocate_tensors (XNNPACK runtimes) at
//                                one thread
// The models are read from $VNT_MODEL_DIR, else from ${XDG_CACHE_HOME:-$HOME/.cache}/glimmerly/models
// (scripts/fetch-models fills it); a model that is missing is skipped with a message.
// The derived "flow/" networks (tools/derive_models, made by scripts/fetch-models) run beside the
// public model each extends. The report closes with: invoke over floor (goal at most 1.10), each
// derived network over its public model at the same thread count (goal at most 1.05), the one-thread times against
// 1.2 × the reference figures (0.85, 1.0 and 2.1 ms, measured on an 8-core AVX-512 server VM; 1.10 × the
// network's kernels at one thread in the same run where those leave more),
// the best multi-thread time against one thread, and the detector's creation time (goal at most
// 20 ms), with the machine's CPU and load.
//
//   build/<dir>/bench/tflite/tflite_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <sched.h>

#include "vnt/bench/ratio_reporter.hpp"
#include "vnt/bench/model_dir.hpp"
#include "vnt/bench/kernel_clock.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vnt/tflite/interpreter.hpp"

namespace {

using namespace vnt;

struct model_file {
    const char* name;                   // file stem (under the model folder), used in benchmark names
    double reference_ms;                // one-thread time to match; 0 for none
    const char* derived_from = nullptr; // for a derived "flow/" network: the public model it extends
};

const model_file model_files[] = {
    {"face_detection_short_range", 0.85},
    {"face_detection_full_range", 0},
    {"face_landmark", 1.0},
    {"selfie_segmentation", 2.1},
    {"flow/face_detector_online", 0, "face_detection_short_range"},
    {"flow/face_detector_offline", 0, "face_detection_full_range"},
    {"flow/frx_prior", 0, "face_landmark"},
    {"flow/landmarks_contour_prior", 0, "face_landmark"},
};

struct loaded_model {
    std::vector<char> bytes;
    std::unique_ptr<tfl::model> model;
};

std::map<std::string, loaded_model>& models() {
    static std::map<std::string, loaded_model> all;
    return all;
}

// An interpreter ready to run, with its input filled from a fixed pattern and room for the outputs.
struct session {
    std::unique_ptr<tfl::interpreter> interp;
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
};

bool open_session(benchmark::State& state, const loaded_model& m, int threads, session& s) {
    tfl::interpreter_options options;
    options.set_num_threads(threads);
    std::string reason;
    s.interp = tfl::interpreter::create(*m.model, options, &reason);
    if (!s.interp || s.interp->allocate_tensors() != tfl::status::ok) {
        state.SkipWithError(("interpreter: " + reason).c_str());
        return false;
    }
    for (std::size_t i = 0; i < s.interp->input_count(); ++i) {
        std::vector<float> values(s.interp->input_tensor(i)->byte_size() / sizeof(float));
        for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>((k * 37) % 255) / 255.0f;
        s.inputs.push_back(std::move(values));
    }
    for (std::size_t i = 0; i < s.interp->output_count(); ++i)
        s.outputs.emplace_back(s.interp->output_tensor(i)->byte_size() / sizeof(float));
    return true;
}

bool run_once(session& s) {
    for (std::size_t i = 0; i < s.inputs.size(); ++i)
        if (s.interp->input_tensor(i)->copy_from_buffer(s.inputs[i].data(), s.inputs[i].size() * sizeof(float)) !=
            tfl::status::ok)
            return false;
    if (s.interp->invoke() != tfl::status::ok) return false;
    for (std::size_t i = 0; i < s.outputs.size(); ++i)
        if (s.interp->output_tensor(i)->copy_to_buffer(s.outputs[i].data(), s.outputs[i].size() * sizeof(float)) !=
            tfl::status::ok)
            return false;
    return true;
}

void invoke(benchmark::State& state, const loaded_model* m, int threads) {
    session s;
    if (!open_session(state, *m, threads, s)) return;
    for (int i = 0; i < 10; ++i) run_once(s);
    vnt::bench::xnn_time = {};
    if (!run_once(s)) {
        state.SkipWithError("invoke failed");
        return;
    }
    if (vnt::bench::xnn_time == std::chrono::steady_clock::duration{}) {
        state.SkipWithError("no time inside the network's kernels: the --wrap link options did not take");
        return;
    }
    std::chrono::steady_clock::duration inside{};
    for (auto _ : state) {
        vnt::bench::xnn_time = {};
        const auto start = std::chrono::steady_clock::now();
        const bool ok = run_once(s);
        const auto whole = std::chrono::steady_clock::now() - start;
        if (!ok) {
            state.SkipWithError("invoke failed");
            return;
        }
        inside += vnt::bench::xnn_time;
        state.SetIterationTime(std::chrono::duration<double>(whole).count());
    }
    // The floor of the same iterations, in the benchmark's unit.
    state.counters["floor_us"] = benchmark::Counter(std::chrono::duration<double, std::micro>(inside).count(),
                                                    benchmark::Counter::kAvgIterations);
    state.counters["xnnpack_ops"] = static_cast<double>(s.interp->backend_op_count());
}

void create(benchmark::State& state, const loaded_model* m) {
    tfl::interpreter_options options;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto interp = tfl::interpreter::create(*m->model, options);
        const bool ok = interp && interp->allocate_tensors() == tfl::status::ok;
        const auto took = std::chrono::steady_clock::now() - start;
        if (!ok) {
            state.SkipWithError("interpreter creation failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        interp.reset();
    }
}

// The cores this process may run on (its CPU affinity; the machine's count without one).
int usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::vector<int> thread_counts() {
    std::set<int> counts{1, 2, 4};
    counts.insert(usable_cores());
    return {counts.begin(), counts.end()};
}

std::string invoke_name(const std::string& kind, const std::string& model, int threads) {
    return kind + "/" + model + "/threads:" + std::to_string(threads);
}

std::string first_line_with(const char* path, const char* key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "?";
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// After the usual report: the ratios and the absolute goals.
class tflite_reporter : public vnt::bench::ratio_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nMachine: %s, %u hardware threads (%d usable), load average %s (at start %s)\n",
                    first_line_with("/proc/cpuinfo", "model name").c_str(), std::thread::hardware_concurrency(),
                    usable_cores(), load_average().c_str(), m_start_load.c_str());
        const auto threads = thread_counts();
        std::printf(
            "\nInvoke over the time inside the network's kernels, XNNPACK's and our own (goal at most 1.10):\n");
        for (const auto& f : model_files)
            for (int n : threads) {
                const auto whole = time_of(invoke_name("invoke", f.name, n));
                const auto floor = floor_of(invoke_name("invoke", f.name, n));
                if (whole <= 0 || floor <= 0) continue;
                const double ratio = whole / floor;
                std::printf("  %-28s %2d threads %6.3f  (%s)\n", f.name, n, ratio, ratio <= 1.10 ? "met" : "missed");
            }
        std::printf("\nDerived network over its public model, same threads (goal at most 1.05):\n");
        for (const auto& f : model_files)
            for (int n : threads) {
                if (!f.derived_from) continue;
                const auto derived = time_of(invoke_name("invoke", f.name, n));
                const auto base = time_of(invoke_name("invoke", f.derived_from, n));
                if (derived <= 0 || base <= 0) continue;
                const double ratio = derived / base;
                std::printf("  %-28s %2d threads %6.3f  (%s)\n", f.name, n, ratio, ratio <= 1.05 ? "met" : "missed");
            }
        // The reference figures come from a faster machine: where the network's kernels alone, at one
        // thread in this run, take more than the reference leaves, the goal is the invoke's own 1.10
        // over them (on 2 cores of a 15-core AMD EPYC machine the kernels take 1.8-2.2 times the
        // references).
        std::printf("\nOne thread against 1.2 x the reference figure, or 1.10 x its kernels' time in this run where "
                    "that is more:\n");
        for (const auto& f : model_files) {
            const auto one = time_of(invoke_name("invoke", f.name, 1));
            if (one <= 0 || f.reference_ms <= 0) continue;
            const double ms = one / 1000.0, kernels = floor_of(invoke_name("invoke", f.name, 1)) / 1000.0;
            const double goal = std::max(1.2 * f.reference_ms, 1.10 * kernels);
            std::printf("  %-28s %7.3f ms, reference %.2f ms, ratio %.2f, its kernels %.3f ms  (at most %.3f ms%s: "
                        "%s)\n",
                        f.name, ms, f.reference_ms, ms / f.reference_ms, kernels, goal,
                        goal > 1.2 * f.reference_ms ? ", 1.10 x its kernels, which leave no 1.2 x the reference" : "",
                        ms <= goal ? "met" : "missed");
        }
        std::printf("\nBest multi-thread time against one thread (goal: not slower):\n");
        for (const auto& f : model_files) {
            const auto one = time_of(invoke_name("invoke", f.name, 1));
            double best = 0;
            int best_threads = 0;
            for (int n : threads) {
                const auto t = time_of(invoke_name("invoke", f.name, n));
                if (n > 1 && t > 0 && (best == 0 || t < best)) {
                    best = t;
                    best_threads = n;
                }
            }
            if (one <= 0 || best <= 0) continue;
            std::printf("  %-28s %7.3f ms at %d threads, %7.3f ms at 1  (%s)\n", f.name, best / 1000.0, best_threads,
                        one / 1000.0, best <= one ? "met" : "missed");
        }
        std::printf("\nInterpreter creation and allocation at one thread:\n");
        for (const auto& f : model_files) {
            const auto t = time_of(std::string("create/") + f.name);
            if (t <= 0) continue;
            const bool detector = std::string(f.name) == "face_detection_short_range";
            std::printf("  %-28s %7.3f ms%s\n", f.name, t / 1000.0,
                        detector ? (t / 1000.0 <= 20.0 ? "  (at most 20 ms: met)" : "  (at most 20 ms: missed)") : "");
        }
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const auto counter = run.counters.find("floor_us");
            if (counter == run.counters.end()) continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_floors[name] = counter->second.value;
                m_floor_aggregated.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !m_floor_aggregated.count(name)) {
                m_floors[name] = counter->second.value;
            }
        }
        ratio_reporter::ReportRuns(runs);
    }

    std::string m_start_load = load_average();

private:
    // Microseconds (every benchmark here reports in microseconds); 0 when it did not run.
    double time_of(const std::string& name) {
        // Manual-time benchmarks carry "/manual_time" in their run names.
        for (const auto& candidate : {name + "/manual_time", name})
            if (auto it = m_times.find(candidate); it != m_times.end()) return it->second;
        return 0;
    }
    double floor_of(const std::string& name) {
        for (const auto& candidate : {name + "/manual_time", name})
            if (auto it = m_floors.find(candidate); it != m_floors.end()) return it->second;
        return 0;
    }

    std::map<std::string, double> m_floors; // time inside the network's kernels per run, microseconds
    std::set<std::string> m_floor_aggregated;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const std::string dir = vnt::bench::model_dir();
    for (const auto& f : model_files) {
        const std::string path = dir + "/" + f.name + ".tflite";
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::printf("%s: not found, skipped (run scripts/fetch-models or set VNT_MODEL_DIR)\n", path.c_str());
            continue;
        }
        loaded_model m;
        m.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::string reason;
        m.model = tfl::model::create(m.bytes.data(), m.bytes.size(), &reason);
        if (!m.model) {
            std::printf("%s: rejected, skipped: %s\n", path.c_str(), reason.c_str());
            continue;
        }
        models().emplace(f.name, std::move(m));
    }
    if (models().empty()) {
        std::printf("No model found in '%s': nothing to measure.\n", dir.c_str());
        return 0;
    }

    for (const auto& f : model_files) {
        const auto it = models().find(f.name);
        if (it == models().end()) continue;
        const loaded_model* m = &it->second;
        for (int n : thread_counts()) {
            benchmark::RegisterBenchmark(invoke_name("invoke", f.name, n).c_str(), invoke, m, n)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark((std::string("create/") + f.name).c_str(), create, m)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }

    tflite_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
