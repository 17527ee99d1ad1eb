/*
 * Builds small network models in memory and serves them to code under test through a resource
 * manager. The constructor prepares a temporary folder and registers it as a base URL,
 * linear_model returns the bytes of a one-layer model, and write stores such bytes at a resource
 * name below the folder, where a lookup by that relative name can find them.
 */
#include "vnt/recognizer/testing/model_folder.hpp"

#include <fstream>

#include <vnt/tflite/testing/model_builder.hpp>

#include "vnt/recognizer/internal/nn/optional_runner.hpp"

namespace vnt::test {

model_folder::model_folder() : m_resources(std::make_unique<resource_manager>()) {
    std::filesystem::create_directories(m_dir.path() / "flow");
    m_resources->add_url_scheme_handler("file");
    m_resources->add_base_url("file:///");
    m_resources->add_base_url("file://" + m_dir.path().string() + "/");
    nn::forget_optional_model_warnings();
}

void model_folder::write(const std::string& resource, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path file = m_dir.path() / resource;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> linear_model(const std::vector<int32_t>& in_shape, const std::vector<float>& bias,
                                  const std::vector<std::pair<int, int>>& picks) {
    tfl::test::model_builder b;
    const int in = b.input(in_shape);
    int total = 1;
    for (const int d : in_shape) total *= d;
    std::vector<float> w(bias.size() * std::size_t(total), 0.f);
    // The weights are row-major, one row of `total` inputs per output: with input shape {1, 8, 8,
    // 3} `total` is 192, so the pick {2, 5} sets w[2 * 192 + 5] = w[389].
    for (const auto& [o, i] : picks) w[std::size_t(o) * std::size_t(total) + std::size_t(i)] = 1.f;
    const int weights = b.constant({int32_t(bias.size()), total}, w);
    b.output(b.fully_connected(in, weights, b.constant({int32_t(bias.size())}, bias), false));
    return b.finish();
}

} // namespace vnt::test
