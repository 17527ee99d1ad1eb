#pragma once
// Helpers of the tests of features over networks: camera frames of given RGB pixels, a fully
// connected layer of given weights for small generated networks, and the folder of the real ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vnt/tflite/testing/model_builder.hpp>

#include "vnt/test/model_dir.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"

namespace vnt::test {

// A frame holding the w x h RGB image `rgb` (row by row, three bytes a pixel).
inline std::shared_ptr<frame_data> rgb_frame(int w, int h, const std::vector<uint8_t>& rgb) {
    std::shared_ptr<unsigned char> pixels(new unsigned char[rgb.size()], std::default_delete<unsigned char[]>());
    std::memcpy(pixels.get(), rgb.data(), rgb.size());
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(full_image_t(
        bpc8_image_t(pixels, interfaces::pixel_format::rgb,
                     image_format(uint32_t(w), uint32_t(h), camera_orientation::deg_0, false, 0, std::nullopt))));
    return frame;
}

// A frame holding a w x h RGB image of one grey value.
inline std::shared_ptr<frame_data> gray_frame(uint32_t w, uint32_t h, uint8_t value) {
    return rgb_frame(int(w), int(h), std::vector<uint8_t>(std::size_t(w) * h * 3, value));
}

// out = W x features + bias, shaped `shape`; features is a [1, n] tensor.
inline int affine(tfl::test::model_builder& b, int features, int n, const std::vector<float>& weights,
                  const std::vector<float>& bias, std::vector<int32_t> shape) {
    const int out = int(bias.size());
    const int fc = b.fully_connected(features, b.constant({out, n}, weights), b.constant({out}, bias), false);
    return b.reshape(fc, std::move(shape));
}

} // namespace vnt::test
