#pragma once
// Landmark utilities shared by the recognizer's features: picking and placing subsets of landmark
// vectors, roll angles of a face, boxes around landmarks for network inputs, mapping landmarks
// between image spaces and a few conversions.
//
// A landmark vector holds x, y pairs (landmark i at positions 2i and 2i + 1) in the pixels of
// whatever image space the caller works in, y pointing down; face landmarks follow the 68-point
// layout (0-16 jaw, 17-26 brows, 27-35 nose, 36-41 right eye, 42-47 left eye, 48-67 mouth).
//
// Errors: only masked_landmarks_rect checks its input (an engine check, std::logic_error); every
// other function trusts the caller to keep indices inside the vectors, divisors and the aspect
// non-zero and first < last for the means. Threads: pure functions, callable from any thread.
// Allocation: each function that returns a vector allocates exactly that vector; the in-place ones
// allocate nothing.
#include <array>
#include <cstdint>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>

#include "vnt/types/face_data.hpp"
#include "vnt/types/pixel_rect.hpp"
#include "vnt/types/transformation.hpp"

namespace vnt::utils {

// Corners (left, top), (left, bottom), (right, bottom), (right, top).
using corner_set = std::array<cv::Point2f, 4>;

// 1 / (e^-x + 1) in single precision.
float sigmoid(float x);

// For the k-th index i, positions 2k and 2k + 1 of the result get landmark i.
std::vector<float> gather_landmarks(const std::vector<float>& landmarks, const std::vector<int>& indices);
// For the k-th index i, the target's landmark i gets the source's values 2k and 2k + 1; the rest of
// the target stays.
void scatter_landmarks(std::span<const float> source, std::vector<float>& target, const std::vector<int>& indices);
void scatter_landmarks(const std::vector<float>& source, std::vector<float>& target, const std::vector<int>& indices);

// Direction from b to a in degrees, in (-360, 0].
float points_angle(cv::Point2f a, cv::Point2f b);
// Direction of the jaw line from landmark 0 to landmark 16.
float face_roll_angle(const std::vector<float>& landmarks);
// (left eye, right eye): with corners landmarks 45 and 36, else the means of 42-47 and 36-41.
std::pair<cv::Point2f, cv::Point2f> eye_points(const std::vector<float>& landmarks, bool corners);
// Direction from landmark 36 to landmark 45.
float landmarks_roll_angle(const std::vector<float>& landmarks);
// The 12 values of landmarks 42-47 (left) or 36-41.
std::vector<float> eye_landmarks(const std::vector<float>& landmarks, bool left);
// Landmarks 8, 33 and 48-67 in this order (44 values).
std::vector<float> mouth_region_landmarks(const std::vector<float>& landmarks);
// Landmarks 48-67 (40 values).
std::vector<float> lips_landmarks(const std::vector<float>& landmarks);

// (x, y) turned by the angle (degrees) about (cx, cy); positive turns clockwise on screen.
std::tuple<float, float> rotate_point(float cx, float cy, float angle, float x, float y);

// The square around all landmarks, each side first moved out by the extent / divisor.
pixel_rect landmarks_square_box(const std::vector<float>& landmarks, int x_divisor, int y_divisor);

// Direction from landmark a to landmark b, clockwise from straight up: up 0, right 90, down 180,
// left 270.
float segment_angle(const std::vector<float>& landmarks, int a, int b);

// The box of an input of the given aspect around the landmarks (the listed ones, all when the list
// is empty) in the frame turned by -angle about its centre; margins are divisors (left, right, top,
// bottom) of the extent. With rotate_back the corners are turned back into the frame.
corner_set landmarks_rotated_box(const std::vector<float>& landmarks, unsigned frame_width, unsigned frame_height,
                                 float angle, const cv::Vec4f& margins, const std::vector<int>& indices,
                                 bool rotate_back, float aspect);

// Every landmark (scaled first) mapped through the transformation, in place.
void transform_landmarks(std::span<float> landmarks, const transformation& t, float scale);
void transform_landmarks(std::vector<float>& landmarks, const transformation& t, float scale);

// Bounding rectangle (truncated) of the landmarks that the mask selects; nothing selected gives
// (0, 0, 0, 0). The vector must hold two values per mask entry (engine check).
pixel_rect masked_landmarks_rect(const std::vector<float>& landmarks, const std::vector<bool>& lms_mask);

// A valid face rectangle record with the rectangle's corners.
face_data::face_rect_t rect_corners(const pixel_rect& rect);

// The head model's pair of camera matrices (model-view, projection; anything with data() over 16
// floats) as a camera record, values unchanged.
template <typename Pair>
face_data::camera_position_t copy_camera_matrices(const Pair& matrices) {
    face_data::camera_position_t record;
    const float* model_view = matrices.first.data();
    const float* projection = matrices.second.data();
    for (std::size_t i = 0; i < 16; ++i) {
        record.model_view_m[i] = model_view[i];
        record.projection_m[i] = projection[i];
    }
    return record;
}

// Mean of landmarks first .. last - 1.
cv::Point2f landmarks_mean(const std::vector<float>& landmarks, unsigned first, unsigned last);
std::vector<cv::Point2f> to_points(const std::vector<float>& landmarks);
// Mean of points first .. last - 1.
cv::Point2f points_mean(const std::vector<cv::Point2f>& points, unsigned first, unsigned last);

// The crop quadrilateral of the usual eyes-and-mouth face alignment (source quad) and the output
// square (destination), corner for corner.
std::pair<std::array<cv::Point2f, 4>, std::array<cv::Point2f, 4>>
face_alignment_quad(const std::vector<float>& landmarks, int size, double x_scale, double y_scale,
                    double eye_to_mouth_scale);

} // namespace vnt::utils
