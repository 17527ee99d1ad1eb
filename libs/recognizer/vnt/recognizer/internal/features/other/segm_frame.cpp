#include "vnt/recognizer/internal/features/other/segm_frame.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/core/hal/intrin.hpp>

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

namespace {

#if CV_SIMD
// Whole vectors of 4 x lanes values into bytes, as rounded_byte(v x 255) or, for the complement,
// truncated_byte((1 - v) x 255), with the same float steps; returns how many were done.
std::size_t vector_bytes(const float* values, std::size_t count, uint8_t* out, bool complement) {
    constexpr int lanes = cv::v_float32::nlanes;
    const cv::v_float32 zero = cv::vx_setzero_f32(), one = cv::vx_setall_f32(1.f), top = cv::vx_setall_f32(255.f);
    const cv::v_float32 half = cv::vx_setall_f32(0.5f);
    const auto to_int = [&](const float* p) {
        const cv::v_float32 v = cv::vx_load(p);
        const cv::v_float32 scaled = complement ? (one - v) * top : v * top;
        // Limited to 0..255; NaN fails the comparison and becomes 0.
        const cv::v_float32 s = cv::v_min(scaled & (scaled > zero), top);
        const cv::v_int32 i = cv::v_trunc(s);
        if (complement) return i;
        // The fraction is exact in 0..255; the mask is -1 where it is a half or more.
        return i - cv::v_reinterpret_as_s32((s - cv::v_cvt_f32(i)) >= half);
    };
    std::size_t i = 0;
    for (; i + 4 * lanes <= count; i += 4 * lanes) {
        const cv::v_int16 low = cv::v_pack(to_int(values + i), to_int(values + i + lanes));
        const cv::v_int16 high = cv::v_pack(to_int(values + i + 2 * lanes), to_int(values + i + 3 * lanes));
        cv::v_store(out + i, cv::v_pack_u(low, high));
    }
    return i;
}
#else
std::size_t vector_bytes(const float*, std::size_t, uint8_t*, bool) { return 0; }
#endif

} // namespace

void to_mask_bytes(const float* values, std::size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count);
    uint8_t* out = bytes.data();
    for (std::size_t i = vector_bytes(values, count, out, false); i < count; ++i)
        out[i] = rounded_byte(values[i] * 255.f);
}

void to_complement_bytes(const float* values, std::size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count);
    uint8_t* out = bytes.data();
    for (std::size_t i = vector_bytes(values, count, out, true); i < count; ++i)
        out[i] = truncated_byte((1.f - values[i]) * 255.f);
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
