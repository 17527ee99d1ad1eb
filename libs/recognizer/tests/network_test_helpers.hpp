#pragma once
// Helpers of the tests of features over small generated networks: a uniform camera frame and a
// fully connected layer of given weights.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <vnt/tflite/testing/model_builder.hpp>

#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"

namespace vnt::test {

// A frame holding a w x h RGB image of one grey value.
inline std::shared_ptr<frame_data> gray_frame(uint32_t w, uint32_t h, uint8_t value) {
    const std::size_t size = std::size_t(w) * h * 3;
    std::shared_ptr<unsigned char> pixels(new unsigned char[size], std::default_delete<unsigned char[]>());
    std::memset(pixels.get(), value, size);
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(full_image_t(bpc8_image_t(
        pixels, interfaces::pixel_format::rgb, image_format(w, h, camera_orientation::deg_0, false, 0, std::nullopt))));
    return frame;
}

// out = W x features + bias, shaped `shape`; features is a [1, n] tensor.
inline int affine(tfl::test::model_builder& b, int features, int n, const std::vector<float>& weights,
                  const std::vector<float>& bias, std::vector<int32_t> shape) {
    const int out = int(bias.size());
    const int fc = b.fully_connected(features, b.constant({out, n}, weights), b.constant({out}, bias), false);
    return b.reshape(fc, std::move(shape));
}

} // namespace vnt::test
