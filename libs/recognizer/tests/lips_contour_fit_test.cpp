// The lips contour fit: rejections, the closed and open mouth, the shape signature and the inner map.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/features/face/lips_contour_fit.hpp"

namespace {

using vnt::features::fit_lips_contour;

// 68 landmarks whose mouth (48-67) is a lens of half width 40 about (200, 200), turned by `angle`
// degrees (a tilted head: corner 48 is the topmost point from about 35 degrees on). `opening` is
// the inner lips' half height.
struct mouth {
    double angle = 30.0;
    double opening = 4.0;
    cv::Point2d shift{0, 0};
    double upper = 13.0, lower = 15.0;
};

std::vector<float> mouth_landmarks(const mouth& m) {
    const double a = 40.0, upper = m.upper, lower = m.lower, opening = m.opening, angle = m.angle;
    const cv::Point2d shift = m.shift;
    std::vector<cv::Point2d> local(20);
    local[0] = {-a, 0};
    local[6] = {a, 0};
    for (int k = 1; k <= 5; ++k) {
        const double u = -a + k * a / 3.0;
        local[std::size_t(k)] = {u, -upper * (1 - u * u / (a * a))};
        local[std::size_t(6 + k)] = {-u, lower * (1 - u * u / (a * a))};
    }
    local[12] = {-0.8 * a, 0};
    local[16] = {0.8 * a, 0};
    for (int k = 1; k <= 3; ++k) {
        const double u = -a / 2 + (k - 1) * a / 2;
        local[std::size_t(12 + k)] = {u, -opening * (1 - u * u / (a * a))};
        local[std::size_t(16 + k)] = {-u, opening * (1 - u * u / (a * a))};
    }
    const double t = angle * std::numbers::pi / 180.0;
    std::vector<float> out(136, 0.0f);
    for (std::size_t i = 0; i < 20; ++i) {
        const cv::Point2d p = local[i];
        out[2 * (48 + i)] = float(200.0 + shift.x + p.x * std::cos(t) - p.y * std::sin(t));
        out[2 * (48 + i) + 1] = float(200.0 + shift.y + p.x * std::sin(t) + p.y * std::cos(t));
    }
    return out;
}

std::vector<cv::Point> polygon(const std::vector<float>& landmarks, int first, int end, cv::Point origin) {
    std::vector<cv::Point> out;
    for (int i = first; i < end; ++i)
        out.emplace_back(cvRound(landmarks[std::size_t(2 * i)]) - origin.x,
                         cvRound(landmarks[std::size_t(2 * i + 1)]) - origin.y);
    return out;
}

const cv::Rect lips_rect(140, 140, 120, 120);

// The lips mask over lips_rect: the outer ring of `drawn`, with its inner ring as a hole if asked.
cv::Mat lips_mask(const std::vector<float>& drawn, bool open) {
    cv::Mat mask = cv::Mat::zeros(lips_rect.size(), CV_32F);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon(drawn, 48, 60, lips_rect.tl())}, 1.0);
    if (open) cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon(drawn, 60, 68, lips_rect.tl())}, 0.0);
    return mask;
}

std::vector<float> mouth_of(const std::vector<float>& landmarks) {
    return {landmarks.begin() + 96, landmarks.begin() + 136};
}

double max_gap(const std::vector<float>& got, const std::vector<float>& want, int first, int end) {
    double gap = 0.0;
    for (int i = first; i < end; ++i)
        gap = std::max(gap, (double)std::hypot(got[std::size_t(2 * i)] - want[std::size_t(2 * i)],
                                               got[std::size_t(2 * i + 1)] - want[std::size_t(2 * i + 1)]));
    return gap;
}

using vnt::features::lips_shape_signature;
using vnt::features::map_inner_lips;
using vnt::features::resample_polyline;
using vnt::features::signature_distance;

double distance_to_outline(const std::vector<cv::Point>& outline, cv::Point2f p) {
    return std::fabs(cv::pointPolygonTest(outline, p, true));
}

TEST(lips_contour_fit, rejections_return_the_landmarks) {
    const auto landmarks = mouth_landmarks({});
    cv::Mat blobs = cv::Mat::zeros(lips_rect.size(), CV_32F);
    for (int k = 0; k < 3; ++k) cv::circle(blobs, {20 + 35 * k, 60}, 10, 1.0, cv::FILLED);
    auto corners = landmarks;
    corners[2 * 54] = corners[2 * 48];
    corners[2 * 54 + 1] = corners[2 * 48 + 1];
    struct row {
        const char* name;
        cv::Mat mask;
        std::vector<float> landmarks;
    };
    const auto shifted = mouth_landmarks({.shift = {6, 4}});
    for (const row& r : std::vector<row>{{"three blobs", blobs, landmarks},
                                         {"nothing above 0.5", lips_mask(shifted, false) * 0.49, landmarks},
                                         {"coincident corners", lips_mask(shifted, false), corners},
                                         {"a circle, not lips",
                                          [] {
                                              cv::Mat m = cv::Mat::zeros(lips_rect.size(), CV_32F);
                                              cv::circle(m, {60, 60}, 30, 1.0, cv::FILLED);
                                              return m;
                                          }(),
                                          landmarks}})
        EXPECT_EQ(fit_lips_contour(r.mask, r.landmarks, lips_rect), mouth_of(r.landmarks)) << r.name;
}

TEST(lips_contour_fit, closed_mouth_maps_the_inner_points) {
    const auto landmarks = mouth_landmarks({});
    for (const cv::Point2d shift : {cv::Point2d(6, 4), cv::Point2d(-5, 3), cv::Point2d(0, 0)}) {
        const auto drawn = mouth_landmarks({.shift = shift});
        const auto got = fit_lips_contour(lips_mask(drawn, false), landmarks, lips_rect);
        ASSERT_EQ(got.size(), 40u);
        // The outer line lies on the drawn lips; the inner points follow it.
        EXPECT_LT(max_gap(got, mouth_of(drawn), 0, 12), 2.5) << shift;
        EXPECT_LT(max_gap(got, mouth_of(drawn), 12, 20), 2.5) << shift;
    }
}

TEST(lips_contour_fit, open_mouth_snaps_inner_points_to_the_opening) {
    const auto landmarks = mouth_landmarks({});
    const auto drawn = mouth_landmarks({.opening = 10.0, .shift = {6, 4}});
    const auto closed = fit_lips_contour(lips_mask(drawn, false), landmarks, lips_rect);
    const auto open = fit_lips_contour(lips_mask(drawn, true), landmarks, lips_rect);
    ASSERT_EQ(open.size(), 40u);
    // Same outer contour, same outer fit and mapped corners of the opening.
    EXPECT_EQ(std::vector<float>(open.begin(), open.begin() + 24),
              std::vector<float>(closed.begin(), closed.begin() + 24));
    for (int inner : {0, 4}) {
        EXPECT_EQ(open[std::size_t(24 + 2 * inner)], closed[std::size_t(24 + 2 * inner)]) << inner;
        EXPECT_EQ(open[std::size_t(25 + 2 * inner)], closed[std::size_t(25 + 2 * inner)]) << inner;
    }
    const auto opening = polygon(drawn, 60, 68, {0, 0});
    for (int inner : {1, 2, 3, 5, 6, 7}) {
        const cv::Point2f p(open[std::size_t(24 + 2 * inner)], open[std::size_t(25 + 2 * inner)]);
        const cv::Point2f mapped(closed[std::size_t(24 + 2 * inner)], closed[std::size_t(25 + 2 * inner)]);
        EXPECT_LT(distance_to_outline(opening, p), 1.6) << inner;
        EXPECT_GT(cv::norm(p - mapped), 3.0) << inner; // the landmarks' opening is much narrower
    }
}

TEST(lips_contour_fit, mirrored_match_is_rejected) {
    // A mouth symmetric about its corner line, its landmarks listed the other way round: the
    // outline matches only as a mirror image.
    const mouth symmetric{.upper = 14.0, .lower = 14.0};
    const auto drawn = mouth_landmarks({.shift = {6, 4}, .upper = 14.0, .lower = 14.0});
    const auto landmarks = mouth_landmarks(symmetric);
    auto reversed = landmarks;
    for (int i = 1; i < 12; ++i) {
        reversed[std::size_t(2 * (48 + i))] = landmarks[std::size_t(2 * (48 + 12 - i))];
        reversed[std::size_t(2 * (48 + i) + 1)] = landmarks[std::size_t(2 * (48 + 12 - i) + 1)];
    }
    const cv::Mat mask = lips_mask(drawn, false);
    EXPECT_LT(max_gap(fit_lips_contour(mask, landmarks, lips_rect), mouth_of(drawn), 0, 12), 2.5);
    EXPECT_EQ(fit_lips_contour(mask, reversed, lips_rect), mouth_of(reversed));

    std::vector<cv::Point> outer = polygon(landmarks, 48, 60, {0, 0}), mirrored;
    for (const cv::Point& p : outer) mirrored.emplace_back(400 - p.x, p.y);
    EXPECT_LT(map_inner_lips(outer, mirrored, polygon(landmarks, 60, 68, {0, 0})).det, 0.0);
}

TEST(lips_contour_fit, signature_ignores_position_scale_and_rotation) {
    const auto outer = polygon(mouth_landmarks({.angle = 0.0}), 48, 60, {0, 0});
    const auto reference = lips_shape_signature(outer);
    // A quarter turn and three times the size: exact integer points.
    std::vector<cv::Point> turned;
    for (const cv::Point& p : outer) turned.emplace_back(500 - 3 * p.y, 3 * p.x - 100);
    const auto exact = lips_shape_signature(turned);
    for (std::size_t i = 0; i < reference.size(); ++i) EXPECT_NEAR(exact[i], reference[i], 1e-6) << i;
    EXPECT_LT(signature_distance(reference, exact), 1e-10);
    // Turned by 50 degrees, moved and scaled 1.7 (rounded to pixels): nearly equal.
    const auto tilted = polygon(mouth_landmarks({.angle = 50.0, .shift = {30, -20}}), 48, 60, {0, 0});
    const auto different = polygon(mouth_landmarks({.angle = 0.0, .upper = 30.0}), 48, 60, {0, 0});
    EXPECT_LT(signature_distance(reference, lips_shape_signature(tilted)), 0.01);
    EXPECT_GT(signature_distance(reference, lips_shape_signature(different)), 0.2);
    // Coincident corners: no signature to compare.
    auto collapsed = outer;
    collapsed[6] = collapsed[0];
    EXPECT_TRUE(std::isinf(signature_distance(reference, lips_shape_signature(collapsed))));
}

TEST(lips_contour_fit, inner_map_of_a_rank_deficient_outline) {
    // Outer points on one line through the origin: the minimum-norm map projects onto that line.
    std::vector<cv::Point> outer;
    for (int i = 0; i < 12; ++i) outer.emplace_back(i, 2 * i);
    const auto map = map_inner_lips(outer, outer, {{10, 20}, {20, -10}});
    EXPECT_NEAR(map.det, 0.0, 1e-9);
    EXPECT_EQ(map.points[0], cv::Point(10, 20)) << map.points[0];
    EXPECT_LE(std::abs(map.points[1].x) + std::abs(map.points[1].y), 1) << map.points[1];
}

TEST(lips_contour_fit, resample_polyline_cases) {
    struct row {
        std::vector<cv::Point> polyline;
        std::vector<double> params;
        std::vector<cv::Point> expected;
    };
    const std::vector<row> rows = {
        {{{0, 0}, {10, 0}, {10, 10}}, {0.0, 0.25, 0.5, 0.75, 1.0}, {{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}}},
        // A repeated point (zero-length segment) is passed over.
        {{{0, 0}, {0, 0}, {4, 0}}, {0.0, 0.5, 1.0}, {{0, 0}, {2, 0}, {4, 0}}},
        // No length at all: only parameter 0 finds a segment.
        {{{3, 3}, {3, 3}}, {0.0, 0.5}, {{3, 3}, {0, 0}}},
        // Each product is rounded separately: 0.4 * 3 and 0.6 * 8 give 1 + 5.
        {{{3, 0}, {8, 0}}, {0.6}, {{6, 0}}},
    };
    for (const row& r : rows) EXPECT_EQ(resample_polyline(r.polyline, r.params), r.expected);
}

} // namespace
