#include "vnt/recognizer/internal/features/other/segm_frame.hpp"

#include <algorithm>
#include <cmath>

namespace vnt::features::segm {

namespace {

// Branch-free forms of the two rules for whole masks (no library rounding call per pixel). In
// 0..255 the fraction s - trunc(s) is exact, so adding one from a half up rounds halves away from
// zero exactly as std::round; NaN fails both comparisons and gives 0.
inline uint8_t rounded_byte(float scaled) {
    const float s = std::min(scaled > 0.f ? scaled : 0.f, 255.f);
    const int i = static_cast<int>(s);
    return static_cast<uint8_t>(i + (s - static_cast<float>(i) >= 0.5f ? 1 : 0));
}

inline uint8_t truncated_byte(float scaled) {
    return static_cast<uint8_t>(static_cast<int>(std::min(scaled > 0.f ? scaled : 0.f, 255.f)));
}

} // namespace

uint8_t mask_byte(float v) { return rounded_byte(v * 255.f); }

uint8_t complement_byte(float v) { return truncated_byte((1.f - v) * 255.f); }

void to_mask_bytes(const float* values, std::size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count);
    uint8_t* out = bytes.data();
    for (std::size_t i = 0; i < count; ++i) out[i] = rounded_byte(values[i] * 255.f);
}

void to_complement_bytes(const float* values, std::size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count);
    uint8_t* out = bytes.data();
    for (std::size_t i = 0; i < count; ++i) out[i] = truncated_byte((1.f - values[i]) * 255.f);
}

std::string shape_text(const nn::tensor_dims& dims) {
    return std::to_string(dims.width) + "x" + std::to_string(dims.height) + "x" + std::to_string(dims.channels);
}

std::unique_ptr<nn::tflite_runner> open_segm_runner(const std::string& resource, const std::string& runner_name,
                                                    const segm_contract& contract) {
    return nn::open_optional_runner(resource, runner_name, nn::tflite_runner::mode::xnnpack, 1, contract.totals,
                                    contract.check);
}

std::string fed_back_shape_mismatch(const nn::tflite_runner& runner, std::size_t input, std::size_t output) {
    const auto in = runner.input_tensor(input);
    const auto out = runner.output_tensor(output);
    if (in == out) return {};
    return "input " + std::to_string(input) + " is " + shape_text(in) + ", output " + std::to_string(output) + " is " +
           shape_text(out) + " (the fed-back mask needs equal shapes)";
}

std::string image_mask_mismatch(const nn::tflite_runner& runner, std::size_t image_input, std::size_t fed_back_input) {
    const auto image = runner.input_tensor(image_input);
    const auto out = runner.output_tensor(0);
    if (image.channels != 3)
        return "input " + std::to_string(image_input) + " is " + shape_text(image) + ", 3 channels expected";
    if (out.channels != 1 || out.width != image.width || out.height != image.height)
        return "output 0 is " + shape_text(out) + ", " + std::to_string(image.width) + "x" +
               std::to_string(image.height) + "x1 expected";
    return fed_back_shape_mismatch(runner, fed_back_input, 0);
}

} // namespace vnt::features::segm
