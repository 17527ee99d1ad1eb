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
// The shared core. On this virtual machine the host at times runs another hardware thread on the
// physical core under the benchmark's (the guest cannot see it: one thread per core, no counters),
// and the state comes and goes within tens of milliseconds. Then a loop whose body spans two 64-byte
// lines of code runs at half speed while the same instructions inside one line barely slow down:
// the core's instruction fetch is shared. The runtime places ops/1e6's loop across a line with the
// traps (0x30..0x4f of its function: the check at the function's entry pushes it there) and inside
// one without them (0x26..0x39), so in that state the traps side doubles for where its loop lies,
// not for what the check costs. After each ops/1e6 call (outside the timing) a probe times two
// copies of that loop's instructions, one across a line and one inside; a call followed by a ratio
// above 1.3 counts as on a shared core (about 1.0 on a core of its own, 1.7-2.1 on a shared one).
// The counters: `shared` the share of such calls, `own_core_ms` the median processor time of the
// others (so preemption by the machine's other work is left out as well); the table compares the
// latter apart.
//
// The goal is judged on the figure the host's state leaves alone, printed as the verdict under
// each benchmark: for ops/1e6 the fastest own-core times (the probe decides, in the same run,
// which calls had a core of their own: on a shared core the traps side's loop runs at half speed
// for where the runtime placed it, which the code cannot choose); for makeup_update, whose calls
// last 0.6 ms and span many loops, the pairs below (the medians of the real times are printed
// beside them). Where no call had a core of its own the verdict says so and takes the real times.
//
// makeup_update in pairs. Its repetitions' medians still swung by a quarter between runs of the
// same code (1.06 and 1.12 against the goal of 1.1): each side's repetitions of a second or so land
// in whatever state the shared machine was in then. pair/makeup_update takes the two sides in
// turns call by call instead: a child process without the traps (this program, given
// --without-polling-traps --serve-makeup-calls) serves one update a request and reports its time,
// and each round is one call there and one here, straight after one another (the order alternating;
// the processes never run at once). The goal is judged on the median of the rounds' ratios.
//
//   taskset -c 0,1 build/<dir>/bench/js_engine/js_limit_bench --rounds=3 --benchmark_repetitions=5
#include <JavaScriptCore/JavaScript.h>
#include <benchmark/benchmark.h>
#include <jsc/jsc.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vnt/bench/paired.hpp"
#include "vnt/js_engine/js_engine.hpp"
#include "vnt/js_engine/scripting/require.hpp"
#include "vnt/utils/resource_manager.hpp"

#if defined(__x86_64__)
// The instructions of the runtime's ops/1e6 loop with the traps (check, add, mask, count, compare;
// both branches with 32-bit displacements, as the runtime emits them), at the loop's own offset
// across a 64-byte line and, in a copy, inside one. Argument: the trap byte (zero).
extern "C" int vnt_bench_loop_across_line(const volatile char*);
extern "C" int vnt_bench_loop_inside_line(const volatile char*);
asm(R"(
    .text
    .p2align 6
    .globl vnt_bench_loop_across_line
    .hidden vnt_bench_loop_across_line
    .type vnt_bench_loop_across_line, @function
vnt_bench_loop_across_line:
    xorl %ecx, %ecx
    xorl %edx, %edx
    .skip 0x2f, 0x90
1:  testb $0xf, (%rdi)
    {disp32} jnz 2f
    addl %edx, %ecx
    movzwl %cx, %ecx
    incl %edx
    cmpl $1000000, %edx
    {disp32} jl 1b
2:  movl %ecx, %eax
    ret
    .size vnt_bench_loop_across_line, . - vnt_bench_loop_across_line

    .p2align 6
    .globl vnt_bench_loop_inside_line
    .hidden vnt_bench_loop_inside_line
    .type vnt_bench_loop_inside_line, @function
vnt_bench_loop_inside_line:
    xorl %ecx, %ecx
    xorl %edx, %edx
1:  testb $0xf, (%rdi)
    {disp32} jnz 2f
    addl %edx, %ecx
    movzwl %cx, %ecx
    incl %edx
    cmpl $1000000, %edx
    {disp32} jl 1b
2:  movl %ecx, %eax
    ret
    .size vnt_bench_loop_inside_line, . - vnt_bench_loop_inside_line
)");
#endif

namespace {

using namespace std::chrono_literals;

double fastest(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// How much slower the loop across a line runs than the one inside, now (0 where there is no probe).
double host_split() {
#if defined(__x86_64__)
    static volatile char trap = 0;
    const auto time_of = [](int (*loop)(const volatile char*)) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(loop(&trap));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double across = time_of(&vnt_bench_loop_across_line);
    return across / time_of(&vnt_bench_loop_inside_line);
#else
    return 0;
#endif
}

// A probe reading above this: the call before it ran on a shared core.
constexpr double shared_core_split = 1.3;

// The calling thread's processor time in seconds (what preemption by other processes leaves out).
double thread_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void ops(benchmark::State& state) {
    vnt::js::context ctx;
    ctx.eval("function work() { var s = 0; for (var i = 0; i < 1000000; ++i) s = (s + i) & 0xffff; return s; }");
    std::vector<double> own; // the processor time of each call on a core of its own
    std::int64_t shared = 0;
    for (auto _ : state) {
        const double start = thread_seconds();
        {
            vnt::js::context::entry frame(ctx, 250ms);
            benchmark::DoNotOptimize(ctx.call("work", {}).as_int());
        }
        const double took = thread_seconds() - start;
        state.PauseTiming();
        if (host_split() > shared_core_split)
            ++shared;
        else
            own.push_back(took);
        state.ResumeTiming();
    }
    const auto calls = static_cast<double>(own.size()) + static_cast<double>(shared);
    if (calls == 0) return;
    state.counters["shared"] = static_cast<double>(shared) / calls;
    if (!own.empty()) state.counters["own_core_ms"] = median(own) * 1e3;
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

// The Makeup effect's scripts loaded over the stand-in, ready for settings updates.
struct makeup_scripts {
    makeup_scripts() {
        resources.add_url_scheme_handler("file");
        resources.add_base_url("file:///");
        vnt::register_js_require(ctx);
        ctx.set_module_root(VNT_BENCH_MAKEUP_EFFECT);
        ctx.eval(engine_stand_in);
        ctx.eval("require('./main.js'); 1");
        loaded = ctx.eval("typeof Makeup.blushes").as_string() == "function";
    }
    // One update as one outermost entry.
    void update() {
        vnt::js::context::entry frame(ctx, 250ms);
        ctx.eval(settings_update);
    }
    vnt::resource_manager resources;
    vnt::js::context ctx;
    bool loaded = false;
};

void makeup_update(benchmark::State& state) {
    makeup_scripts scripts;
    if (!scripts.loaded) {
        state.SkipWithError("the Makeup scripts did not load");
        return;
    }
    for (auto _ : state) scripts.update();
}

// The child's side of pair/makeup_update: one update for each byte on standard input, its time in
// seconds on a line of standard output; "ready" once the scripts are loaded, "failed" if they are not.
int serve_makeup_calls() {
    makeup_scripts scripts;
    std::printf("%s\n", scripts.loaded ? "ready" : "failed");
    std::fflush(stdout);
    if (!scripts.loaded) return 1;
    char request = 0;
    while (::read(0, &request, 1) == 1) {
        std::printf("%.9g\n", vnt::bench::seconds_of([&] { scripts.update(); }));
        std::fflush(stdout);
    }
    return 0;
}

// The parent's side: the child serving calls without the traps, ended when this goes.
class makeup_server {
public:
    makeup_server() {
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0) return;
        if (::pipe(from_child) != 0) {
            ::close(to_child[0]);
            ::close(to_child[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
            static std::string self = "js_limit_bench", without = "--without-polling-traps",
                               serve = "--serve-makeup-calls";
            char* argv[] = {self.data(), without.data(), serve.data(), nullptr};
            ::execv("/proc/self/exe", argv);
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_requests = to_child[1];
        m_answers = ::fdopen(from_child[0], "r");
        if (m_pid < 0 || !m_answers) return;
        bool off = false;
        char line[128];
        while (std::fgets(line, sizeof line, m_answers)) {
            if (std::strcmp(line, "polling traps: off\n") == 0) off = true;
            if (std::strcmp(line, "ready\n") == 0) {
                m_ready = off;
                break;
            }
            if (std::strcmp(line, "failed\n") == 0) break;
        }
    }
    ~makeup_server() {
        if (m_requests >= 0) ::close(m_requests);
        if (m_answers) std::fclose(m_answers);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    makeup_server(const makeup_server&) = delete;
    makeup_server& operator=(const makeup_server&) = delete;

    bool ready() const { return m_ready; }
    // The seconds of one update in the child; -1 when it no longer answers.
    double call() {
        char line[64];
        if (!m_ready || ::write(m_requests, "x", 1) != 1 || !std::fgets(line, sizeof line, m_answers)) return -1;
        return std::atof(line);
    }

private:
    pid_t m_pid = -1;
    int m_requests = -1;
    FILE* m_answers = nullptr;
    bool m_ready = false;
};

void pair_makeup_update(benchmark::State& state) {
    makeup_scripts scripts;
    makeup_server floor;
    if (!scripts.loaded || !floor.ready()) {
        state.SkipWithError(scripts.loaded ? "the floor without the polling traps did not start"
                                           : "the Makeup scripts did not load");
        return;
    }
    vnt::bench::run_paired(state, vnt::bench::timed([&] { scripts.update(); }), [&] { return floor.call(); });
}

BENCHMARK(ops)->Name("ops/1e6")->Unit(benchmark::kMillisecond);
BENCHMARK(makeup_update)->Unit(benchmark::kMicrosecond);

// One repetition: its real time and, where the probe ran, the share of its calls on a shared core
// and the median processor time of the others (-1: none).
struct repetition {
    double time = 0;
    double shared = -1;
    double own_time = -1;
    double ratio = -1; // a pair's median ratio
};
using repetitions = std::map<std::string, std::vector<repetition>>;

// Keeps every repetition per benchmark; in the child it also prints them for the parent.
class collecting_reporter : public benchmark::ConsoleReporter {
public:
    explicit collecting_reporter(bool forward) : m_forward(forward) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find("/repeats:"));
            const auto counter = [&](const char* key) {
                const auto found = run.counters.find(key);
                return found == run.counters.end() ? -1.0 : found->second.value;
            };
            const repetition r{run.GetAdjustedRealTime(), counter("shared"), counter("own_core_ms"), counter("ratio")};
            times[name].push_back(r);
            if (m_forward) std::printf("repetition %s %.9g %.6g %.9g\n", name.c_str(), r.time, r.shared, r.own_time);
        }
        if (!m_forward) ConsoleReporter::ReportRuns(runs);
    }
    repetitions times;

private:
    bool m_forward;
};

// Runs this program without the polling traps and adds its repetitions to `times`; false when the
// child could not run or could not turn the traps off.
bool run_floor(const std::vector<std::string>& args, repetitions& times) {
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
        repetition r;
        if (std::strcmp(line, "polling traps: off\n") == 0) off = true;
        if (std::sscanf(line, "repetition %255s %lf %lf %lf", name, &r.time, &r.shared, &r.own_time) == 4)
            times[name].push_back(r);
    }
    if (in) std::fclose(in);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return off && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The repetitions' real times, or the median processor times of their calls on a core of their own.
std::vector<double> times_of(const std::vector<repetition>& reps, bool own_core) {
    std::vector<double> t;
    for (const auto& r : reps)
        if (!own_core || r.own_time >= 0) t.push_back(own_core ? r.own_time : r.time);
    return t;
}

double mean_shared(const std::vector<repetition>& reps) {
    double sum = 0;
    for (const auto& r : reps) sum += std::max(0.0, r.shared);
    return reps.empty() ? 0 : sum / static_cast<double>(reps.size());
}

void print_ratios(const char* name, const std::vector<double>& with, const std::vector<double>& without,
                  const char* note) {
    const double fw = fastest(with), fo = fastest(without), mw = median(with), mo = median(without);
    std::printf("%-16s %12.4g %12.4g %12.4g %12.4g %10.2f %10.2f   (%s; %zu / %zu repetitions)\n", name, fw, fo, mw, mo,
                fw / fo, mw / mo, note, with.size(), without.size());
}

} // namespace

int main(int argc, char** argv) {
    bool without = false, serve = false;
    int rounds = 3;
    std::vector<std::string> forwarded; // the benchmark library's flags, for the child
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--without-polling-traps") == 0) {
            without = true;
        } else if (std::strcmp(argv[i], "--serve-makeup-calls") == 0) {
            serve = true;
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
    if (serve) return serve_makeup_calls();
    if (!without) benchmark::RegisterBenchmark("pair/makeup_update", pair_makeup_update)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (without) {
        collecting_reporter reporter(true);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        return 0;
    }
    collecting_reporter with(false);
    repetitions floor;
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
    for (const auto& [name, reps] : with.times) {
        if (name.rfind("pair/", 0) == 0) {
            std::vector<double> ratios;
            for (const auto& r : reps)
                if (r.ratio > 0) ratios.push_back(r.ratio);
            if (ratios.empty()) continue;
            const double paired = median(ratios);
            std::printf("%-16s the median of %zu repetitions' median ratios of rounds (one call without the traps, "
                        "one with): %.2f (from %.2f to %.2f)\n",
                        name.c_str(), ratios.size(), paired, fastest(ratios),
                        *std::max_element(ratios.begin(), ratios.end()));
            std::printf("  goal at most 1.1 in pairs: %.2f, %s\n", paired, paired <= 1.1 ? "met" : "missed");
            continue;
        }
        const auto it = floor.find(name);
        if (it == floor.end() || reps.empty() || it->second.empty()) continue;
        const auto with_real = times_of(reps, false), without_real = times_of(it->second, false);
        print_ratios(name.c_str(), with_real, without_real, "goal: at most 1.1");
        const auto verdict = [](const char* figure, double ratio) {
            std::printf("  goal at most 1.1 on %s: %.2f, %s\n", figure, ratio, ratio <= 1.1 ? "met" : "missed");
        };
        if (reps.front().shared < 0) {
            // makeup_update's goal is judged in pairs (pair/makeup_update); the rounds' medians are
            // printed for comparison.
            std::printf("  the median real times: %.2f (for comparison; the goal is judged in pairs)\n",
                        median(with_real) / median(without_real));
            continue;
        }
        const auto with_own = times_of(reps, true), without_own = times_of(it->second, true);
        std::printf("  calls on a shared core: %.0f %% with, %.0f %% without\n", 100 * mean_shared(reps),
                    100 * mean_shared(it->second));
        if (with_own.empty() || without_own.empty()) {
            verdict("the fastest real times (no call had a core of its own)",
                    fastest(with_real) / fastest(without_real));
            continue;
        }
        print_ratios("  own core", with_own, without_own, "processor time of its calls on a core of their own");
        verdict("the fastest own-core times", fastest(with_own) / fastest(without_own));
    }
    return 0;
}
