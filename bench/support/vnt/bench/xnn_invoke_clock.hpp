#pragma once
// Time spent inside xnn_invoke_runtime, the floor the network benchmarks measure against. A program
// that includes this header (in exactly one source file: it defines the wrapper) links with
// -Wl,--wrap=xnn_invoke_runtime: every call then goes through the wrapper below, which adds its
// duration to vnt::bench::xnn_time. Benchmark threads only; the sum is not synchronised.
#include <xnnpack.h>

#include <chrono>

#include "vnt/bench/xnn_time.hpp"

extern "C" {
enum xnn_status __real_xnn_invoke_runtime(xnn_runtime_t runtime);
enum xnn_status __wrap_xnn_invoke_runtime(xnn_runtime_t runtime) {
    const auto start = std::chrono::steady_clock::now();
    const enum xnn_status status = __real_xnn_invoke_runtime(runtime);
    vnt::bench::xnn_time += std::chrono::steady_clock::now() - start;
    return status;
}
}
