// Time spent inside xnn_invoke_runtime, the floor the tflite benchmarks measure against. A program
// that includes this header (in one source file) links with -Wl,--wrap=xnn_invoke_runtime: every
// call then goes through the wrapper below, which adds its duration to g_xnn_time. Benchmark
// threads only; the sum is not synchronised.
#pragma once

#include <xnnpack.h>

#include <chrono>

namespace {
std::chrono::steady_clock::duration g_xnn_time{};
}

extern "C" {
enum xnn_status __real_xnn_invoke_runtime(xnn_runtime_t runtime);
enum xnn_status __wrap_xnn_invoke_runtime(xnn_runtime_t runtime) {
    const auto start = std::chrono::steady_clock::now();
    const enum xnn_status status = __real_xnn_invoke_runtime(runtime);
    g_xnn_time += std::chrono::steady_clock::now() - start;
    return status;
}
}
