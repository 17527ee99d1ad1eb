// Test helpers around the engine's interpreter: run a model file once on given inputs (reference
// kernels only or the default XNNPACK-backed path), fill inputs with a fixed pattern, and compare
// outputs against the test reference relative to the output's range.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/tflite/interpreter.hpp"

namespace vnt::tfl::test {

enum class path { reference_only, backend };

inline const char* path_name(path p) { return p == path::reference_only ? "reference-only" : "default"; }

// A fixed, irregular pattern in [-1, 1].
inline std::vector<float> pattern(size_t n, uint32_t seed = 1) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t x = static_cast<uint32_t>(i) * 2654435761u + seed * 40503u;
        x ^= x >> 13;
        v[i] = static_cast<float>(x % 2001u) / 1000.0f - 1.0f;
    }
    return v;
}

struct engine_result {
    std::string error; // empty on success
    std::vector<std::vector<float>> outputs;
    std::vector<std::vector<int32_t>> shapes;
    std::size_t backend_ops = 0;
};

// Creates the model and an interpreter on it, fills input i with inputs[i] (or the pattern when
// inputs has fewer entries), invokes once and copies every output.
inline engine_result run_engine(const std::vector<uint8_t>& file, path p, int threads = 1,
                                const std::vector<std::vector<float>>& inputs = {}) {
    engine_result r;
    std::string reason;
    auto m = model::create(file.data(), file.size(), &reason);
    if (!m) {
        r.error = "model: " + reason;
        return r;
    }
    interpreter_options options;
    options.set_num_threads(threads);
    options.set_reference_only(p == path::reference_only);
    options.set_error_reporter([](void*, const char*, va_list) {}, nullptr);
    auto it = interpreter::create(*m, options, &reason);
    if (!it) {
        r.error = "interpreter: " + reason;
        return r;
    }
    if (it->allocate_tensors() != status::ok) {
        r.error = "allocate_tensors failed";
        return r;
    }
    for (std::size_t i = 0; i < it->input_count(); ++i) {
        tensor* t = it->input_tensor(i);
        std::vector<float> values =
            i < inputs.size() ? inputs[i] : pattern(t->byte_size() / sizeof(float), uint32_t(i + 1));
        if (t->copy_from_buffer(values.data(), values.size() * sizeof(float)) != status::ok) {
            r.error = "input " + std::to_string(i) + " copy failed";
            return r;
        }
    }
    if (it->invoke() != status::ok) {
        r.error = "invoke failed";
        return r;
    }
    for (std::size_t i = 0; i < it->output_count(); ++i) {
        const tensor* t = it->output_tensor(i);
        std::vector<float> values(t->byte_size() / sizeof(float));
        if (t->copy_to_buffer(values.data(), t->byte_size()) != status::ok) {
            r.error = "output " + std::to_string(i) + " copy failed";
            return r;
        }
        r.outputs.push_back(std::move(values));
        r.shapes.emplace_back(t->shape().begin(), t->shape().end());
    }
    r.backend_ops = it->backend_op_count();
    return r;
}

// Largest difference between `actual` and `expected` as a fraction of `scale`, with NaN where
// the other side is not NaN counting as infinitely far.
inline double relative_error(const std::vector<float>& actual, const std::vector<float>& expected, double scale) {
    double worst = 0.0;
    for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
        if (std::isnan(actual[i]) || std::isnan(expected[i])) {
            if (std::isnan(actual[i]) != std::isnan(expected[i])) return INFINITY;
            continue;
        }
        worst = std::max(worst, std::fabs(double(actual[i]) - double(expected[i])) / scale);
    }
    return worst;
}

// The output's range (largest minus smallest value), at least `floor`.
inline double range_of(const std::vector<float>& v, double floor = 1e-3) {
    if (v.empty()) return floor;
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return std::max(double(*hi) - double(*lo), floor);
}

inline double largest_magnitude(const std::vector<float>& v, double floor = 1e-6) {
    double m = floor;
    for (float x : v) m = std::max(m, std::fabs(double(x)));
    return m;
}

} // namespace vnt::tfl::test
