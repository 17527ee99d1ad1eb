#pragma once
// One cycle of the recognizer's network runner as a feature drives it (every input copied in,
// run() with its meter, every output copied out; xnnpack, one thread), timed whole or only inside
// xnn_invoke_runtime (vnt/bench/xnn_invoke_clock.hpp, included by the program's one source file
// that defines the wrapper).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vnt/bench/xnn_time.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::bench {

// A runner with buffers sized from its shapes, as a feature keeps them.
struct runner_cycle {
    std::unique_ptr<nn::tflite_runner> runner;
    std::vector<nn::tensor_dims> in_dims, out_dims;
    std::vector<std::vector<float>> inputs, outputs;

    void once() {
        for (std::size_t i = 0; i < inputs.size(); ++i) runner->input(inputs[i].data(), in_dims[i]);
        runner->run();
        for (std::size_t i = 0; i < outputs.size(); ++i) runner->output(outputs[i].data(), out_dims[i]);
    }
};

// Whole cycle time over the time inside xnn_invoke_runtime, summed over the same iterations of each
// runner benchmark (so both sides see the same machine load), by the name it was given.
inline std::map<std::string, double>& same_run_ratios() {
    static std::map<std::string, double> ratios;
    return ratios;
}

// The benchmark of `path`'s runner cycle with `inputs` and `outputs` tensors and a fixed pattern
// as input, after `warm_up` cycles; iteration time = the whole cycle, or with `floor_only` the time
// inside xnn_invoke_runtime. A runner that cannot be built skips the benchmark with its error.
inline void time_runner_cycle(benchmark::State& state, const std::string& path, const std::string& name,
                              std::size_t inputs, std::size_t outputs, bool floor_only, int warm_up) {
    runner_cycle c;
    try {
        c.runner = std::make_unique<nn::tflite_runner>(path, "TFLBench", nn::tflite_runner::mode::xnnpack, 1);
        for (std::size_t i = 0; i < inputs; ++i) c.in_dims.push_back(c.runner->input_tensor(i));
        for (std::size_t i = 0; i < outputs; ++i) c.out_dims.push_back(c.runner->output_tensor(i));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (const auto& d : c.in_dims) {
        std::vector<float> values(std::size_t(d.total()));
        for (std::size_t k = 0; k < values.size(); ++k) values[k] = float((k * 37) % 255) / 255.f;
        c.inputs.push_back(std::move(values));
    }
    for (const auto& d : c.out_dims) c.outputs.emplace_back(std::size_t(d.total()));
    for (int i = 0; i < warm_up; ++i) c.once();
    std::chrono::steady_clock::duration whole_sum{}, xnn_sum{};
    for (auto _ : state) {
        xnn_time = {};
        const auto start = std::chrono::steady_clock::now();
        c.once();
        const auto whole = std::chrono::steady_clock::now() - start;
        whole_sum += whole;
        xnn_sum += xnn_time;
        state.SetIterationTime(std::chrono::duration<double>(floor_only ? xnn_time : whole).count());
    }
    if (!floor_only && xnn_sum.count() > 0)
        same_run_ratios()[name] = double(whole_sum.count()) / double(xnn_sum.count());
}

} // namespace vnt::bench
