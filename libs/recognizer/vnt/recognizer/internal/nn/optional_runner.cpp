/*
 * Opening runs as a chain of gates: resolve the path, build the runner, compare tensor totals,
 * then run the caller's own shape check. Failing at one gate logs through warn_once and returns
 * null, so callers test the pointer instead of catching exceptions. The set of resources already
 * reported is shared by the whole process and is touched only under its mutex.
 */
#include "vnt/recognizer/internal/nn/optional_runner.hpp"

#include <exception>
#include <mutex>
#include <set>

#include "vnt/utils/logger.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::nn {

namespace {

// Guards g_warned. The key is the resource alone, so a later failure of the same resource stays
// silent even with another reason or runner name.
std::mutex g_warned_mutex;
std::set<std::string> g_warned;

void warn_once(const std::string& runner_name, const std::string& resource, const std::string& reason) {
    {
        // The lock covers only the insertion, so threads do not wait on each other's log output.
        const std::lock_guard<std::mutex> lock(g_warned_mutex);
        if (!g_warned.insert(resource).second) return;
    }
    const logger log(runner_name);
    if (reason.empty())
        log.warning("Model not available: %s", resource.c_str());
    else
        log.warning("Model not available: %s: %s", resource.c_str(), reason.c_str());
}

// The first tensor whose total differs from the contract, as text; empty when all match.
std::string contract_mismatch(const tflite_runner& runner, const tensor_contract& contract) {
    const auto check = [](const char* kind, std::size_t index, int32_t total, const std::optional<int32_t>& wanted) {
        if (!wanted || total == *wanted) return std::string();
        return std::string(kind) + " " + std::to_string(index) + " holds " + std::to_string(total) + " values, " +
               std::to_string(*wanted) + " expected";
    };
    // The tensor is fetched even where the contract entry is empty, which is how its existence
    // gets tested. Tensors past the end of the contract's list are not looked at.
    for (std::size_t i = 0; i < contract.inputs.size(); ++i)
        if (auto text = check("input", i, runner.input_tensor(i).total(), contract.inputs[i]); !text.empty())
            return text;
    for (std::size_t i = 0; i < contract.outputs.size(); ++i)
        if (auto text = check("output", i, runner.output_tensor(i).total(), contract.outputs[i]); !text.empty())
            return text;
    return {};
}

} // namespace

std::unique_ptr<tflite_runner> open_optional_runner(const std::string& resource, const std::string& runner_name,
                                                    tflite_runner::mode mode, unsigned int threads,
                                                    const tensor_contract& contract) {
    // The empty braces make an empty shape_check, which tests false and is skipped.
    return open_optional_runner(resource, runner_name, mode, threads, contract, {});
}

std::unique_ptr<tflite_runner> open_optional_runner(const std::string& resource, const std::string& runner_name,
                                                    tflite_runner::mode mode, unsigned int threads,
                                                    const tensor_contract& contract, const shape_check& check) {
    std::string path;
    try {
        path = resource_manager::instance().get_absolute_url(resource, false, false).path();
    } catch (const std::exception&) {
        // A lookup that throws is reported just like one that finds no file.
        path.clear();
    }
    if (path.empty()) {
        warn_once(runner_name, resource, {});
        return nullptr;
    }
    try {
        // The try block also spans the tensor reads and the caller's check, so an exception from
        // either becomes a warning and a null result.
        auto runner = std::make_unique<tflite_runner>(path, runner_name, mode, threads);
        if (!runner->is_valid()) {
            warn_once(runner_name, resource, "no interpreter");
            return nullptr;
        }
        std::string mismatch = contract_mismatch(*runner, contract);
        // The caller's check runs only once the totals match, so it may rely on the contract's
        // tensors being there. Testing the function first matters because calling an empty
        // std::function throws.
        if (mismatch.empty() && check) mismatch = check(*runner);
        if (!mismatch.empty()) {
            warn_once(runner_name, resource, mismatch);
            return nullptr;
        }
        return runner;
    } catch (const std::exception& e) {
        warn_once(runner_name, resource, e.what());
        return nullptr;
    }
}

void forget_optional_model_warnings() {
    const std::lock_guard<std::mutex> lock(g_warned_mutex);
    g_warned.clear();
}

} // namespace vnt::nn
