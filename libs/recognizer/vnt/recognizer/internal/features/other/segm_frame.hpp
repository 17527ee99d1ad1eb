#pragma once
// What the segmentation features share: the byte rules of their masks, the publication of a mask
// event, the opening of a network that may be missing and the one network call.
//
// Masks are width x height bytes, row by row, 0 outside and 255 inside, with the transformation
// from the camera image (its basis space) into the network input, which is also the mask's grid.
//
// A network comes from "flow/" through `open_segm_runner`: absent, unloadable or off the feature's
// contract (the reason, shapes included, in the warning), it gives no runner and one WARNING per
// process and file ("Model not available: flow/..."); the feature then publishes nothing and the
// rest of the frame goes on. Threads: the functions are reentrant.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/transformation.hpp"
#include "vnt/utils/event.hpp"

namespace vnt::features::segm {

// The nearest integer to v x 255 (halves away from zero), limited to 0..255.
uint8_t mask_byte(float v);
// (1 - v) x 255 truncated towards zero, limited to 0..255: the complement of a person probability.
uint8_t complement_byte(float v);

// bytes[i] = mask_byte(values[i]) (or complement_byte) for the first `count` values; bytes is
// resized to count.
void to_mask_bytes(const float* values, std::size_t count, std::vector<uint8_t>& bytes);
void to_complement_bytes(const float* values, std::size_t count, std::vector<uint8_t>& bytes);

// "288x512x4".
std::string shape_text(const nn::tensor_dims& dims);

// What a feature's code reads of a model: the tensors (and totals) it needs and a check of their
// shapes, which returns the reason when they do not fit.
struct segm_contract {
    nn::tensor_contract totals;
    nn::shape_check check;
};

// The network of "flow/..." under the runner's name (XNNPACK, one thread), or none (see above).
std::unique_ptr<nn::tflite_runner> open_segm_runner(const std::string& resource, const std::string& runner_name,
                                                    const segm_contract& contract);

// A contract check: input `input` must have the shape of output `output` (a fed-back mask).
std::string fed_back_shape_mismatch(const nn::tflite_runner& runner, std::size_t input, std::size_t output);

// The contract check of a network that takes three colour channels at input `image_input` and its
// own previous output 0 at input `fed_back_input`, and answers one channel of the image's size.
std::string image_mask_mismatch(const nn::tflite_runner& runner, std::size_t image_input, std::size_t fed_back_input);

// One mask event of the frame: a copy of `bytes` (width x height of them) with `transform`.
template <typename Event>
void publish_mask(frame_data& frame, int32_t width, int32_t height, const std::vector<uint8_t>& bytes,
                  const transformation& transform) {
    auto event = make_unique_event<Event>(width, height, 0);
    event->data.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(width) * height);
    event->basis_transform = transform;
    frame.add_data(std::move(event));
}

// One left/right mask of a two-sided event.
template <typename Mask>
void fill_mask(Mask& mask, int32_t width, int32_t height, const uint8_t* bytes, const transformation& transform) {
    mask.width = width;
    mask.height = height;
    mask.shader_param = 0;
    mask.shader_flag = false;
    mask.data.assign(bytes, bytes + std::ptrdiff_t(width) * height);
    mask.basis_transform = transform;
}

// One-channel float matrix over `values` (no copy).
inline cv::Mat float_mat(std::vector<float>& values, const nn::tensor_dims& dims) {
    return cv::Mat(dims.height, dims.width, CV_32FC1, values.data());
}

} // namespace vnt::features::segm
