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

    // Builds `path`'s runner with `input_count` and `output_count` tensors and a fixed pattern as
    // input; false, with the benchmark skipped with the error, when it cannot be built.
    bool open(benchmark::State& state, const std::string& path, std::size_t input_count, std::size_t output_count) {
        try {
            runner = std::make_unique<nn::tflite_runner>(path, "TFLBench", nn::tflite_runner::mode::xnnpack, 1);
            for (std::size_t i = 0; i < input_count; ++i) in_dims.push_back(runner->input_tensor(i));
            for (std::size_t i = 0; i < output_count; ++i) out_dims.push_back(runner->output_tensor(i));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return false;
        }
        for (const auto& d : in_dims) {
            std::vector<float> values(std::size_t(d.total()));
            for (std::size_t k = 0; k < values.size(); ++k) values[k] = float((k * 37) % 255) / 255.f;
            inputs.push_back(std::move(values));
        }
        for (const auto& d : out_dims) outputs.emplace_back(std::size_t(d.total()));
        return true;
    }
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

// The whole time and the time inside xnn_invoke_runtime of one benchmark's timed iterations.
struct xnn_share {
    std::chrono::steady_clock::duration whole_sum{}, xnn_sum{};

    // Runs `step` once and adds its whole time and its time inside xnn_invoke_runtime (left in
    // xnn_time) to the sums; returns the whole time.
    template <typename Step>
    std::chrono::steady_clock::duration time(Step&& step) {
        xnn_time = {};
        const auto start = std::chrono::steady_clock::now();
        step();
        const auto whole = std::chrono::steady_clock::now() - start;
        whole_sum += whole;
        xnn_sum += xnn_time;
        return whole;
    }
    // The sums' ratio in same_run_ratios under `name`; nothing when no time was spent inside.
    void record(const std::string& name) const {
        if (xnn_sum.count() > 0) same_run_ratios()[name] = double(whole_sum.count()) / double(xnn_sum.count());
    }
};

// The benchmark of `path`'s runner cycle with `inputs` and `outputs` tensors and a fixed pattern
// as input, after `warm_up` cycles; iteration time = the whole cycle, or with `floor_only` the time
// inside xnn_invoke_runtime. A runner that cannot be built skips the benchmark with its error.
inline void time_runner_cycle(benchmark::State& state, const std::string& path, const std::string& name,
                              std::size_t inputs, std::size_t outputs, bool floor_only, int warm_up) {
    runner_cycle c;
    if (!c.open(state, path, inputs, outputs)) return;
    for (int i = 0; i < warm_up; ++i) c.once();
    xnn_share share;
    for (auto _ : state) {
        const auto whole = share.time([&c] { c.once(); });
        state.SetIterationTime(std::chrono::duration<double>(floor_only ? xnn_time : whole).count());
    }
    if (!floor_only) share.record(name);
}

} // namespace vnt::bench
