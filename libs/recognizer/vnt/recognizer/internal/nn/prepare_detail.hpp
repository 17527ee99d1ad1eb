#pragma once
// Small checks and sizes shared by the network input preparation's files (roi, warps, colour,
// tensors); not for other code.
#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "vnt/recognizer/internal/utils/perf_meter.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/types/transformation.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::nn::detail {

using utils::perf_meter;

// Chroma samples along a side of n luma pixels at subsampling d.
inline int chroma_size(int n, int d) { return (n + d - 1) / d; }

inline transformation scale_transformation(float s) {
    return transformation(s, s, 0.f, 0.f, transformation::rotate_t::deg_0, false, false);
}

inline void check_size(std::size_t actual, std::size_t expected, const char* what) {
    if (actual != expected)
        VNT_THROW(std::string(what) + " holds " + std::to_string(actual) + " values, expected " +
                  std::to_string(expected));
}

inline void check_at_least(std::size_t actual, std::size_t expected, const char* what) {
    if (actual < expected)
        VNT_THROW(std::string(what) + " holds " + std::to_string(actual) + " bytes, needs " + std::to_string(expected));
}

// Bytes of one pixel of an 8-bit frame, 0 for a YUV frame.
inline std::size_t frame_pixel_bytes(const full_image_t& image) {
    if (!image.has_data<bpc8_image_t>()) return 0;
    return bpc8_image_t::bytes_per_pixel(image.get_data<bpc8_image_t>().get_pixel_format());
}

inline std::size_t rgb_warp_bytes(const full_image_t& image, int width, int height) {
    const std::size_t area = std::size_t(width) * std::size_t(height);
    const std::size_t pixel = frame_pixel_bytes(image);
    return pixel == 0 ? 6 * area : pixel * area;
}

inline std::size_t yuv_warp_bytes(const full_image_t& image, int width, int height) {
    const std::size_t area = std::size_t(width) * std::size_t(height);
    const std::size_t pixel = frame_pixel_bytes(image);
    return pixel == 0 ? 3 * area : (pixel == 4 ? 7 : 6) * area;
}

inline void check_dims(int width, int height) {
    if (width <= 0 || height <= 0)
        VNT_THROW("Network input size must be positive, got " + std::to_string(width) + "x" + std::to_string(height));
}

inline const uint8_t* row_data(const cv::Mat& m) { return m.ptr<uint8_t>(0); }

} // namespace vnt::nn::detail
