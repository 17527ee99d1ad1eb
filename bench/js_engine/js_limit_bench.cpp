// What the script time limit costs ordinary scripts. The limit holds in every execution tier only
// with the runtime's polling traps (checks at loop heads and calls); this program measures scripts
// with them, and run with --without-polling-traps (the runtime's options are then read before the
// engine can set them) without them. The goal: with / without at most 1.1, on 2 and 8 cores.
//   ops/1e6        one call of a function doing 10^6 simple operations (a loop of adds and masks)
//   makeup_update  one settings update of the Makeup effect's own scripts as the page sends it
//                  (skin, blush, lips, face shape and filter calls), over a stand-in of the engine
//                  objects the scripts reach (every engine call returns at once)
// Each iteration is one outermost entry under the 250 ms limit, as a frame's call is.
//
//   taskset -c 0,1 build/<dir>/bench/js_engine/js_limit_bench --benchmark_repetitions=5
//   taskset -c 0,1 build/<dir>/bench/js_engine/js_limit_bench --without-polling-traps --benchmark_repetitions=5
#include <JavaScriptCore/JavaScript.h>
#include <benchmark/benchmark.h>
#include <jsc/jsc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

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

} // namespace

int main(int argc, char** argv) {
    bool without = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--without-polling-traps") == 0) {
            without = true;
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    gboolean polling = FALSE;
    // Read once here, the runtime's options are fixed before the engine sets its own.
    if (without) jsc_options_get_boolean("usePollingTraps", &polling);
    const bool on = vnt::js::prepare_runtime();
    std::printf("polling traps: %s\n", on ? "on" : "off");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
