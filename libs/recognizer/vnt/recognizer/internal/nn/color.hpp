#pragma once
// Colour conversion of the network input preparation (vnt/recognizer/internal/nn/helpers.hpp
// describes buffers, errors and threads): YUV <-> RGB with the frame's colour standard and range
// (libyuv), and wrappers that show an engine image's pixels or planes as matrices.
#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/types/full_image.hpp"

namespace libyuv {
struct YuvConstants;
}

namespace vnt::nn {

// R, G, B of height x width over `output` (3 x width x height bytes), or a new matrix for null.
cv::Mat yuv_to_rgb(const yuv_format_t& format, const cv::Mat& y, const cv::Mat& uv, int width, int height,
                   uint8_t* output);
cv::Mat yuv_to_rgb(const yuv_format_t& format, const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, int width,
                   int height, uint8_t* output);
// libyuv conversions over planes of the standard strides; they write B, G, R order and return
// libyuv's status (-1 for a null pointer or a bad size).
int nv12_to_rgb24(const yuv_format_t& format, const uint8_t* y, const uint8_t* uv, int width, int height,
                  uint8_t* output);
int i420_to_rgb24(const yuv_format_t& format, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                  int height, uint8_t* output);
// Range 0 video, 1 full (anything else "Incorrect yuv format"); standard 0 BT.601, any other BT.709.
const libyuv::YuvConstants* select_yuv_constants(int color_range, int color_standard);
// B, G, R bytes to I420 in the format's range (BT.601).
int rgb_to_yuv_i420(const yuv_format_t& format, const uint8_t* src, int src_stride, uint8_t* y, int y_stride,
                    uint8_t* u, int u_stride, uint8_t* v, int v_stride, int width, int height);
cv::Mat yuv_image_to_rgb(const yuv_image_t& image, int width, int height, uint8_t* output);
// One row of Y and its full-size chroma as (Cb, Cr) pairs to R, G, B: equal to cv::cvtColor with
// COLOR_YCrCb2RGB of the pixels (Y, Cr, Cb).
void ycbcr_row_to_rgb(const uint8_t* y, const uint8_t* cbcr, int width, uint8_t* out);
// The whole image as R, G, B at full size (YUV through OpenCV's fixed YCrCb formula).
cv::Mat full_image_to_mat(const full_image_t& image);
// full_image_to_mat(image)(region) (region inside the image), converting only that part where the
// image allows it.
cv::Mat full_image_region_to_mat(const full_image_t& image, const cv::Rect& region);
// Leaves three channels R, G, B; keep_in_place writes the result into mat's own memory (copying a
// 4-channel source first otherwise).
void convert_to_rgb(cv::Mat& mat, interfaces::pixel_format format, bool keep_in_place);
// Headers over the image's shared pixels or planes (no copy; an i420 image's UV is merged anew).
cv::Mat bpc8_image_to_mat(const full_image_t& image);
std::tuple<cv::Mat, cv::Mat> yuv_image_to_mats(const full_image_t& image);
std::tuple<cv::Mat, cv::Mat, cv::Mat> yuv_image_to_planes(const full_image_t& image);

} // namespace vnt::nn
