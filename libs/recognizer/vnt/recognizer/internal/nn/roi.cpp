/*
 * Builds the geometry that carries a frame, a face box or a set of landmarks onto a network input,
 * without touching pixels. The fitting functions first match the aspect of a source and a target
 * rectangle, then make a transformation from the adjusted pair. For landmarks, a rotated box is
 * computed and handed to the face box function, which chains a rotation of the frame with the fit
 * of the box. Nothing is kept between calls.
 */
#include "vnt/recognizer/internal/nn/roi.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/recognizer/internal/nn/prepare_detail.hpp"

namespace vnt::nn {

using namespace detail;

// Regions of interest.

input_roi frame_input_roi(const frame_data& frame, int width, int height, int angle, rect_fit_mode mode) {
    return frame_input_roi(frame.get_data<full_image_t>(), width, height, angle, mode);
}

input_roi frame_input_roi(const full_image_t& image, int width, int height, int angle, rect_fit_mode mode) {
    // With angle 0 and face orientation 90 this gives 270. The result is cast straight to the
    // rotation enum below, so the difference has to be a multiple of 90.
    int rotation = (angle - image.get_format().face_orientation + 360) % 360;
    // A signed remainder keeps the sign of its dividend, so an angle far below the orientation is
    // brought back into 0 to 359 here.
    if (rotation < 0) rotation += 360;
    pixel_rect source = image.rect;
    pixel_rect target(0, 0, width, height);
    // A quarter turn swaps the sides, so a 640x480 source must be fitted as 480x640. It is
    // transposed back afterwards because the transformation expects the source in the frame's own
    // axes.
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
    const cv::Matx23d m = cv::getRotationMatrix2D_(cv::Point2f(cx, cy), angle, 1.0);
    std::array<float, 9> values{};
    // OpenCV yields the upper two rows of the matrix; they are stored row by row, and the last row
    // becomes 0, 0, 1.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) values[std::size_t(3 * r + c)] = static_cast<float>(m(r, c));
    values[8] = 1.f;
    return transformation(values);
}

transformation face_roi_transformation(const full_image_t& image, const std::array<cv::Point2f, 4>& box, int width,
                                       int height, float angle, bool flip) {
    // The matrix is only a header over the caller's four points, and boundingRect just reads them,
    // which makes the const_cast harmless. The result is an upright integer rectangle around the
    // corners.
    const cv::Rect bounds = cv::boundingRect(cv::Mat(4, 1, CV_32FC2, const_cast<cv::Point2f*>(box.data())));
    pixel_rect face(bounds.x, bounds.y, bounds.width, bounds.height);
    pixel_rect target(0, 0, width, height);
    fit_rects_aspect_ratio(face, target, rect_fit_mode::fit);
    const image_format format = image.get_format();
    const transformation rotation =
        rotation_transformation(angle, float(format.width) / 2.f, float(format.height) / 2.f);
    // The rotation has to come first, because the box is given in coordinates of the turned frame.
    return rotation >> transformation(face, target, transformation::rotate_t::deg_0, flip, false);
}

transformation landmarks_roi_transformation(const full_image_t& image, const std::vector<float>& landmarks,
                                            unsigned width, unsigned height, float angle, const cv::Vec4f& margins,
                                            const std::vector<int>& indices, bool flip) {
    const float aspect = float(width) / float(height);
    const image_format format = image.get_format();
    // The corners are computed for this angle, so the same angle must go to
    // face_roi_transformation; with different ones the box would miss the face.
    const auto corners =
        utils::landmarks_rotated_box(landmarks, format.width, format.height, angle, margins, indices, false, aspect);
    return face_roi_transformation(image, corners, int(width), int(height), angle, flip);
}

std::pair<pixel_rect, transformation> oriented_fit_transformation(const image_format& format, pixel_rect source,
                                                                  pixel_rect target) {
    // Cross-multiplying keeps the ratio test in integers: 640x720 gives 5760 on both sides and
    // counts as wide, while 480x640 gives 4320 against 5120 and does not.
    const bool wide = format.width * 9u >= format.height * 8u;
    const bool sideways =
        format.orientation != camera_orientation::deg_0 && format.orientation != camera_orientation::deg_180;
    transformation::rotate_t turn;
    // A quarter turn only for a wide frame from a sideways camera: a narrow frame from an upright
    // camera is an upright picture (a portrait photo, a tall window) and its face stands upright.
    if (!(wide && sideways)) {
        // Face orientation 90 is the case that matches: 90 + 450 = 540, which leaves 180.
        turn = (format.face_orientation + 450) % 360 == 180 ? transformation::rotate_t::deg_180
                                                            : transformation::rotate_t::deg_0;
        fit_rects_aspect_ratio(source, target, rect_fit_mode::fit);
    } else {
        turn = (format.face_orientation + 360) % 360 == 180 ? transformation::rotate_t::deg_90
                                                            : transformation::rotate_t::deg_270;
        // As in frame_input_roi, the fit has to see the sides as they will lie after the quarter
        // turn.
        source.transpose();
        fit_rects_aspect_ratio(source, target, rect_fit_mode::fit);
        source.transpose();
    }
    return {target, transformation(source, target, turn, false, false)};
}

transformation eyes_aligned_transformation(const frx_recognition_result& result, unsigned width, unsigned height) {
    // 136 floats are 68 x, y pairs; the check keeps the fixed indices below, which reach 109,
    // inside the vector.
    if (result.faces.empty() || result.faces[0].landmarks.size() < 136)
        VNT_THROW("Eyes-aligned input needs a face with 68 landmarks");
    const std::vector<float>& lms = result.faces[0].landmarks;
    const unsigned s = std::min(width, height);
    // Point n sits at 2n and 2n + 1, so these are landmarks 36, 45, 48 and 54.
    const cv::Point2f source[4] = {{lms[72], lms[73]}, {lms[90], lms[91]}, {lms[96], lms[97]}, {lms[108], lms[109]}};
    const cv::Point2f layout[4] = {{424, 252}, {224, 251}, {375, 408}, {263, 405}};
    cv::Point2f target[4];
    // Each layout entry is read with its axes swapped and scaled from a 664 unit template. For a
    // shorter side of 332 the first entry becomes (126, 212). Using one scale for both axes keeps
    // the template's proportions on inputs that are not square.
    for (int i = 0; i < 4; ++i) target[i] = cv::Point2f(layout[i].y * float(s) / 664.f, layout[i].x * float(s) / 664.f);
    // Four point pairs fix a perspective map exactly. OpenCV returns it as doubles, hence the
    // element type read below.
    const cv::Mat p = cv::getPerspectiveTransform(source, target, cv::DECOMP_LU);
    std::array<float, 9> values{};
    for (int i = 0; i < 9; ++i) values[std::size_t(i)] = static_cast<float>(p.at<double>(i / 3, i % 3));
    return result.basis_transform >> transformation(values);
}

cv::Rect landmarks_bounding_rect(const std::vector<float>& landmarks, int first, int end, int image_width,
                                 int image_height, float divisor_x, float divisor_y) {
    // The limits start inverted so that the first landmark replaces them; the range therefore
    // needs at least one landmark.
    int min_x = image_width, max_x = 0, min_y = image_height, max_y = 0;
    for (int i = first; i < end; ++i) {
        // Coordinates are truncated to whole pixels, and at() throws std::out_of_range if the
        // range runs past the vector.
        const auto x = static_cast<int>(landmarks.at(2 * std::size_t(i)));
        const auto y = static_cast<int>(landmarks.at(2 * std::size_t(i) + 1));
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    // Both margins come from the extent before clamping, and a larger divisor gives a smaller
    // margin. For x from 100 to 200 and divisor 4 the margin is 25, giving 75 to 225; an image 210
    // wide cuts that to 75 to 210, a width of 135. The divisors must not be zero.
    const auto mx = static_cast<int>(float(max_x - min_x) / divisor_x);
    const auto my = static_cast<int>(float(max_y - min_y) / divisor_y);
    min_x = std::max(min_x - mx, 0);
    min_y = std::max(min_y - my, 0);
    max_x = std::min(max_x + mx, image_width);
    max_y = std::min(max_y + my, image_height);
    return {min_x, min_y, max_x - min_x, max_y - min_y};
}

std::vector<cv::Vec4f> to_homogeneous_points(const std::vector<float>& points) {
    // Integer division drops an incomplete last triple: 7 floats give 2 points.
    std::vector<cv::Vec4f> result(points.size() / 3);
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = {points[3 * i], points[3 * i + 1], points[3 * i + 2], 1.f};
    return result;
}

// std::hypot avoids overflow in the intermediate squares; the 3D overload squares its differences
// directly.
float point_distance(float x1, float y1, float x2, float y2) { return std::hypot(x2 - x1, y2 - y1); }
float point_distance(const cv::Point2f& a, const cv::Point2f& b) { return point_distance(a.x, a.y, b.x, b.y); }
float point_distance(const cv::Point3f& a, const cv::Point3f& b) {
    const cv::Point3f d = b - a;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

} // namespace vnt::nn
