#pragma once
// The five colours of the face attributes: one representative colour each of skin, brows, hair,
// eyes (irises) and lips, from the camera frame (8-bit RGB, channel 0 red) and the segmentation mask
// of the region (8-bit, the same pixel grid). A sampler takes the pixels whose mask value is above
// 127, rejects some by quantiles of their HSV components (OpenCV's 8-bit RGB to HSV: hue 0 to 179),
// and averages the rest in RGB; when nothing is taken or nothing is left it gives the region's
// default colour:
//
//   skin   value strictly between its 0.4 and 0.95 quantiles      default 237, 204, 178
//   brows  value below its median                                 default 0, 0, 0
//   hair   saturation above its median and value above its 0.4 quantile  default 0, 0, 0
//   eyes   value above its median                                 default 84, 42, 14
//   lips   every pixel                                            default 234, 52, 79
//
// Each sampler makes one pass over the frame. Pure functions; any thread.
#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/types/full_image.hpp"

namespace vnt::features {

struct rgb_color {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const rgb_color&) const = default;
};

// All channels 0 until the samplers fill it.
struct face_colors {
    rgb_color skin, brows, hair, eyes, lips;
};

// Sorts `values` ascending and sets out[i] to the value at trunc(n x fraction i (float) + 0.5
// (double)); an index past the end takes the last value. `values` must not be empty.
void pick_quantiles(std::vector<uint8_t>& values, const std::vector<float>& fractions, std::vector<uint8_t>& out);

// The RGB pixels of `region` (inside the image), equal to that part of nn::full_image_to_mat's
// matrix of the whole image. A biplanar YUV image of even size converts only a window around the
// region: its chroma, doubled by the same linear resize, is exact away from the window's edge, which
// lies two chroma samples outside the region (or at the plane's own edge).
cv::Mat rgb_of_region(const full_image_t& image, const cv::Rect& region);

rgb_color sample_skin_color(const cv::Mat& rgb, const cv::Mat& mask);
rgb_color sample_brows_color(const cv::Mat& rgb, const cv::Mat& mask);
rgb_color sample_hair_color(const cv::Mat& rgb, const cv::Mat& mask);
rgb_color sample_eyes_color(const cv::Mat& rgb, const cv::Mat& mask);
rgb_color sample_lips_color(const cv::Mat& rgb, const cv::Mat& mask);

} // namespace vnt::features
