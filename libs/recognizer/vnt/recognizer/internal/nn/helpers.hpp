#pragma once
// Network input preparation and result matrices: turning the camera frame of a frame_data into
// the float tensor of a network, and a network's masks back into matrices of a frame region.
//
// - Regions of interest: transformations that map the whole frame, a face box or an
//   eyes-and-mouth aligned face (basis coordinates of the frame) onto a network input.
// - Warps of the frame (8-bit interleaved or YUV) through such a transformation into a byte buffer
//   that the caller owns, as RGB or YUV, returning OpenCV headers over that buffer.
// - YUV <-> RGB with the frame's colour standard and range (libyuv), float tensors with a scale and
//   an offset per model, wrappers that show an engine image's pixels or planes as matrices.
// - mask_to_roi_mat / get_mask_from_fd: a mask result of the frame data warped onto a rectangle of
//   the frame image.
//
// Buffers: `width` and `height` are the network input's, `d` (1 or 2) the chroma subsampling of a
// YUV destination; chroma planes of a destination have (width + d - 1) / d x (height + d - 1) / d
// samples, those of a frame (width + 1) / 2 x (height + 1) / 2 (the image records' rule). Bytes
// needed: RGB warp of an 8-bit frame 3 (4 for 4-byte pixels) x width x height; RGB warp of a YUV
// frame 6 x width x height (the RGB bytes lie at offset 3 x width x height); biplanar YUV warp of a
// YUV frame 3 x width x height, of an 8-bit frame 6 (7 for 4-byte pixels) x width x height; planar
// YUV warp width x height plus two chroma planes. The preprocess_* functions check their vectors.
//
// Errors: a colour range other than video or full is "Incorrect yuv format" (std::invalid_argument)
// in every YUV to RGB conversion and "Unsupported color_range" (std::logic_error) in
// rgb_to_yuv_i420; a plane format the wrapper cannot serve is "Incorrect yuv format"; tensors and
// buffers of the wrong size are engine errors (std::runtime_error); the preconditions named in the
// declarations are engine checks (std::logic_error). An exception can leave the caller's buffers
// partly written. Threads: reentrant; the only state is one performance meter per measured function
// and thread. Allocation: the warps and the float conversions without an extra channel allocate no
// image memory in steady state.
#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/types/pixel_rect.hpp"
#include "vnt/types/transformation.hpp"
#include "vnt/types/transformed_mask.hpp"
#include "vnt/types/warp.hpp"
#include "vnt/utils/error.hpp"

namespace libyuv {
struct YuvConstants;
}

namespace vnt::nn {

// Whole frame onto a network input: `transform` maps the frame's basis coordinates onto the input,
// `rect` is the part of the input that the frame covers (the rest is margin).
struct input_roi {
    transformation transform;
    pixel_rect rect;
};

// Regions of interest and transformations.

// The frame turned by (angle - face orientation) and fitted into width x height. The frame_data form
// needs the frame's full image (std::runtime_error otherwise).
input_roi frame_input_roi(const frame_data& frame, int width, int height, int angle, rect_fit_mode mode);
input_roi frame_input_roi(const full_image_t& image, int width, int height, int angle, rect_fit_mode mode);
// Rotation by the angle in degrees (counter-clockwise on screen) about the centre.
transformation rotation_transformation(float angle, float cx, float cy);
// The frame turned by the angle about its centre, then the box (given in the turned frame) fitted
// onto width x height, optionally mirrored horizontally.
transformation face_roi_transformation(const full_image_t& image, const std::array<cv::Point2f, 4>& box, int width,
                                       int height, float angle, bool flip);
// face_roi_transformation of the landmarks' rotated box (margin divisors, index list) of the input's
// aspect.
transformation landmarks_roi_transformation(const full_image_t& image, const std::vector<float>& landmarks,
                                            unsigned width, unsigned height, float angle, const cv::Vec4f& margins,
                                            const std::vector<int>& indices, bool flip);
// The first face's outer eye corners and mouth corners onto the alignment template, scaled to
// min(width, height). A result without a face of 68 landmarks is an engine error.
transformation eyes_aligned_transformation(const frx_recognition_result& result, unsigned width, unsigned height);
// The box of landmarks first .. end - 1, widened by extent / divisor on each side, inside the image.
cv::Rect landmarks_bounding_rect(const std::vector<float>& landmarks, int first, int end, int image_width,
                                 int image_height, float divisor_x, float divisor_y);
// Every x, y, z triple as (x, y, z, 1).
std::vector<cv::Vec4f> to_homogeneous_points(const std::vector<float>& points);
float point_distance(float x1, float y1, float x2, float y2);
float point_distance(const cv::Point2f& a, const cv::Point2f& b);
float point_distance(const cv::Point3f& a, const cv::Point3f& b);

// Warps and conversions.

// The frame as R, G, B bytes of height x width over `buffer` (at offset 3 x width x height for a YUV
// frame, which needs d = 2).
cv::Mat transform_fullimg_rgb_into_buf(const frame_data& frame, uint8_t* buffer, int width, int height,
                                       const transformation& t, int border, int d);
cv::Mat transform_fullimg_rgb_into_buf(const full_image_t& image, uint8_t* buffer, int width, int height,
                                       const transformation& t, int border, int d);
// The frame as Y (height x width) and interleaved U, V (chroma size) over `buffer`; outside the frame
// a constant border gives Y 0 and U, V 128. An 8-bit frame needs d = 1.
std::array<cv::Mat, 2> transform_fullimg_yuv_into_buf(const frame_data& frame, uint8_t* buffer, int width, int height,
                                                      const transformation& t, int border, int d);
std::array<cv::Mat, 2> transform_fullimg_yuv_into_buf(const full_image_t& image, uint8_t* buffer, int width, int height,
                                                      const transformation& t, int border, int d);
// A planar YUV frame as Y, U and V planes over `buffer`, V directly after U.
std::array<cv::Mat, 3> transform_fullimg_yuv_planes_into_buf(const full_image_t& image, uint8_t* buffer, int width,
                                                             int height, const transformation& t, int border, int d);
// src (placed by src_t) warped onto dst (placed by dst_t); both must have one type (engine check
// "src.type() == dst.type()").
void transform_mat(const cv::Mat& src, cv::Mat& dst, const transformation& src_t, const transformation& dst_t,
                   uint8_t fill, int border);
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
// The whole image as R, G, B at full size (YUV through OpenCV's fixed YCrCb formula).
cv::Mat full_image_to_mat(const full_image_t& image);
// Leaves three channels R, G, B; keep_in_place writes the result into mat's own memory (copying a
// 4-channel source first otherwise).
void convert_to_rgb(cv::Mat& mat, interfaces::pixel_format format, bool keep_in_place);
// Headers over the image's shared pixels or planes (no copy; an i420 image's UV is merged anew).
cv::Mat bpc8_image_to_mat(const full_image_t& image);
std::tuple<cv::Mat, cv::Mat> yuv_image_to_mats(const full_image_t& image);
std::tuple<cv::Mat, cv::Mat, cv::Mat> yuv_image_to_planes(const full_image_t& image);
// The rectangle of src: a view inside, edge pixels repeated where it overlaps (src is replaced by
// the padded matrix), a fill (128 for two channels, else 0) when it lies outside. The rectangle
// needs non-negative sizes (engine checks "roi.width >= 0", "roi.height >= 0").
cv::Mat crop_roi(cv::Mat& src, const cv::Rect& roi);

// Float tensors.

// The RGB warp (d = 2) converted to height x width x channels floats, byte * scale + offset; with
// an extra channel (channels 4) its first value fills the fourth channel.
cv::Mat preprocess_rgb_input(const frame_data& frame, std::vector<float>& tensor, std::vector<uint8_t>& buffer,
                             const std::optional<std::vector<float>>& extra, int width, int height, int channels,
                             double scale, double offset, const transformation& t, int border);
// The YUV warp (d = 1) as Y, U, V floats; an extra channel is a whole plane of width x height values.
std::array<cv::Mat, 2> preprocess_yuv_input(const frame_data& frame, std::vector<float>& tensor,
                                            std::vector<uint8_t>& buffer,
                                            const std::optional<std::vector<float>>& extra, int width, int height,
                                            int channels, double scale, double offset, const transformation& t,
                                            int border);
// Three planes (channels x height x width) of R, G, B (warped with d = 2) or Y, U, V (d = 1).
cv::Mat preprocess_rgb_input_planar(const frame_data& frame, std::vector<float>& tensor, std::vector<uint8_t>& buffer,
                                    int width, int height, double scale, double offset, const transformation& t,
                                    int border);
std::array<cv::Mat, 2> preprocess_yuv_input_planar(const frame_data& frame, std::vector<float>& tensor,
                                                   std::vector<uint8_t>& buffer, int width, int height, double scale,
                                                   double offset, const transformation& t, int border);
// One-channel matrix (engine check "mat.channels() == 1") into rows x cols floats at destination.
void mat_to_float_buffer(const cv::Mat& mat, float* destination, double scale, double offset);

// Result matrices.

// The byte mask resampled onto `rect` of the frame image (frame_basis: basis coordinates to image
// pixels); 0 wherever the mask does not reach. A mask whose payload is not width x height bytes is an
// engine error.
cv::Mat mask_to_roi_mat(const transformed_mask<std::vector<uint8_t>>& mask, const transformation& frame_basis,
                        const cv::Rect& rect);

// The newest result T of the frame warped onto `rect` (the all-zero rectangle: the whole image);
// both halves of a left/right result as their per-pixel maximum. With |scale - 1| > 0.001 the
// result becomes float, value * scale + offset; otherwise it stays 8-bit. A frame without T raises
// "There is no result in fd to process"; the frame needs its full image.
template <typename T>
cv::Mat get_mask_from_fd(const frame_data& frame, float scale, float offset, cv::Rect rect) {
    if (!frame.try_get_data<T>()) VNT_THROW("There is no result in fd to process");
    const T& result = frame.get_data<T>();
    const full_image_t& image = frame.get_data<full_image_t>();
    if (rect == cv::Rect()) {
        const image_format format = image.get_format();
        rect = cv::Rect(0, 0, static_cast<int>(format.width), static_cast<int>(format.height));
    }
    cv::Mat mat;
    if constexpr (requires { result.left, result.right; }) {
        mat = mask_to_roi_mat(result.left, image.basis_transform, rect);
        const cv::Mat right = mask_to_roi_mat(result.right, image.basis_transform, rect);
        cv::max(mat, right, mat);
    } else {
        mat = mask_to_roi_mat(result, image.basis_transform, rect);
    }
    if (std::abs(scale - 1.f) > 0.001f) mat.convertTo(mat, CV_32F, scale, offset);
    return mat;
}

} // namespace vnt::nn
