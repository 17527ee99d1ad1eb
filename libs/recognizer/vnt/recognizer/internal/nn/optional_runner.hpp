#pragma once
// Networks whose model may be missing from an installation. `open_optional_runner` resolves the
// resource (such as "flow/landmarks_ears.tflite") through the resource manager, builds the runner
// and checks its tensors against what the caller's code reads; when the file is absent, cannot be
// loaded or misses the contract, it gives no runner and logs one WARNING per process and resource
// under the runner's name:
//   "Model not available: <resource>"                                  (no such file)
//   "Model not available: <resource>: output 0 holds 12 values, 3 expected"  (contract)
//   "Model not available: <resource>: <reason>"                        (the runner refused it)
// The caller then leaves out the step that needs the network.
//
// Threads: callable from any thread (the record of warned resources is locked).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vnt/recognizer/internal/nn/tflite_runner.hpp"

namespace vnt::nn {

// Element totals that the caller needs per input and output index; an empty entry takes any total
// but the tensor must exist.
struct tensor_contract {
    std::vector<std::optional<int32_t>> inputs;
    std::vector<std::optional<int32_t>> outputs;
};

std::unique_ptr<tflite_runner> open_optional_runner(const std::string& resource, const std::string& runner_name,
                                                    tflite_runner::mode mode, unsigned int threads,
                                                    const tensor_contract& contract);

// The same, with a further check after the totals that returns why the runner's shapes do not fit
// (empty when they do); the reason goes into the warning.
using shape_check = std::function<std::string(const tflite_runner&)>;
std::unique_ptr<tflite_runner> open_optional_runner(const std::string& resource, const std::string& runner_name,
                                                    tflite_runner::mode mode, unsigned int threads,
                                                    const tensor_contract& contract, const shape_check& check);

// Forgets which resources were warned about (for tests, which run many cases in one process).
void forget_optional_model_warnings();

} // namespace vnt::nn
