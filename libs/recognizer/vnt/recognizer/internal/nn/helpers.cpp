/*
 * Turns a frame into the float tensor of a network and brings result masks back to frame
 * coordinates. The region functions build a transformation from frame to network input, the warps
 * chain it behind the image's own basis and draw into the caller's byte buffer, and the preprocess
 * functions scale those bytes into the caller's tensor. Warped matrices are headers over that
 * buffer, so they last no longer than its memory and change when it is reused. Transformations
 * chain left to right with `>>`. Sizes are checked before raw pointers are wrapped, because such a
 * header knows nothing of the memory behind it.
 */
#include "vnt/recognizer/internal/nn/helpers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <libyuv.h>
#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/recognizer/internal/utils/perf_meter.hpp"

namespace vnt::nn {

namespace {

using utils::perf_meter;

// Chroma samples along a side of n luma pixels at subsampling d.
int chroma_size(int n, int d) { return (n + d - 1) / d; }

transformation scale_transformation(float s) {
    return transformation(s, s, 0.f, 0.f, transformation::rotate_t::deg_0, false, false);
}

// Tensors must match exactly, since the matrix laid over them covers every value; warp buffers go
// through check_at_least instead, so one large buffer can serve several input sizes.
void check_size(std::size_t actual, std::size_t expected, const char* what) {
    if (actual != expected)
        VNT_THROW(std::string(what) + " holds " + std::to_string(actual) + " values, expected " +
                  std::to_string(expected));
}

void check_at_least(std::size_t actual, std::size_t expected, const char* what) {
    if (actual < expected)
        VNT_THROW(std::string(what) + " holds " + std::to_string(actual) + " bytes, needs " + std::to_string(expected));
}

// Bytes of one pixel of an 8-bit frame, 0 for a YUV frame.
std::size_t frame_pixel_bytes(const full_image_t& image) {
    // The 0 doubles as the YUV marker that the two size functions below branch on.
    if (!image.has_data<bpc8_image_t>()) return 0;
    return bpc8_image_t::bytes_per_pixel(image.get_data<bpc8_image_t>().get_pixel_format());
}

// A YUV frame needs two regions of 3 * area: the warped planes in the first, the RGB result in the
// second. An 8-bit frame is warped and converted in one place, so its own pixel size is enough.
// These figures must follow the offsets used in transform_fullimg_rgb_into_buf.
std::size_t rgb_warp_bytes(const full_image_t& image, int width, int height) {
    const std::size_t area = std::size_t(width) * std::size_t(height);
    const std::size_t pixel = frame_pixel_bytes(image);
    return pixel == 0 ? 6 * area : pixel * area;
}

// Y and full-size UV take 3 * area. An 8-bit frame also needs an RGB scratch behind them, warped
// in the source's pixel size: 3 + 4 = 7 areas for four-byte pixels, 3 + 3 = 6 for three-byte ones.
std::size_t yuv_warp_bytes(const full_image_t& image, int width, int height) {
    const std::size_t area = std::size_t(width) * std::size_t(height);
    const std::size_t pixel = frame_pixel_bytes(image);
    return pixel == 0 ? 3 * area : (pixel == 4 ? 7 : 6) * area;
}

// Has to run before an area is computed, because a negative int cast to size_t becomes a huge
// number.
void check_dims(int width, int height) {
    if (width <= 0 || height <= 0)
        VNT_THROW("Network input size must be positive, got " + std::to_string(width) + "x" + std::to_string(height));
}

const uint8_t* row_data(const cv::Mat& m) { return m.ptr<uint8_t>(0); }

} // namespace

// Regions of interest.

input_roi frame_input_roi(const frame_data& frame, int width, int height, int angle, rect_fit_mode mode) {
    return frame_input_roi(frame.get_data<full_image_t>(), width, height, angle, mode);
}

input_roi frame_input_roi(const full_image_t& image, int width, int height, int angle, rect_fit_mode mode) {
    // Angle 0 with a face orientation of 90 gives 270. In C++ the remainder of a negative number
    // is not positive, so the next line lifts it into 0..359. The value is then cast to the
    // rotation enum without rounding, so the two angles should differ by a multiple of 90.
    int rotation = (angle - image.get_format().face_orientation + 360) % 360;
    if (rotation < 0) rotation += 360;
    pixel_rect source = image.rect;
    pixel_rect target(0, 0, width, height);
    // For a quarter turn the source's width lies along the target's height. The sides are swapped
    // so that the aspect ratios are compared as they will meet, then swapped back because the
    // transformation takes its source in frame orientation.
    if (rotation != 0 && rotation != 180) {
        source.transpose();
        fit_rects_aspect_ratio(source, target, mode);
        source.transpose();
    } else {
        fit_rects_aspect_ratio(source, target, mode);
    }
    return {transformation(source, target, static_cast<transformation::rotate_t>(rotation), false, false), target};
}

transformation rotation_transformation(float angle, float cx, float cy) {
    // OpenCV takes the angle in degrees, counter-clockwise for positive values, and returns a 2x3
    // matrix of doubles, which is why it is read with at<double> and narrowed by hand.
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(cx, cy), angle, 1.0);
    std::array<float, 9> values{};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) values[std::size_t(3 * r + c)] = static_cast<float>(m.at<double>(r, c));
    // The last row becomes 0, 0, 1, which extends the 2x3 affine matrix to the row-major 3x3 form;
    // the two zeros come from the value initialisation.
    values[8] = 1.f;
    return transformation(values);
}

transformation face_roi_transformation(const full_image_t& image, const std::array<cv::Point2f, 4>& box, int width,
                                       int height, float angle, bool flip) {
    const std::vector<cv::Point2f> corners(box.begin(), box.end());
    // Takes the upright integer rectangle around the four corners, so a tilted box grows to its
    // bounding rectangle before the fit.
    const cv::Rect bounds = cv::boundingRect(corners);
    pixel_rect face(bounds.x, bounds.y, bounds.width, bounds.height);
    pixel_rect target(0, 0, width, height);
    fit_rects_aspect_ratio(face, target, rect_fit_mode::fit);
    const image_format format = image.get_format();
    // The frame is turned about its centre first and the rectangle is cut afterwards, so the box
    // must be given in coordinates of the turned frame, computed for the same angle.
    const transformation rotation =
        rotation_transformation(angle, float(format.width) / 2.f, float(format.height) / 2.f);
    return rotation >> transformation(face, target, transformation::rotate_t::deg_0, flip, false);
}

transformation landmarks_roi_transformation(const full_image_t& image, const std::vector<float>& landmarks,
                                            unsigned width, unsigned height, float angle, const cv::Vec4f& margins,
                                            const std::vector<int>& indices, bool flip) {
    // The box is asked for in the aspect ratio of the network input, computed in float because an
    // integer division of the two unsigned sizes would truncate.
    const float aspect = float(width) / float(height);
    const image_format format = image.get_format();
    // The same angle goes to the box and to face_roi_transformation; with different angles the box
    // would be cut from a differently turned frame.
    const auto corners =
        utils::landmarks_rotated_box(landmarks, format.width, format.height, angle, margins, indices, false, aspect);
    return face_roi_transformation(image, corners, int(width), int(height), angle, flip);
}

transformation eyes_aligned_transformation(const frx_recognition_result& result, unsigned width, unsigned height) {
    // 68 landmarks are 136 floats stored as x, y pairs. The check covers the highest index read
    // below, 109.
    if (result.faces.empty() || result.faces[0].landmarks.size() < 136)
        VNT_THROW("Eyes-aligned input needs a face with 68 landmarks");
    const std::vector<float>& lms = result.faces[0].landmarks;
    const unsigned s = std::min(width, height);
    // Float index 72 is x of landmark 36, and the others are landmarks 45, 48 and 54: the outer
    // eye corners and the mouth corners in the common 68-point scheme. Their order must match that
    // of the layout points.
    const cv::Point2f source[4] = {{lms[72], lms[73]}, {lms[90], lms[91]}, {lms[96], lms[97]}, {lms[108], lms[109]}};
    const cv::Point2f layout[4] = {{424, 252}, {224, 251}, {375, 408}, {263, 405}};
    cv::Point2f target[4];
    // The layout is given on a 664-unit square and its coordinates are swapped here. With s = 664
    // the first point (424, 252) becomes (252, 424) and the second becomes (251, 224), so both eye
    // points share nearly the same x. The shorter side sets the scale, so a non-square input holds
    // the layout in its top-left square.
    for (int i = 0; i < 4; ++i) target[i] = cv::Point2f(layout[i].y * float(s) / 664.f, layout[i].x * float(s) / 664.f);
    // Four point pairs fix the eight unknowns of a perspective matrix exactly, with no averaging,
    // so an error in one landmark shifts the whole crop.
    const cv::Mat p = cv::getPerspectiveTransform(source, target, cv::DECOMP_LU);
    std::array<float, 9> values{};
    for (int i = 0; i < 9; ++i) values[std::size_t(i)] = static_cast<float>(p.at<double>(i / 3, i % 3));
    // The landmarks live in the coordinates that the result's basis leads to, so that basis has to
    // be applied before the perspective step.
    return result.basis_transform >> transformation(values);
}

cv::Rect landmarks_bounding_rect(const std::vector<float>& landmarks, int first, int end, int image_width,
                                 int image_height, float divisor_x, float divisor_y) {
    // Minima start at the far edge and maxima at 0, so the first landmark replaces them. The range
    // [first, end) must not be empty: the bounds would stay inverted and the rectangle's size
    // would come out negative.
    int min_x = image_width, max_x = 0, min_y = image_height, max_y = 0;
    for (int i = first; i < end; ++i) {
        // Coordinates are truncated to whole pixels, and at() throws when the range runs past the
        // landmarks.
        const auto x = static_cast<int>(landmarks.at(2 * std::size_t(i)));
        const auto y = static_cast<int>(landmarks.at(2 * std::size_t(i) + 1));
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    // The margin on each side is the extent divided by the divisor, so a larger divisor gives a
    // tighter box. For x from 100 to 200 and a divisor of 4 the margin is 25, giving 75 to 225; an
    // image 210 wide clips that to x = 75, width 135.
    const auto mx = static_cast<int>(float(max_x - min_x) / divisor_x);
    const auto my = static_cast<int>(float(max_y - min_y) / divisor_y);
    // Both margins are computed before this line, because min_x and max_x are overwritten here.
    min_x = std::max(min_x - mx, 0);
    min_y = std::max(min_y - my, 0);
    max_x = std::min(max_x + mx, image_width);
    max_y = std::min(max_y + my, image_height);
    return {min_x, min_y, max_x - min_x, max_y - min_y};
}

std::vector<cv::Vec4f> to_homogeneous_points(const std::vector<float>& points) {
    // Reads x, y, z triples; one or two floats left at the end are dropped, so 7 floats give 2
    // points. The fourth component is 1 so that the translation of a 4x4 matrix takes effect.
    std::vector<cv::Vec4f> result(points.size() / 3);
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = {points[3 * i], points[3 * i + 1], points[3 * i + 2], 1.f};
    return result;
}

float point_distance(float x1, float y1, float x2, float y2) { return std::hypot(x2 - x1, y2 - y1); }
float point_distance(const cv::Point2f& a, const cv::Point2f& b) { return point_distance(a.x, a.y, b.x, b.y); }
float point_distance(const cv::Point3f& a, const cv::Point3f& b) {
    const cv::Point3f d = b - a;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// Warps.

void transform_mat(const cv::Mat& src, cv::Mat& dst, const transformation& src_t, const transformation& dst_t,
                   uint8_t fill, int border) {
    // The destination is usually a header over the caller's buffer with its type already chosen,
    // so no conversion of depth or channels can happen on the way.
    VNT_CHECK(src.type() == dst.type());
    // Both transformations start from the same shared coordinates. Inverting the source's one
    // leads from source pixels back to them, and dst_t leads on to the destination.
    transform(src, dst, src_t.inverse() >> dst_t, fill, static_cast<cv::BorderTypes>(border));
}

cv::Mat transform_fullimg_rgb_into_buf(const frame_data& frame, uint8_t* buffer, int width, int height,
                                       const transformation& t, int border, int d) {
    return transform_fullimg_rgb_into_buf(frame.get_data<full_image_t>(), buffer, width, height, t, border, d);
}

cv::Mat transform_fullimg_rgb_into_buf(const full_image_t& image, uint8_t* buffer, int width, int height,
                                       const transformation& t, int border, int d) {
    // Each thread has its own meter, so concurrent warps do not mix their timings, and the scoped
    // object ends the measurement on a throw as well as on a return.
    static thread_local perf_meter meter("transform_fullimg_rgb_into_buf");
    meter.start();
    perf_meter::scoped_stop stop(meter);
    check_dims(width, height);

    if (image.has_data<bpc8_image_t>()) {
        const cv::Mat source = bpc8_image_to_mat(image);
        // The warp keeps the frame's pixel layout and the conversion to RGB runs after it, on the
        // network-sized image rather than on the whole frame.
        cv::Mat destination(height, width, source.type(), buffer);
        transform_mat(source, destination, image.basis_transform, t, 0, border);
        // Keeping the result in place makes the returned matrix start at `buffer` even when
        // four-byte pixels shrink to three.
        convert_to_rgb(destination, image.get_data<bpc8_image_t>().get_pixel_format(), true);
        return destination;
    }
    // The libyuv conversions used below read chroma at half width and height, so planes warped
    // with d = 1 would be misread.
    VNT_CHECK_MSG(d == 2, "the RGB warp of a YUV frame subsamples chroma by 2");
    const yuv_format_t& format = image.get_data<yuv_image_t>().get_yuv_format();
    // The planes end before this offset, so the conversion never overwrites its own input. At
    // 224x224 the area is 50176: Y and chroma fill 75264 bytes and RGB starts at 150528.
    uint8_t* rgb = buffer + 3 * std::size_t(width) * std::size_t(height);
    if (format.format == yuv_format::nv12) {
        const auto planes = transform_fullimg_yuv_into_buf(image, buffer, width, height, t, border, d);
        return yuv_to_rgb(format, planes[0], planes[1], width, height, rgb);
    }
    // An i420 frame keeps U and V apart all the way, which spares merging the full-size chroma
    // planes before the warp.
    const auto planes = transform_fullimg_yuv_planes_into_buf(image, buffer, width, height, t, border, d);
    return yuv_to_rgb(format, planes[0], planes[1], planes[2], width, height, rgb);
}

std::array<cv::Mat, 2> transform_fullimg_yuv_into_buf(const frame_data& frame, uint8_t* buffer, int width, int height,
                                                      const transformation& t, int border, int d) {
    return transform_fullimg_yuv_into_buf(frame.get_data<full_image_t>(), buffer, width, height, t, border, d);
}

std::array<cv::Mat, 2> transform_fullimg_yuv_into_buf(const full_image_t& image, uint8_t* buffer, int width, int height,
                                                      const transformation& t, int border, int d) {
    static thread_local perf_meter meter("transform_fullimg_yuv_into_buf");
    meter.start();
    perf_meter::scoped_stop stop(meter);
    check_dims(width, height);
    VNT_CHECK_MSG(d == 1 || d == 2, "chroma subsampling is 1 or 2");
    const std::size_t area = std::size_t(width) * std::size_t(height);
    cv::Mat y(height, width, CV_8UC1, buffer);

    if (image.has_data<bpc8_image_t>()) {
        // The OpenCV conversion below gives one chroma pair per pixel, and nothing here reduces it
        // to half size.
        VNT_CHECK_MSG(d == 1, "the YUV warp of an 8-bit frame keeps chroma at full size");
        // The RGB scratch lies behind the Y and UV areas, so splitting it into them cannot
        // overwrite pixels still to be read.
        cv::Mat rgb = transform_fullimg_rgb_into_buf(image, buffer + 3 * area, width, height, t, border, d);
        cv::cvtColor(rgb, rgb, cv::COLOR_RGB2YUV);
        cv::Mat uv(height, width, CV_8UC2, buffer + area);
        // mixChannels numbers the channels of all outputs in one row: 0 is Y, 1 and 2 are the two
        // channels of uv. The pairs therefore send U and V to the interleaved matrix.
        const int from_to[] = {0, 0, 1, 1, 2, 2};
        cv::Mat outputs[] = {y, uv};
        cv::mixChannels(&rgb, 1, outputs, 2, from_to, 3);
        return {y, uv};
    }

    const auto [frame_y, frame_uv] = yuv_image_to_mats(image);
    transform_mat(frame_y, y, image.get_subchannel_basis_transform(1.f), t, 0, border);
    // Subsampled sizes round up, so a width of 5 gives 3 chroma columns at d = 2.
    cv::Mat uv(chroma_size(height, d), chroma_size(width, d), CV_8UC2, buffer + area);
    // The frame's chroma has half the luma resolution, hence the basis for factor 2. The target is
    // the luma transformation shrunk by d, so d = 1 enlarges chroma to full size. The fill is 128,
    // the neutral chroma value; 0 would tint the area outside the frame green.
    transform_mat(frame_uv, uv, image.get_subchannel_basis_transform(2.f), t >> scale_transformation(1.f / float(d)),
                  128, border);
    return {y, uv};
}

std::array<cv::Mat, 3> transform_fullimg_yuv_planes_into_buf(const full_image_t& image, uint8_t* buffer, int width,
                                                             int height, const transformation& t, int border, int d) {
    check_dims(width, height);
    VNT_CHECK_MSG(d == 1 || d == 2, "chroma subsampling is 1 or 2");
    // Throws for nv12, whose chroma is interleaved, so callers choose this function by the frame's
    // format.
    const auto [frame_y, frame_u, frame_v] = yuv_image_to_planes(image);
    const std::size_t area = std::size_t(width) * std::size_t(height);
    const int cw = chroma_size(width, d);
    const int ch = chroma_size(height, d);
    cv::Mat y(height, width, CV_8UC1, buffer);
    cv::Mat u(ch, cw, CV_8UC1, buffer + area);
    // The three planes are packed without gaps. For 5x5 at d = 2 chroma is 3x3: U starts at byte
    // 25, V at 34, and the data ends at 43.
    cv::Mat v(ch, cw, CV_8UC1, buffer + area + std::size_t(cw) * std::size_t(ch));
    transform_mat(frame_y, y, image.get_subchannel_basis_transform(1.f), t, 0, border);
    const transformation chroma_t = t >> scale_transformation(1.f / float(d));
    const transformation chroma_basis = image.get_subchannel_basis_transform(2.f);
    transform_mat(frame_u, u, chroma_basis, chroma_t, 128, border);
    transform_mat(frame_v, v, chroma_basis, chroma_t, 128, border);
    return {y, u, v};
}

// Colour conversions.

const libyuv::YuvConstants* select_yuv_constants(int color_range, int color_standard) {
    const bool bt601 = color_standard == 0;
    switch (color_range) {
    case 0:
        return bt601 ? &libyuv::kYuvI601Constants : &libyuv::kYuvH709Constants;
    case 1:
        // The JPEG table is libyuv's name for full-range BT.601; F709 is full-range BT.709, while
        // I601 and H709 are their video-range counterparts.
        return bt601 ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvF709Constants;
    default:
        VNT_THROW_ARGUMENT("Incorrect yuv format");
    }
}

namespace {

const libyuv::YuvConstants* constants_of(const yuv_format_t& format) {
    // Relies on the numeric values of the two enums, so reordering their members would silently
    // select another matrix.
    return select_yuv_constants(static_cast<int>(format.range), static_cast<int>(format.standard));
}

cv::Mat rgb_output(int width, int height, uint8_t* output) {
    // With an output pointer the matrix borrows the caller's memory and must not outlive it;
    // without one it owns its pixels.
    return output ? cv::Mat(height, width, CV_8UC3, output) : cv::Mat(height, width, CV_8UC3);
}

} // namespace

int nv12_to_rgb24(const yuv_format_t& format, const uint8_t* y, const uint8_t* uv, int width, int height,
                  uint8_t* output) {
    // An interleaved row holds two bytes per chroma sample, rounded up: 6 bytes for a width of 5.
    // Rows are taken as packed, with no padding.
    return libyuv::NV12ToRGB24Matrix(y, width, uv, 2 * chroma_size(width, 2), output, 3 * width, constants_of(format),
                                     width, height);
}

int i420_to_rgb24(const yuv_format_t& format, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                  int height, uint8_t* output) {
    const int cw = chroma_size(width, 2);
    return libyuv::I420ToRGB24Matrix(y, width, u, cw, v, cw, output, 3 * width, constants_of(format), width, height);
}

cv::Mat yuv_to_rgb(const yuv_format_t& format, const cv::Mat& y, const cv::Mat& uv, int width, int height,
                   uint8_t* output) {
    static thread_local perf_meter meter("yuv_to_rgb");
    meter.start();
    perf_meter::scoped_stop stop(meter);
    const libyuv::YuvConstants* constants = constants_of(format);
    cv::Mat result = rgb_output(width, height, output);
    // Strides come from the matrices, so padded rows work here, unlike in nv12_to_rgb24.
    libyuv::NV12ToRGB24Matrix(row_data(y), static_cast<int>(y.step), row_data(uv), static_cast<int>(uv.step),
                              result.data, static_cast<int>(result.step), constants, width, height);
    // libyuv's RGB24 stores B, G, R in memory. The swap keeps size and type, so OpenCV reuses the
    // matrix and the result stays in `output`.
    cv::cvtColor(result, result, cv::COLOR_BGR2RGB);
    return result;
}

cv::Mat yuv_to_rgb(const yuv_format_t& format, const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, int width,
                   int height, uint8_t* output) {
    static thread_local perf_meter meter("yuv_to_rgb");
    meter.start();
    perf_meter::scoped_stop stop(meter);
    const libyuv::YuvConstants* constants = constants_of(format);
    cv::Mat result = rgb_output(width, height, output);
    libyuv::I420ToRGB24Matrix(row_data(y), static_cast<int>(y.step), row_data(u), static_cast<int>(u.step), row_data(v),
                              static_cast<int>(v.step), result.data, static_cast<int>(result.step), constants, width,
                              height);
    cv::cvtColor(result, result, cv::COLOR_BGR2RGB);
    return result;
}

int rgb_to_yuv_i420(const yuv_format_t& format, const uint8_t* src, int src_stride, uint8_t* y, int y_stride,
                    uint8_t* u, int u_stride, uint8_t* v, int v_stride, int width, int height) {
    static thread_local perf_meter meter("rgb_to_yuv_i420");
    meter.start();
    perf_meter::scoped_stop stop(meter);
    // Only the range selects the conversion; the format's standard is not consulted. The raise
    // after the switch catches a value outside the enum.
    switch (format.range) {
    case color_range::video:
        return libyuv::RGB24ToI420(src, src_stride, y, y_stride, u, u_stride, v, v_stride, width, height);
    case color_range::full:
        return libyuv::RGB24ToJ420(src, src_stride, y, y_stride, u, u_stride, v, v_stride, width, height);
    }
    ::vnt::detail::raise_logic_error(__FILE__, __LINE__, "Unsupported color_range");
}

cv::Mat yuv_image_to_rgb(const yuv_image_t& image, int width, int height, uint8_t* output) {
    const yuv_format_t& format = image.get_yuv_format();
    const int cw = chroma_size(width, 2);
    const int ch = chroma_size(height, 2);
    // The planes are wrapped with the caller's width and height and no stride, so these must be
    // the image's real size and its rows must be packed.
    const cv::Mat y(height, width, CV_8UC1, image.plane(0).get());
    if (format.format == yuv_format::nv12)
        return yuv_to_rgb(format, y, cv::Mat(ch, cw, CV_8UC2, image.plane(1).get()), width, height, output);
    if (format.format == yuv_format::i420)
        return yuv_to_rgb(format, y, cv::Mat(ch, cw, CV_8UC1, image.plane(1).get()),
                          cv::Mat(ch, cw, CV_8UC1, image.plane(2).get()), width, height, output);
    VNT_THROW_ARGUMENT("Incorrect yuv format");
}

cv::Mat full_image_to_mat(const full_image_t& image) {
    if (image.has_data<yuv_image_t>()) {
        const auto [y, uv] = yuv_image_to_mats(image);
        cv::Mat vu(uv.size(), CV_8UC2);
        // OpenCV's YCrCb order puts Cr before Cb, while the frame's pairs are U (Cb) first, so the
        // channels are exchanged; without this red and blue would trade places.
        const int swap[] = {0, 1, 1, 0};
        cv::mixChannels(&uv, 1, &vu, 1, swap, 2);
        cv::Mat vu_full;
        // Chroma is enlarged to the size of Y because merge needs parts of equal size.
        cv::resize(vu, vu_full, y.size(), 0, 0, cv::INTER_LINEAR);
        cv::Mat ycrcb;
        const cv::Mat parts[] = {y, vu_full};
        cv::merge(parts, 2, ycrcb);
        cv::Mat rgb;
        cv::cvtColor(ycrcb, rgb, cv::COLOR_YCrCb2RGB);
        return rgb;
    }
    if (image.has_data<bpc8_image_t>()) {
        cv::Mat mat = bpc8_image_to_mat(image);
        // The matrix still points at the frame's shared pixels here; passing false makes
        // convert_to_rgb clone them first, so the frame stays unchanged and the result owns its
        // memory.
        convert_to_rgb(mat, image.get_data<bpc8_image_t>().get_pixel_format(), false);
        return mat;
    }
    return {};
}

void convert_to_rgb(cv::Mat& mat, interfaces::pixel_format format, bool keep_in_place) {
    if (!keep_in_place) mat = mat.clone();
    // Taken after the optional clone, so it names the memory the conversion starts from; comparing
    // with it later shows whether OpenCV allocated a new matrix.
    uint8_t* const original = mat.data;
    switch (format) {
    case interfaces::pixel_format::rgb:
        return;
    case interfaces::pixel_format::rgba:
        // Going from four channels to three changes the matrix type, so OpenCV allocates new
        // memory for the result. The bgr case keeps its type and stays where it is.
        cv::cvtColor(mat, mat, cv::COLOR_RGBA2RGB);
        break;
    case interfaces::pixel_format::bgr:
        cv::cvtColor(mat, mat, cv::COLOR_BGR2RGB);
        break;
    case interfaces::pixel_format::bgra:
        cv::cvtColor(mat, mat, cv::COLOR_BGRA2RGB);
        break;
    case interfaces::pixel_format::argb: {
        cv::Mat rgb(mat.size(), CV_8UC3);
        // Alpha comes first in this layout, so source channels 1, 2, 3 become 0, 1, 2 and channel
        // 0 is dropped.
        const int from_to[] = {1, 0, 2, 1, 3, 2};
        cv::mixChannels(&mat, 1, &rgb, 1, from_to, 3);
        mat = rgb;
        break;
    }
    // Other formats pass through unchanged, with the channel count they came with.
    default:
        return;
    }
    // Copies a reallocated result back to the start of the original memory as packed three-byte
    // pixels: a 10x10 RGBA image of 400 bytes ends up in the first 300. The memory must belong to
    // someone other than `mat`, whose reference to it has already been dropped.
    if (keep_in_place && mat.data != original) {
        cv::Mat in_place(mat.size(), mat.type(), original);
        mat.copyTo(in_place);
        mat = in_place;
    }
}

cv::Mat bpc8_image_to_mat(const full_image_t& image) {
    const bpc8_image_t& pixels = image.get_data<bpc8_image_t>();
    const image_format format = pixels.get_format();
    const int bytes = bpc8_image_t::bytes_per_pixel(pixels.get_pixel_format());
    // Each byte of a pixel becomes one channel, and no step is given, so the rows must be packed.
    return cv::Mat(static_cast<int>(format.height), static_cast<int>(format.width), CV_8UC(bytes), pixels.get_data());
}

std::tuple<cv::Mat, cv::Mat> yuv_image_to_mats(const full_image_t& image) {
    const yuv_image_t& yuv = image.get_data<yuv_image_t>();
    const image_format format = yuv.get_format();
    const int w = static_cast<int>(format.width);
    const int h = static_cast<int>(format.height);
    const int cw = chroma_size(w, 2);
    const int ch = chroma_size(h, 2);
    const cv::Mat y(h, w, CV_8UC1, yuv.plane(0).get());
    switch (yuv.get_yuv_format().format) {
    case yuv_format::nv12:
        return {y, cv::Mat(ch, cw, CV_8UC2, yuv.plane(1).get())};
    case yuv_format::i420: {
        const cv::Mat planes[] = {cv::Mat(ch, cw, CV_8UC1, yuv.plane(1).get()),
                                  cv::Mat(ch, cw, CV_8UC1, yuv.plane(2).get())};
        cv::Mat uv;
        cv::merge(planes, 2, uv);
        return {y, uv};
    }
    }
    VNT_THROW_ARGUMENT("Incorrect yuv format");
}

std::tuple<cv::Mat, cv::Mat, cv::Mat> yuv_image_to_planes(const full_image_t& image) {
    const yuv_image_t& yuv = image.get_data<yuv_image_t>();
    // Separate U and V planes exist only in i420; the size and plane arguments below would misread
    // interleaved chroma.
    if (yuv.get_yuv_format().format != yuv_format::i420) VNT_THROW_ARGUMENT("Incorrect yuv format");
    const image_format format = yuv.get_format();
    const int w = static_cast<int>(format.width);
    const int h = static_cast<int>(format.height);
    const int cw = chroma_size(w, 2);
    const int ch = chroma_size(h, 2);
    return {cv::Mat(h, w, CV_8UC1, yuv.plane(0).get()), cv::Mat(ch, cw, CV_8UC1, yuv.plane(1).get()),
            cv::Mat(ch, cw, CV_8UC1, yuv.plane(2).get())};
}

// Gives a view, a padded copy or a constant matrix, depending on how roi meets src. The view
// shares src's pixels, so writing to it changes src.
cv::Mat crop_roi(cv::Mat& src, const cv::Rect& roi) {
    VNT_CHECK(roi.width >= 0);
    VNT_CHECK(roi.height >= 0);
    const double fill = src.channels() == 2 ? 128 : 0;
    // The comparison is strict, so a region touching the right or bottom edge takes the copying
    // path: with 10 columns, x = 2 and width 8 fail 10 < 10 and are copied with no padding.
    if (roi.x >= 0 && roi.y >= 0 && roi.x + roi.width < src.cols && roi.y + roi.height < src.rows) return src(roi);
    const cv::Rect clipped = roi & cv::Rect(0, 0, src.cols, src.rows);
    if (clipped.area() > 0) {
        // Each side is padded by the part of roi that lies outside. For x = -2 and width 5 the
        // clipped part is 3 wide and left is 2, which restores the requested 5.
        const int top = std::max(-roi.y, 0);
        const int left = std::max(-roi.x, 0);
        const int right = std::max(roi.x + roi.width - src.cols, 0);
        const int bottom = std::max(roi.y + roi.height - src.rows, 0);
        cv::Mat padded;
        cv::copyMakeBorder(src(clipped), padded, top, bottom, left, right, cv::BORDER_REPLICATE);
        // The caller's src is replaced by the padded crop, so it has roi's size afterwards and its
        // old coordinates no longer apply.
        src = padded;
        return src;
    }
    // Without any overlap there is no edge to repeat, so the result is flat: 128 for two-channel
    // chroma, 0 otherwise.
    return cv::Mat(roi.height, roi.width, src.type(), cv::Scalar(fill, fill, fill, 0));
}

// Float tensors.

void mat_to_float_buffer(const cv::Mat& mat, float* destination, double scale, double offset) {
    VNT_CHECK(mat.channels() == 1);
    if (scale == 1.0 && offset == 0.0 && mat.depth() == CV_32F) {
        // The matrix may already be a header over the destination; there is nothing to do then,
        // and memcpy must not be given overlapping ranges.
        if (mat.ptr<float>(0) == destination) return;
        if (mat.isContinuous()) {
            std::memcpy(destination, mat.data, mat.total() * sizeof(float));
            return;
        }
        // Rows of a view are separated by gaps, so they are copied one by one and packed tightly
        // in the destination.
        for (int r = 0; r < mat.rows; ++r)
            std::memcpy(destination + std::size_t(r) * std::size_t(mat.cols), mat.ptr<float>(r),
                        std::size_t(mat.cols) * sizeof(float));
        return;
    }
    // The header has the exact size and type convertTo will ask for, so it writes to `destination`
    // instead of allocating. Each value becomes value * scale + offset: with scale 0.5 and offset
    // -1, 10 becomes 4.
    cv::Mat out(mat.rows, mat.cols, CV_32F, destination);
    mat.convertTo(out, CV_32F, scale, offset);
}

cv::Mat preprocess_rgb_input(const frame_data& frame, std::vector<float>& tensor, std::vector<uint8_t>& buffer,
                             const std::optional<std::vector<float>>& extra, int width, int height, int channels,
                             double scale, double offset, const transformation& t, int border) {
    check_dims(width, height);
    const full_image_t& image = frame.get_data<full_image_t>();
    const std::size_t area = std::size_t(width) * std::size_t(height);
    if (channels != (extra ? 4 : 3)) VNT_THROW("An RGB tensor has 3 channels, 4 with an extra channel");
    check_size(tensor.size(), area * std::size_t(channels), "The input tensor");
    check_at_least(buffer.size(), rgb_warp_bytes(image, width, height), "The warp buffer");
    // Just the first value is used here, spread over a whole plane, whereas preprocess_yuv_input
    // expects one value per pixel.
    if (extra && extra->empty()) VNT_THROW("The extra channel holds no value");

    const cv::Mat rgb = transform_fullimg_rgb_into_buf(image, buffer.data(), width, height, t, border, 2);
    cv::Mat tensor_mat(height, width, CV_32FC(channels), tensor.data());
    if (!extra) {
        // The converted type equals that of tensor_mat, so the floats land in the caller's tensor
        // as interleaved R, G, B.
        rgb.convertTo(tensor_mat, CV_32F, scale, offset);
        return rgb;
    }
    cv::Mat planes[4];
    cv::split(rgb, planes);
    for (int i = 0; i < 3; ++i) planes[i].convertTo(planes[i], CV_32F, scale, offset);
    // The extra value joins after the scaling and reaches the network as given.
    planes[3] = cv::Mat(height, width, CV_32F, cv::Scalar(extra->front()));
    cv::merge(planes, 4, tensor_mat);
    return rgb;
}

std::array<cv::Mat, 2> preprocess_yuv_input(const frame_data& frame, std::vector<float>& tensor,
                                            std::vector<uint8_t>& buffer,
                                            const std::optional<std::vector<float>>& extra, int width, int height,
                                            int channels, double scale, double offset, const transformation& t,
                                            int border) {
    check_dims(width, height);
    const full_image_t& image = frame.get_data<full_image_t>();
    const std::size_t area = std::size_t(width) * std::size_t(height);
    if (channels != (extra ? 4 : 3)) VNT_THROW("A YUV tensor has 3 channels, 4 with an extra channel");
    check_size(tensor.size(), area * std::size_t(channels), "The input tensor");
    check_at_least(buffer.size(), yuv_warp_bytes(image, width, height), "The warp buffer");
    if (extra) check_size(extra->size(), area, "The extra channel");

    // With d = 1 chroma comes at full size, so every pixel of the tensor has its own U and V.
    const auto planes = transform_fullimg_yuv_into_buf(image, buffer.data(), width, height, t, border, 1);
    cv::Mat parts[3];
    planes[0].convertTo(parts[0], CV_32F, scale, offset);
    planes[1].convertTo(parts[1], CV_32F, scale, offset);
    // Wraps the caller's values without a copy or scaling; the const_cast is sound because merge
    // only reads its inputs.
    if (extra) parts[2] = cv::Mat(height, width, CV_32F, const_cast<float*>(extra->data()));
    cv::Mat tensor_mat(height, width, CV_32FC(channels), tensor.data());
    // One Y channel, two chroma channels and the optional extra one add up to the 3 or 4 channels
    // of tensor_mat, interleaved per pixel in that order.
    cv::merge(parts, extra ? 3 : 2, tensor_mat);
    return planes;
}

cv::Mat preprocess_rgb_input_planar(const frame_data& frame, std::vector<float>& tensor, std::vector<uint8_t>& buffer,
                                    int width, int height, double scale, double offset, const transformation& t,
                                    int border) {
    check_dims(width, height);
    const full_image_t& image = frame.get_data<full_image_t>();
    const std::size_t area = std::size_t(width) * std::size_t(height);
    check_size(tensor.size(), 3 * area, "The input tensor");
    check_at_least(buffer.size(), rgb_warp_bytes(image, width, height), "The warp buffer");
    const cv::Mat rgb = transform_fullimg_rgb_into_buf(image, buffer.data(), width, height, t, border, 2);
    cv::Mat planes[3];
    cv::split(rgb, planes);
    // Planes follow each other whole: for a 4x2 input R starts at 0, G at 8 and B at 16.
    for (std::size_t i = 0; i < 3; ++i) mat_to_float_buffer(planes[i], tensor.data() + i * area, scale, offset);
    return rgb;
}

std::array<cv::Mat, 2> preprocess_yuv_input_planar(const frame_data& frame, std::vector<float>& tensor,
                                                   std::vector<uint8_t>& buffer, int width, int height, double scale,
                                                   double offset, const transformation& t, int border) {
    check_dims(width, height);
    const full_image_t& image = frame.get_data<full_image_t>();
    const std::size_t area = std::size_t(width) * std::size_t(height);
    check_size(tensor.size(), 3 * area, "The input tensor");
    check_at_least(buffer.size(), yuv_warp_bytes(image, width, height), "The warp buffer");
    const auto planes = transform_fullimg_yuv_into_buf(image, buffer.data(), width, height, t, border, 1);
    cv::Mat uv[2];
    // The warp leaves U and V interleaved, so they are separated before each gets its own plane
    // behind Y.
    cv::split(planes[1], uv);
    mat_to_float_buffer(planes[0], tensor.data(), scale, offset);
    mat_to_float_buffer(uv[0], tensor.data() + area, scale, offset);
    mat_to_float_buffer(uv[1], tensor.data() + 2 * area, scale, offset);
    return planes;
}

// Result matrices.

cv::Mat mask_to_roi_mat(const transformed_mask<std::vector<uint8_t>>& mask, const transformation& frame_basis,
                        const cv::Rect& rect) {
    // The matrix below reads width * height bytes through a bare pointer, so the data must match
    // the stated size exactly.
    if (mask.width <= 0 || mask.height <= 0 || mask.data.size() != std::size_t(mask.width) * std::size_t(mask.height))
        VNT_THROW("Mask of " + std::to_string(mask.width) + "x" + std::to_string(mask.height) + " holds " +
                  std::to_string(mask.data.size()) + " bytes");
    if (rect.width <= 0 || rect.height <= 0)
        VNT_THROW("Mask rectangle must have a positive size, got " + std::to_string(rect.width) + "x" +
                  std::to_string(rect.height));
    const cv::Mat source(mask.height, mask.width, CV_8UC1, const_cast<uint8_t*>(mask.data.data()));
    cv::Mat result(rect.height, rect.width, CV_8UC1, cv::Scalar(0));
    // Moves the rectangle's corner to the origin: with rect.x = 30, frame column 30 becomes column
    // 0 of the result.
    const transformation shift(1.f, 1.f, -float(rect.x), -float(rect.y), transformation::rotate_t::deg_0, false, false);
    // Goes from mask pixels through the inverse of the mask's basis to the shared coordinates, on
    // to the frame and then into the rectangle. Parts of the rectangle the mask does not cover are
    // 0.
    transform_mat(source, result, mask.basis_transform, frame_basis >> shift, 0, cv::BORDER_CONSTANT);
    return result;
}

} // namespace vnt::nn
