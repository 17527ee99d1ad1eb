#pragma once
// Regions of interest of the network input preparation (vnt/recognizer/internal/nn/helpers.hpp
// describes buffers, errors and threads): transformations that map the whole frame, a face box or an
// eyes-and-mouth aligned face (basis coordinates of the frame) onto a network input.
#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/types/pixel_rect.hpp"
#include "vnt/types/transformation.hpp"
#include "vnt/types/warp.hpp"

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
// The image (its format and rectangle) fitted into the target rectangle of a network input and
// turned by a multiple of 90 degrees so that the face reaches the network upright: a wide frame
// (9 w >= 8 h) from a sideways camera (90 or 270 degrees) turns by 270 degrees (90 when the face
// orientation is 180); every other frame keeps its orientation (half a turn when the face
// orientation is 90), a narrow frame from an upright camera too: on a desktop that is an upright
// picture. Returns the part of the target that the image covers and the transformation from the
// source rectangle onto it.
std::pair<pixel_rect, transformation> oriented_fit_transformation(const image_format& format, pixel_rect source,
                                                                  pixel_rect target);
// Every x, y, z triple as (x, y, z, 1).
std::vector<cv::Vec4f> to_homogeneous_points(const std::vector<float>& points);
float point_distance(float x1, float y1, float x2, float y2);
float point_distance(const cv::Point2f& a, const cv::Point2f& b);
float point_distance(const cv::Point3f& a, const cv::Point3f& b);

} // namespace vnt::nn
