/*
 * Turns flat landmark lists into angles, boxes, point subsets and alignment quads. Point i of a
 * list lies at floats 2i and 2i + 1, and the fixed indices used here (36 to 47 for the eyes, 48 to
 * 67 for the lips) belong to the 68-point layout. Angles are in degrees and y is taken to grow
 * downwards, so a positive rotation looks clockwise on screen. The functions keep no state between
 * calls; the scatter and transform functions write into the caller's buffer, the others return new
 * values.
 */
#include "vnt/recognizer/internal/utils/landmarks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "vnt/utils/error.hpp"

namespace vnt::utils {

namespace {

// Checked access: an index beyond the list throws std::out_of_range, which the angle functions
// built on it pass on.
cv::Point2f landmark(const std::vector<float>& landmarks, std::size_t i) {
    return {landmarks.at(2 * i), landmarks.at(2 * i + 1)};
}

} // namespace

// Saturates cleanly at the extremes: for a strongly negative x the exponential overflows to
// infinity and the quotient becomes 0, for a large x it vanishes and the result is 1.
float sigmoid(float x) { return 1.f / (std::exp(-x) + 1.f); }

// Point k of the result is point indices[k] of the input, so order and repeats follow the index
// list. A negative index turns into a huge unsigned one and throws from at(), like one past the
// end.
std::vector<float> gather_landmarks(const std::vector<float>& landmarks, const std::vector<int>& indices) {
    std::vector<float> result(indices.size() * 2);
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const auto i = static_cast<std::size_t>(indices[k]);
        result[2 * k] = landmarks.at(2 * i);
        result[2 * k + 1] = landmarks.at(2 * i + 1);
    }
    return result;
}

// The reverse of gather_landmarks: point k of the source overwrites point indices[k] of the
// target, and target points not listed keep their values. The source must hold two floats per
// index. With a repeated index the last one wins; an index outside the target throws after the
// earlier points have been written.
void scatter_landmarks(std::span<const float> source, std::vector<float>& target, const std::vector<int>& indices) {
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const auto i = static_cast<std::size_t>(indices[k]);
        target.at(2 * i) = source[2 * k];
        target.at(2 * i + 1) = source[2 * k + 1];
    }
}

void scatter_landmarks(const std::vector<float>& source, std::vector<float>& target, const std::vector<int>& indices) {
    scatter_landmarks(std::span<const float>(source), target, indices);
}

// Direction from a to b, shifted by -180 so that the result lies between -360 and 0. With a at the
// origin, b = (-10, 0) gives 0, b = (0, 10) gives 90 - 180 = -90 and b = (10, 0) gives -180. The
// jump sits at straight left: a b slightly above that line gives nearly -360, not a small positive
// angle. Coinciding points give -180.
float points_angle(cv::Point2f a, cv::Point2f b) {
    const cv::Point2f d = b - a;
    const float scaled = std::atan2(d.y, d.x) * 180.f;
    // The single-precision pi lies a little above pi, so a direction straight to the left would
    // otherwise come out a few millionths above 0.
    return static_cast<float>(std::min(double(scaled) / std::numbers::pi - 180.0, 0.0));
}

// Measured from point 16 to point 0, so the angle is 0 when both are level and 16 lies to the
// right of 0 in the image.
float face_roll_angle(const std::vector<float>& landmarks) {
    return points_angle(landmark(landmarks, 16), landmark(landmarks, 0));
}

// The first point comes from landmarks 42 to 47 and the second from 36 to 41: either the single
// points 45 and 36 or the means of the six points of each eye. landmarks_roll_angle relies on this
// order for its sign.
std::pair<cv::Point2f, cv::Point2f> eye_points(const std::vector<float>& landmarks, bool corners) {
    if (corners) return {landmark(landmarks, 45), landmark(landmarks, 36)};
    return {landmarks_mean(landmarks, 42, 48), landmarks_mean(landmarks, 36, 42)};
}

float landmarks_roll_angle(const std::vector<float>& landmarks) {
    const auto [left, right] = eye_points(landmarks, true);
    return points_angle(left, right);
}

std::vector<float> eye_landmarks(const std::vector<float>& landmarks, bool left) {
    // Offsets in floats, not points: 84 = 2 * 42 and 72 = 2 * 36; the 12 floats taken are six
    // points.
    const std::size_t start = left ? 84 : 72;
    VNT_CHECK_MSG(landmarks.size() >= start + 12, "eye landmarks need the 68-point layout");
    return {landmarks.begin() + static_cast<std::ptrdiff_t>(start),
            landmarks.begin() + static_cast<std::ptrdiff_t>(start + 12)};
}

std::vector<float> lips_landmarks(const std::vector<float>& landmarks) {
    std::vector<float> result;
    result.reserve(40);
    for (std::size_t i = 48; i < 68; ++i) {
        result.push_back(landmarks.at(2 * i));
        result.push_back(landmarks.at(2 * i + 1));
    }
    return result;
}

// Points 8 and 33 come first, then the 20 points lips_landmarks returns, in the same order: 22
// points, 44 floats.
std::vector<float> mouth_region_landmarks(const std::vector<float>& landmarks) {
    std::vector<float> result;
    result.reserve(44);
    for (const std::size_t i : {std::size_t(8), std::size_t(33)}) {
        result.push_back(landmarks.at(2 * i));
        result.push_back(landmarks.at(2 * i + 1));
    }
    for (std::size_t i = 48; i < 68; ++i) {
        result.push_back(landmarks.at(2 * i));
        result.push_back(landmarks.at(2 * i + 1));
    }
    return result;
}

// Turns (x, y) about (cx, cy) by angle degrees: about the origin, 90 takes (1, 0) to (0, 1) up to
// rounding. The angle is converted in double; the coordinates stay in single precision.
std::tuple<float, float> rotate_point(float cx, float cy, float angle, float x, float y) {
    const double r = double(angle) * std::numbers::pi / 180.0;
    const auto s = static_cast<float>(std::sin(r));
    const auto c = static_cast<float>(std::cos(r));
    const float dx = x - cx;
    const float dy = y - cy;
    return {dx * c - dy * s + cx, dx * s + dy * c + cy};
}

// Bounds all points, widens each side by the extent over its divisor, then grows the shorter side
// to make a square. Points spanning x 100..200 and y 100..300 with both divisors 10 widen to
// 90..210 by 80..320; x then grows by 120 to 30..270, and the result is x 30, y 80, side 240. The
// box is not clipped to any frame.
pixel_rect landmarks_square_box(const std::vector<float>& landmarks, int x_divisor, int y_divisor) {
    float min_x = std::numeric_limits<float>::max();
    float min_y = std::numeric_limits<float>::max();
    float max_x = -std::numeric_limits<float>::max();
    float max_y = -std::numeric_limits<float>::max();
    for (std::size_t i = 0; i + 1 < landmarks.size(); i += 2) {
        const float x = landmarks[i];
        const float y = landmarks[i + 1];
        if (x < min_x) min_x = x;
        if (x > max_x) max_x = x;
        if (y < min_y) min_y = y;
        if (y > max_y) max_y = y;
    }
    // Both extents are taken before the bounds move, so the two opposite margins are equal.
    const float w = max_x - min_x;
    const float h = max_y - min_y;
    min_x -= w / float(x_divisor);
    max_x += w / float(x_divisor);
    min_y -= h / float(y_divisor);
    max_y += h / float(y_divisor);
    auto x1 = static_cast<int32_t>(min_x);
    auto x2 = static_cast<int32_t>(max_x);
    auto y1 = static_cast<int32_t>(min_y);
    auto y2 = static_cast<int32_t>(max_y);
    // The far edge is recomputed from the near one instead of being moved by d / 2 as well; an odd
    // d would otherwise leave the box one pixel short of square.
    if (x2 - x1 < y2 - y1) {
        const int32_t d = (y2 - y1) - (x2 - x1);
        x1 -= d / 2;
        x2 = x1 + (y2 - y1);
    } else if (x2 - x1 > y2 - y1) {
        const int32_t d = (x2 - x1) - (y2 - y1);
        y1 -= d / 2;
        y2 = y1 + (x2 - x1);
    }
    const auto centre_x = static_cast<float>((x1 + x2) / 2);
    const auto centre_y = static_cast<float>((y1 + y2) / 2);
    const auto side = static_cast<float>(((x2 - x1) + (y2 - y1)) / 2);
    return {static_cast<int32_t>(std::round(centre_x - side / 2.f)),
            static_cast<int32_t>(std::round(centre_y - side / 2.f)), static_cast<int32_t>(side),
            static_cast<int32_t>(side)};
}

// Bearing from point a to point b, clockwise on screen from straight up, between 0 and 360: up
// gives 0, right 90, down 180, left 270. The cross and dot products are taken with the downward
// axis (0, 1), hence the subtraction from 180.
float segment_angle(const std::vector<float>& landmarks, int a, int b) {
    const cv::Point2f d = landmark(landmarks, std::size_t(b)) - landmark(landmarks, std::size_t(a));
    const float cross = d.x * 1.f - d.y * 0.f;
    const float dot = d.x * 0.f + d.y * 1.f;
    const float angle = std::atan2(cross, dot);
    // As in points_angle, straight up would otherwise land a few millionths below 0.
    return static_cast<float>(std::max(180.0 - double(angle) * 180.0 / std::numbers::pi, 0.0));
}

// Bounds the chosen points in a frame turned by -angle, so the box follows a tilted face, then
// adds margins and fits the aspect there. An empty index list means all points. With rotate_back
// the corners return to image coordinates; without it they stay in the turned frame.
corner_set landmarks_rotated_box(const std::vector<float>& landmarks, unsigned frame_width, unsigned frame_height,
                                 float angle, const cv::Vec4f& margins, const std::vector<int>& indices,
                                 bool rotate_back, float aspect) {
    const float cx = float(frame_width) * 0.5f;
    const float cy = float(frame_height) * 0.5f;
    const std::size_t count = landmarks.size() / 2;
    // The points turned by -angle about the frame's centre (as rotate_point does, its sine and
    // cosine taken once), bounded on the fly: no copy of the turned points.
    const double radians = double(-angle) * std::numbers::pi / 180.0;
    const auto sine = static_cast<float>(std::sin(radians));
    const auto cosine = static_cast<float>(std::cos(radians));
    float min_x = std::numeric_limits<float>::max();
    float min_y = std::numeric_limits<float>::max();
    float max_x = -std::numeric_limits<float>::max();
    float max_y = -std::numeric_limits<float>::max();
    const auto bound = [&](std::size_t i) {
        const float dx = landmarks[2 * i] - cx;
        const float dy = landmarks[2 * i + 1] - cy;
        const float x = dx * cosine - dy * sine + cx;
        const float y = dx * sine + dy * cosine + cy;
        if (x < min_x) min_x = x;
        if (x > max_x) max_x = x;
        if (y < min_y) min_y = y;
        if (y > max_y) max_y = y;
    };
    if (!indices.empty()) {
        for (const int index : indices) {
            const auto i = static_cast<std::size_t>(index);
            // Needed because bound reads unchecked. A negative index has become a huge unsigned
            // value by now and is rejected here too.
            if (i >= count)
                VNT_THROW("landmark index " + std::to_string(index) + " beyond the " + std::to_string(count) +
                          " landmarks");
            bound(i);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) bound(i);
    }

    const float w = max_x - min_x;
    const float h = max_y - min_y;
    // The margins are divisors in the order left, right, top, bottom: a width of 100 and a first
    // divisor of 4 move the left edge out by 25.
    float left = min_x - w / margins[0];
    float right = max_x + w / margins[1];
    float top = min_y - h / margins[2];
    float bottom = max_y + h / margins[3];

    const float box_cx = (left + right) / 2.f;
    const float box_cy = (top + bottom) / 2.f;
    float box_w = right - left;
    float box_h = bottom - top;
    // Aspect is width over height, and the box only grows, about its own centre: with aspect 1,
    // 100 by 60 becomes 100 by 100, so no bounded point is lost.
    if (aspect * box_h > box_w)
        box_w = aspect * box_h;
    else
        box_h = box_w / aspect;
    left = box_cx - box_w / 2.f;
    right = left + box_w;
    top = box_cy - box_h / 2.f;
    bottom = top + box_h;

    const auto l = float(static_cast<int32_t>(left));
    const auto r = float(static_cast<int32_t>(right));
    const auto t = float(static_cast<int32_t>(top));
    const auto b = float(static_cast<int32_t>(bottom));
    // Order: top left, bottom left, bottom right, top right, as in face_alignment_quad but unlike
    // rect_corners.
    corner_set corners{cv::Point2f(l, t), cv::Point2f(l, b), cv::Point2f(r, b), cv::Point2f(r, t)};
    if (rotate_back) {
        for (auto& corner : corners) {
            const auto [x, y] = rotate_point(cx, cy, angle, corner.x, corner.y);
            corner = {float(static_cast<int32_t>(x)), float(static_cast<int32_t>(y))};
        }
    }
    return corners;
}

// Works in place, and the scale is applied before t, so t has to be expressed in the scaled
// coordinates.
void transform_landmarks(std::span<float> landmarks, const transformation& t, float scale) {
    for (std::size_t i = 0; i < landmarks.size() / 2; ++i) {
        const point2d mapped = transform(point2d{scale * landmarks[2 * i], scale * landmarks[2 * i + 1]}, t);
        landmarks[2 * i] = mapped.x;
        landmarks[2 * i + 1] = mapped.y;
    }
}

void transform_landmarks(std::vector<float>& landmarks, const transformation& t, float scale) {
    transform_landmarks(std::span<float>(landmarks), t, scale);
}

// The mask holds one flag per point, not per float. When no flag is set the result is an all-zero
// rectangle.
pixel_rect masked_landmarks_rect(const std::vector<float>& landmarks, const std::vector<bool>& lms_mask) {
    VNT_CHECK(landmarks.size() == lms_mask.size() * 2);
    bool found = false;
    float min_x = 0.f, max_x = 0.f, min_y = 0.f, max_y = 0.f;
    for (std::size_t i = 0; i < lms_mask.size(); ++i) {
        if (!lms_mask[i]) continue;
        const float x = landmarks[2 * i];
        const float y = landmarks[2 * i + 1];
        if (!found) {
            min_x = max_x = x;
            min_y = max_y = y;
            found = true;
            continue;
        }
        if (x < min_x) min_x = x;
        if (x > max_x) max_x = x;
        if (y < min_y) min_y = y;
        if (y > max_y) max_y = y;
    }
    if (!found) return {0, 0, 0, 0};
    // The width is the truncated float extent, not the difference of truncated edges: 10.6 to 20.4
    // gives x 10 and width 9.
    return {static_cast<int32_t>(min_x), static_cast<int32_t>(min_y), static_cast<int32_t>(max_x - min_x),
            static_cast<int32_t>(max_y - min_y)};
}

// Corners run top left, top right, bottom right, bottom left; the far edges are position plus
// size.
face_data::face_rect_t rect_corners(const pixel_rect& rect) {
    face_data::face_rect_t record;
    record.valid = 1;
    const int32_t right = rect.x + rect.width;
    const int32_t bottom = rect.y + rect.height;
    record.corners = {point2d{float(rect.x), float(rect.y)}, point2d{float(right), float(rect.y)},
                      point2d{float(right), float(bottom)}, point2d{float(rect.x), float(bottom)}};
    return record;
}

// The range is half open, so 36, 42 averages points 36 to 41. It must not be empty: equal bounds
// divide 0 by 0 and give NaN.
cv::Point2f landmarks_mean(const std::vector<float>& landmarks, unsigned first, unsigned last) {
    float sum_x = 0.f;
    float sum_y = 0.f;
    for (unsigned i = first; i < last; ++i) {
        sum_x += landmarks.at(2 * std::size_t(i));
        sum_y += landmarks.at(2 * std::size_t(i) + 1);
    }
    const auto n = float(last - first);
    return {sum_x / n, sum_y / n};
}

std::vector<cv::Point2f> to_points(const std::vector<float>& landmarks) {
    std::vector<cv::Point2f> points(landmarks.size() / 2);
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = {landmarks[2 * i], landmarks[2 * i + 1]};
    return points;
}

cv::Point2f points_mean(const std::vector<cv::Point2f>& points, unsigned first, unsigned last) {
    float sum_x = 0.f;
    float sum_y = 0.f;
    for (unsigned i = first; i < last; ++i) {
        sum_x += points.at(i).x;
        sum_y += points.at(i).y;
    }
    const auto n = float(last - first);
    return {sum_x / n, sum_y / n};
}

// Returns a quad in the image and the square of side size it maps to, corners paired by index. For
// eye means (70, 100) and (130, 100), mouth centre (100, 170) and scales 1, 1 and 0.1, the half
// side is max(2 * 60, 1.8 * 70) = 126 and the centre (100, 107), so the quad spans about x
// -26..226 and y -19..233. It may reach outside the image.
std::pair<std::array<cv::Point2f, 4>, std::array<cv::Point2f, 4>>
face_alignment_quad(const std::vector<float>& landmarks, int size, double x_scale, double y_scale,
                    double eye_to_mouth_scale) {
    const cv::Point2f e1 = landmarks_mean(landmarks, 36, 42);
    const cv::Point2f e2 = landmarks_mean(landmarks, 42, 48);
    const cv::Point2f eye_avg = (e1 + e2) * 0.5f;
    const cv::Point2f eye_to_eye = e2 - e1;
    const std::vector<cv::Point2f> points = to_points(landmarks);
    const cv::Point2f mouth_avg = (points.at(48) + points.at(54)) * 0.5f;
    const cv::Point2f eye_to_mouth = mouth_avg - eye_avg;

    // Adds the eye line to the eye-to-mouth line turned a quarter, so both steer the horizontal
    // axis; only its direction survives the normalisation below.
    cv::Point2f x(eye_to_eye.x + eye_to_mouth.y, eye_to_eye.y - eye_to_mouth.x);
    x *= 1.f / std::hypot(x.x, x.y);
    x *= std::max(2.f * std::hypot(eye_to_eye.x, eye_to_eye.y), 1.8f * std::hypot(eye_to_mouth.x, eye_to_mouth.y));
    x *= static_cast<float>(x_scale);
    // The horizontal half axis turned a quarter, pointing down for an upright face. It is derived
    // after x_scale was applied, so the height scales with x_scale * y_scale.
    const cv::Point2f y(static_cast<float>(-y_scale) * x.y, static_cast<float>(y_scale) * x.x);
    const cv::Point2f c = eye_avg + eye_to_mouth * static_cast<float>(eye_to_mouth_scale);

    const auto s = float(size);
    return {{c - x - y, c - x + y, c + x + y, c + x - y},
            {cv::Point2f(0.f, 0.f), cv::Point2f(0.f, s), cv::Point2f(s, s), cv::Point2f(s, 0.f)}};
}

} // namespace vnt::utils
