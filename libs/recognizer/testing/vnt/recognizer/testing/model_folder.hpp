#pragma once
// Generated network models in a temporary folder that the resource manager serves, as the engine's
// start-up sets it up (absolute paths first, then the folder), for tests of features over
// tflite_runner.
//
//   vnt::test::model_folder models;
//   models.write("flow/x.tflite", vnt::test::linear_model({1, 8, 8, 3}, bias));
//
// The optional-model warnings are forgotten at construction, so each test sees its own.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::test {

class model_folder {
public:
    model_folder();

    // Writes `bytes` at `resource` below the folder (its folders made as needed).
    void write(const std::string& resource, const std::vector<uint8_t>& bytes) const;
    const std::filesystem::path& path() const { return m_dir.path(); }

private:
    temp_dir m_dir;
    std::unique_ptr<resource_manager> m_resources;
};

// A model of one FULLY_CONNECTED over the flattened input: out = W x input + bias, W zero but for
// the ones `picks` sets (output index, input index). Output shape [1, bias size].
std::vector<uint8_t> linear_model(const std::vector<int32_t>& in_shape, const std::vector<float>& bias,
                                  const std::vector<std::pair<int, int>>& picks = {});

} // namespace vnt::test
