#include "vnt/recognizer/internal/features/other/segm_frame.hpp"

#include <algorithm>
#include <cmath>

namespace vnt::features::segm {

uint8_t mask_byte(float v) {
    const float scaled = std::round(v * 255.f);
    if (!(scaled > 0.f)) return 0;
    return scaled >= 255.f ? 255 : static_cast<uint8_t>(scaled);
}

uint8_t complement_byte(float v) {
    const float scaled = (1.f - v) * 255.f;
    if (!(scaled > 0.f)) return 0;
    return scaled >= 255.f ? 255 : static_cast<uint8_t>(scaled);
}

void to_mask_bytes(const float* values, std::size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = mask_byte(values[i]);
}

void to_complement_bytes(const float* values, std::size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = complement_byte(values[i]);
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
