// What the script time limit costs ordinary scripts. The limit holds in every execution tier only
// with the runtime's polling traps (checks at loop heads and calls). The runtime fixes its options
// once per process, so the floor, the same scripts without the traps, runs in a child process of
// this program (itself, given --without-polling-traps); the two take turns, round by round, so both
// see the same machine. The goal: with / without at most 1.1, on 2 and 8 cores.
//   ops/1e6        one call of a function doing 10^6 simple operations (a loop of adds and masks)
//   makeup_update  one settings update of the Makeup effect's own scripts as the page sends it
//                  (skin, blush, lips, face shape and filter calls), over a stand-in of the engine
//                  objects the scripts reach (every engine call returns at once)
// Each iteration is one outermost entry under the 250 ms limit, as a frame's call is.
//
// The closing table gives, per benchmark, the fastest and the median repetition of each side and
// their ratios. The tight loop is about two machine cycles an iteration, so it shows any extra
// instruction at its head; on a loaded machine its repetitions spread over a factor of two on both
// sides, and the fastest repetitions are the stable comparison of the code itself.
//
//   taskset -c 0,1 build/<dir>/bench/js_engine/js_limit_bench --rounds=3 --benchmark_repetitions=5
#include <JavaScriptCore/JavaScript.h>
#include <benchmark/benchmark.h>
#include <jsc/jsc.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vnt/js_engine/js_engine.hpp"
#include "vnt/js_engine/scripting/require.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace std::chrono_literals;

void ops(benchmark::State& state) {
    vnt::js::context ctx;
    ctx.eval("function work() { var s = 0; for (var i = 0; i < 1000000; ++i) s = (s + i) & 0xffff; return s; }");
    for (auto _ : state) {
        vnt::js::context::entry frame(ctx, 250ms);
        benchmark::DoNotOptimize(ctx.call("work", {}).as_int());
    }
}

// Every engine object the Makeup scripts reach, as one object that answers any property and call.
constexpr const char* engine_stand_in = R"(
var anything = new Proxy(function () {}, {
    get: function (target, name) { return name === Symbol.toPrimitive || name === 'then' ? undefined : anything; },
    apply: function () { return anything; }
});
var vnt = { scene: anything, log: function () {} };
)";

constexpr const char* settings_update = R"(
Skin.softening(0.3); Skin.color('#f0c0a0 0.4');
Makeup.blushes('#e08080 0.5');
Lips.glossy('#c03040 0.7');
FaceMorph.face({narrowing: 0.2, v_shape: 0.1}); FaceMorph.eyes({enlargement: 0.3});
Filter.strength(0.5);
)";

void makeup_update(benchmark::State& state) {
    vnt::resource_manager resources;
    resources.add_url_scheme_handler("file");
    resources.add_base_url("file:///");
    vnt::js::context ctx;
    vnt::register_js_require(ctx);
    ctx.set_module_root(VNT_BENCH_MAKEUP_EFFECT);
    ctx.eval(engine_stand_in);
    ctx.eval("require('./main.js'); 1");
    if (ctx.eval("typeof Makeup.blushes").as_string() != "function") {
        state.SkipWithError("the Makeup scripts did not load");
        return;
    }
    for (auto _ : state) {
        vnt::js::context::entry frame(ctx, 250ms);
        ctx.eval(settings_update);
    }
}

BENCHMARK(ops)->Name("ops/1e6")->Unit(benchmark::kMillisecond);
BENCHMARK(makeup_update)->Unit(benchmark::kMicrosecond);

// Keeps every repetition's real time per benchmark; in the child it also prints them for the parent.
class collecting_reporter : public benchmark::ConsoleReporter {
public:
    explicit collecting_reporter(bool forward) : m_forward(forward) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find("/repeats:"));
            times[name].push_back(run.GetAdjustedRealTime());
            if (m_forward) std::printf("repetition %s %.9g\n", name.c_str(), run.GetAdjustedRealTime());
        }
        if (!m_forward) ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> times;

private:
    bool m_forward;
};

// Runs this program without the polling traps and adds its repetitions to `times`; false when the
// child could not run or could not turn the traps off.
bool run_floor(const std::vector<std::string>& args, std::map<std::string, std::vector<double>>& times) {
    int out[2];
    if (::pipe(out) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv;
        static std::string self = "js_limit_bench", without = "--without-polling-traps";
        argv.push_back(self.data());
        argv.push_back(without.data());
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    FILE* in = ::fdopen(out[0], "r");
    bool off = false;
    char line[512];
    while (in && std::fgets(line, sizeof line, in)) {
        char name[256];
        double t = 0;
        if (std::strcmp(line, "polling traps: off\n") == 0) off = true;
        if (std::sscanf(line, "repetition %255s %lf", name, &t) == 2) times[name].push_back(t);
    }
    if (in) std::fclose(in);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return off && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double fastest(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    bool without = false;
    int rounds = 3;
    std::vector<std::string> forwarded; // the benchmark library's flags, for the child
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--without-polling-traps") == 0) {
            without = true;
        } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else {
            forwarded.emplace_back(argv[i]);
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    gboolean polling = FALSE;
    // Read once here, the runtime's options are fixed before the engine sets its own.
    if (without) jsc_options_get_boolean("usePollingTraps", &polling);
    const bool on = vnt::js::prepare_runtime();
    std::printf("polling traps: %s\n", on ? "on" : "off");
    std::fflush(stdout);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (without) {
        collecting_reporter reporter(true);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        return 0;
    }
    collecting_reporter with(false);
    std::map<std::string, std::vector<double>> floor;
    bool floor_ok = on;
    for (int round = 0; round < rounds && floor_ok; ++round) {
        floor_ok = run_floor(forwarded, floor);
        benchmark::RunSpecifiedBenchmarks(&with);
    }
    benchmark::Shutdown();
    if (!floor_ok) {
        std::printf("The floor without polling traps did not run (or the traps were %s here): no ratio\n",
                    on ? "on" : "off");
        return 1;
    }
    std::printf("\n%-16s %12s %12s %12s %12s %10s %10s\n", "with / without", "fastest", "fastest", "median", "median",
                "ratio", "ratio");
    std::printf("%-16s %12s %12s %12s %12s %10s %10s\n", "", "with", "without", "with", "without", "fastest", "median");
    for (const auto& [name, times] : with.times) {
        const auto it = floor.find(name);
        if (it == floor.end() || times.empty() || it->second.empty()) continue;
        const double fw = fastest(times), fo = fastest(it->second), mw = median(times), mo = median(it->second);
        std::printf("%-16s %12.4g %12.4g %12.4g %12.4g %10.2f %10.2f   (goal: at most 1.1; %zu / %zu repetitions)\n",
                    name.c_str(), fw, fo, mw, mo, fw / fo, mw / mo, times.size(), it->second.size());
    }
    return 0;
}
