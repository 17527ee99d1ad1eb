// Lip-line geometry of lips shine: arc parameters, interpolation, resampling, symmetrisation,
// prolongation to the corners, Hann smoothing, the contour split, and degenerate input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vnt/recognizer/internal/features/face/lip_geometry.hpp"
#include "vnt/recognizer/internal/features/face/lips_shine.hpp"

namespace {

using namespace vnt::features::lip_geometry;
using vnt::features::lips_shine;

bool finite(const point_list& p) {
    for (const auto& q : p)
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
    return true;
}

std::vector<float> params(int n) {
    std::vector<float> t(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) t[static_cast<std::size_t>(i)] = static_cast<float>(i) / static_cast<float>(n - 1);
    return t;
}

// A line from (0, 0) to (100, 0), with y = bump(x) at its 101 integer x.
point_list line_with(float (*bump)(float)) {
    point_list p;
    for (int x = 0; x <= 100; ++x) p.emplace_back(static_cast<float>(x), bump(static_cast<float>(x)));
    return p;
}

TEST(lip_geometry, arc_parameters_and_interpolation) {
    EXPECT_EQ(arc_length_params({{0, 0}, {3, 4}}), (std::vector<float>{0.f, 1.f}));
    EXPECT_EQ(arc_length_params({{1, 1}, {2, 1}, {3, 1}}), (std::vector<float>{0.f, 0.5f, 1.f}));
    const std::vector<float> x = {0.f, 0.25f, 1.f};
    const std::vector<float> y = {2.f, 4.f, 10.f};
    struct row {
        float q, want;
    } rows[] = {{0.f, 2.f}, {0.25f, 4.f}, {1.f, 10.f}, {0.125f, 3.f}, {0.625f, 7.f}};
    for (const auto& r : rows) {
        const std::vector<float> q = {r.q};
        EXPECT_FLOAT_EQ(interpolate(q, x, y)[0], r.want) << r.q;
    }
    // Past the last knot: the first query keeps y0, later ones 0; no extrapolation.
    const std::vector<float> past = {1.5f, 2.f};
    EXPECT_EQ(interpolate(past, x, y), (std::vector<float>{2.f, 0.f}));
}

TEST(lip_geometry, resampling_and_alignment) {
    const auto p = resample({{10, 20}, {210, 120}}, params(201));
    ASSERT_EQ(p.size(), 201u);
    for (int i = 0; i <= 200; ++i) {
        EXPECT_NEAR(p[static_cast<std::size_t>(i)].x, 10.f + static_cast<float>(i), 1e-3) << i;
        EXPECT_NEAR(p[static_cast<std::size_t>(i)].y, 20.f + 0.5f * static_cast<float>(i), 1e-3) << i;
    }
    // Aligning a 3-point line onto a 2-point one: the middle point lands half way.
    const auto a = align_to({{0, 0}, {1, 0}, {2, 0}}, {{0, 10}, {8, 10}});
    ASSERT_EQ(a.size(), 3u);
    EXPECT_FLOAT_EQ(a[1].x, 4.f);
    EXPECT_FLOAT_EQ(a[1].y, 10.f);
}

TEST(lip_geometry, symmetrize_keeps_symmetric_lines_and_halves_one_sided_bumps) {
    const auto arch = line_with([](float x) { return -0.01f * x * (100.f - x); });
    const auto same = symmetrize(arch);
    ASSERT_EQ(same.size(), arch.size());
    for (std::size_t i = 0; i < arch.size(); ++i) {
        EXPECT_NEAR(same[i].x, arch[i].x, 1e-3) << i;
        EXPECT_NEAR(same[i].y, arch[i].y, 1e-3) << i;
    }
    // A bump of height 10 around x = 20 only: about 5 at x = 20 and at x = 80.
    const auto bumped = symmetrize(line_with([](float x) { return std::fabs(x - 20.f) < 10.f ? 10.f : 0.f; }));
    EXPECT_NEAR(bumped[20].y, 5.f, 0.6f);
    EXPECT_NEAR(bumped[80].y, 5.f, 0.6f);
    EXPECT_NEAR(bumped[50].y, 0.f, 1e-4);
}

TEST(lip_geometry, extend_to_corners) {
    point_list inner;
    for (int x = 20; x < 80; ++x) inner.emplace_back(static_cast<float>(x), 5.f);
    // Density 60 / 59 points per pixel: 20 px before and after -> 20 points each way.
    const auto e = extend_to_corners(inner, {0, 0}, {99, 0});
    ASSERT_EQ(e.size(), 20u + inner.size() + 20u - 2u);
    EXPECT_FLOAT_EQ(e.front().x, 1.f);   // pre_1: the corner itself is left out
    EXPECT_FLOAT_EQ(e.front().y, 0.25f); // 1/20 of the way to y = 5
    EXPECT_FLOAT_EQ(e[18].x, 19.f);      // pre_19
    EXPECT_EQ(e[19], inner.front());
    EXPECT_FLOAT_EQ(e.back().x, 98.f); // post_18: B is left out
    EXPECT_FLOAT_EQ(e.back().y, 5.f - 5.f * 19.f / 20.f);
    // A corner inside the line's x range: unchanged.
    for (const auto& corners : {std::pair<cv::Point2f, cv::Point2f>{{30, 0}, {100, 0}}, {{0, 0}, {79.4f, 0}}})
        EXPECT_EQ(extend_to_corners(inner, corners.first, corners.second), inner);
}

TEST(lip_geometry, smoothing_keeps_its_ends) {
    point_list zigzag;
    for (int i = 0; i < 40; ++i) zigzag.emplace_back(static_cast<float>(i), i % 2 ? 1.f : -1.f);
    EXPECT_EQ(smooth(zigzag, 1), zigzag); // kernel (0, 1, 0)
    const auto s = smooth(zigzag, 5);
    ASSERT_EQ(s.size(), zigzag.size());
    for (std::size_t i = 0; i <= 5; ++i) EXPECT_EQ(s[i], zigzag[i]) << i;
    for (std::size_t i = 35; i < 40; ++i) EXPECT_EQ(s[i], zigzag[i]) << i;
    for (std::size_t i = 6; i < 35; ++i) {
        EXPECT_NEAR(s[i].x, static_cast<float>(i), 1e-4) << i; // linear x passes unchanged
        EXPECT_LT(std::fabs(s[i].y), 0.2f) << i;               // the zigzag is flattened
    }
    // Centred convolution: a unit kernel of length 3 at its middle tap shifts nothing.
    const std::vector<float> unit = {0.f, 1.f, 0.f};
    EXPECT_EQ(convolve(zigzag, unit), zigzag);
}

TEST(lip_geometry, degenerate_input_gives_empty_lines_never_nan) {
    const point_list same = {{5, 5}, {5, 5}, {5, 5}};
    const point_list vertical = {{5, 0}, {5, 10}};
    const std::vector<float> kernel(5, 0.2f);
    struct row {
        const char* what;
        point_list got;
    } rows[] = {
        {"arc of coincident points", resample(same, params(30))},
        {"align onto coincident points", align_to({{0, 0}, {1, 0}}, same)},
        {"align from coincident points", align_to(same, {{0, 0}, {1, 0}})},
        {"symmetrize a closed chord", symmetrize({{0, 0}, {5, 5}, {0, 0}})},
        {"symmetrize coincident points", symmetrize(same)},
        {"extend a zero-width line", extend_to_corners(vertical, {0, 0}, {10, 0})},
        {"extend a nearly zero-width line", extend_to_corners({{5, 0}, {5.0000005f, 10}}, {-1e6f, 0}, {1e6f, 0})},
        {"kernel longer than the list", convolve(same, kernel)},
        {"smooth a short list", smooth(same, 5)},
    };
    for (const auto& r : rows) {
        EXPECT_TRUE(r.got.empty()) << r.what;
        EXPECT_TRUE(finite(r.got)) << r.what;
    }
    EXPECT_TRUE(arc_length_params({{1, 1}}).empty());
    // A line whose first two points coincide still interpolates: query 0 takes the first point.
    const auto twice = resample({{0, 0}, {0, 0}, {10, 0}}, params(3));
    ASSERT_EQ(twice.size(), 3u);
    EXPECT_TRUE(finite(twice));
    EXPECT_FLOAT_EQ(twice[1].x, 5.f);
}

TEST(lip_geometry, split_contour_orders_upper_and_lower_and_fails_cleanly) {
    lips_shine shine;
    // A diamond-like closed contour, clockwise in image coordinates: left corner (0, 10), right (40, 10).
    std::vector<cv::Point> c;
    for (int x = 0; x <= 40; ++x) c.emplace_back(x, 10 - (20 - std::abs(x - 20)) / 4); // upper
    for (int x = 39; x >= 1; --x) c.emplace_back(x, 10 + (20 - std::abs(x - 20)) / 2); // lower
    const auto [top, bottom] = shine.split_contour(c);
    ASSERT_FALSE(top.empty());
    ASSERT_FALSE(bottom.empty());
    EXPECT_EQ(top.front(), cv::Point2f(0, 10));
    EXPECT_EQ(top.back(), cv::Point2f(40, 10));
    EXPECT_EQ(bottom.front(), cv::Point2f(0, 10));
    EXPECT_EQ(bottom.back(), cv::Point2f(40, 10));
    for (const auto& p : top) EXPECT_LE(p.y, 10.f);
    for (const auto& p : bottom) EXPECT_GE(p.y, 10.f);

    // Equal mean y (10) on both sides: the second walked side (after the right corner) is the upper line.
    const std::vector<cv::Point> level = {{0, 10}, {10, 6}, {20, 14}, {30, 10}, {40, 10}, {30, 12}, {20, 8}, {10, 10}};
    const auto [upper, lower] = shine.split_contour(level);
    EXPECT_EQ(upper, (point_list{{0, 10}, {10, 10}, {20, 8}, {30, 12}, {40, 10}}));
    EXPECT_EQ(lower, (point_list{{0, 10}, {10, 6}, {20, 14}, {30, 10}, {40, 10}}));

    // A one-column contour: both corners coincide, the right labels overwrite the left ones, and
    // the walk never meets a left-corner point.
    const std::vector<cv::Point> tiny = {{5, 0}, {5, 1}, {5, 2}, {5, 1}};
    const auto [a, b] = shine.split_contour(tiny);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(b.empty());
    const auto [e1, e2] = shine.split_contour({});
    EXPECT_TRUE(e1.empty() && e2.empty());
}

} // namespace
