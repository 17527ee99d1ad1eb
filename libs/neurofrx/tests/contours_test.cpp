// The contour reprojection helpers.
#include <gtest/gtest.h>

#include <Eigen/LU>

#include <cmath>

#include "committed_model.hpp"
#include "frx.reproject/include/FRXContours.h"

namespace {

// ASSERT_EQ needs a void function and leaves only this helper when it fails. That is enough to
// keep the loop from indexing past the shorter list, but the calling test carries on.
void expect_near(const frx::Points2& got, const frx::Points2& want, float tolerance, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_LT((got[i] - want[i]).norm(), tolerance) << what << " point " << i << ": " << got[i].transpose();
}

TEST(contours, arc_length_params) {
    // In the first case the steps are 1 and 2 long, 3 in total, so the middle point lies at 1/3.
    // Coincident points have a total of 0 and must give zeros rather than 0/0, and an empty
    // contour still yields a single 0.
    const std::vector<std::pair<frx::Points2, std::vector<float>>> cases = {
        {{{0, 0}, {1, 0}, {3, 0}}, {0, 1.0f / 3, 1}},
        {{{2, 2}}, {0}},
        {{{1, 1}, {1, 1}, {1, 1}}, {0, 0, 0}},
        {{}, {0}},
    };
    for (const auto& [points, want] : cases) {
        const auto got = frx::arc_length_params(points);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], want[i]);
    }
}

TEST(contours, catmull_rom_taps) {
    const std::vector<float> knots = {0, 0.25f, 0.5f, 1};
    // First and last samples take the end knots; 0.25 lies on knot 1 (t = 1 of segment 0); 0.5 on
    // knot 2 (t = 1 of segment 1); 0.75 in the last segment, where the knot after the end is the
    // reflected knot 2.
    const frx::Taps taps = frx::catmull_rom_taps(knots, {0, 0.25f, 0.5f, 0.75f, 1});
    // Five samples with four taps each in one flat list: sample s owns entries 4s to 4s + 3, which
    // is where the offsets below come from.
    ASSERT_EQ(taps.indices.size(), 20u);
    EXPECT_EQ(std::vector<int32_t>(taps.indices.begin(), taps.indices.begin() + 4), (std::vector<int32_t>{0, 0, 0, 0}));
    // Segment 0 has no knot before its start, so the first tap is the reflected knot 1, followed
    // by knots 0, 1 and 2.
    EXPECT_EQ(std::vector<int32_t>(taps.indices.begin() + 4, taps.indices.begin() + 8),
              (std::vector<int32_t>{1, 0, 1, 2}));
    // At t = 1 the whole weight falls on the third tap, the end knot of the segment, so the curve
    // passes through its knots.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(taps.weights[std::size_t(4 + k)], k == 2 ? 1.0f : 0.0f, 1e-6f);
    EXPECT_EQ(std::vector<int32_t>(taps.indices.begin() + 12, taps.indices.begin() + 16),
              (std::vector<int32_t>{1, 2, 3, 2}));
    EXPECT_EQ(std::vector<int32_t>(taps.indices.begin() + 16, taps.indices.end()), (std::vector<int32_t>{3, 3, 3, 3}));
    // A sample at t = 0 of a segment: weights (0, 1, 0, 0).
    const frx::Taps on_knot = frx::catmull_rom_taps({0, 0.5f, 1}, {0, 0.5f, 0.5f, 1});
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(on_knot.weights[std::size_t(4 + k)], k == 2 ? 1.0f : 0.0f, 1e-6f);
    // A zero-length knot segment: t = 0, finite weights.
    const frx::Taps repeated = frx::catmull_rom_taps({0, 0.5f, 0.5f, 1}, {0, 0.5f, 1});
    for (float w : repeated.weights) EXPECT_TRUE(std::isfinite(w));
}

TEST(contours, match_by_arc_length) {
    // Ends matched exactly, whatever lies between.
    const frx::Points2 source = {{0, 0}, {5, 9}, {1, 1}, {10, 10}};
    const frx::Points2 target = {{100, 100}, {150, 120}, {200, 100}};
    const frx::Points2 m = frx::match_by_arc_length(source, target);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_LT((m.front() - target.front()).norm(), 1e-4f);
    EXPECT_LT((m.back() - target.back()).norm(), 1e-4f);
    // Two target points: smoothstep spacing along the segment.
    const frx::Points2 line = frx::match_by_arc_length({{0, 0}, {1, 0}, {3, 0}, {4, 0}}, {{0, 0}, {8, 0}});
    for (std::size_t i = 0; i < line.size(); ++i) {
        // The source steps are 1, 2 and 1 out of 4, which puts the points at 0, 0.25, 0.75 and 1
        // of the arc length.
        const float t = std::vector<float>{0, 0.25f, 0.75f, 1}[i];
        // Smoothstep gives 0.15625 at t = 0.25, so x is 1.25 where even spacing would give 2; at t
        // = 0.75 it is 6.75.
        EXPECT_NEAR(line[i].x(), 8 * (3 * t * t - 2 * t * t * t), 0.05f) << i;
        EXPECT_NEAR(line[i].y(), 0, 1e-5f);
    }
    // A target of zero length: its first point for everyone.
    expect_near(frx::match_by_arc_length(source, {{7, 7}, {7, 7}}), frx::Points2(4, {7, 7}), 1e-6f, "zero length");
}

TEST(contours, gather_weighted_sum_and_scatter) {
    // Each value equals its own position, so a wrong stride or offset shows up directly in the
    // result.
    const std::vector<float> flat = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    // Point 3 of a 2D list starts at float 6, while in the 3D list below point 2 does.
    expect_near(frx::gather_points_2d(flat, {3, 0}), {{6, 7}, {0, 1}}, 1e-6f, "gather 2d");
    const frx::Points3 g3 = frx::gather_points_3d(flat, {2, 1});
    EXPECT_EQ(g3[0], Eigen::Vector3f(6, 7, 8));
    EXPECT_EQ(g3[1], Eigen::Vector3f(3, 4, 5));
    const frx::Points3 four = {g3[0], g3[1], g3[0], g3[1]};
    // Two weights per output point: the first sum is 0.5 * (6, 7, 8) + 2 * (3, 4, 5) = (9, 11.5,
    // 14), and the second takes g3[0] alone.
    const frx::Points3 sums = frx::weighted_sum_3d(four, {0.5f, 2, 1, 0, 7}, 2); // the odd weight: no point
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_EQ(sums[0], Eigen::Vector3f(3 + 6, 3.5f + 8, 4 + 10));
    EXPECT_EQ(sums[1], Eigen::Vector3f(6, 7, 8));
    // Four weights need four points, and g3 has only two.
    EXPECT_THROW(frx::weighted_sum_3d(g3, {1, 1, 1, 1}, 2), std::logic_error);
    std::vector<float> v = flat;
    // Both offsets name vertex 1 and must accumulate: its x becomes 3 + 1 + 10 = 14. The result
    // counts the entries applied, not the distinct vertices.
    EXPECT_EQ(frx::scatter_add(v, {1, 1}, {{1, 2, 3}, {10, 20, 30}}), 2u);
    EXPECT_EQ(v, (std::vector<float>{0, 1, 2, 14, 26, 38, 6, 7, 8}));
}

TEST(contours, reproject_contour_moves_points_onto_the_targets) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(640, 480, 55);
    std::vector<float> l(36, 0.0f);
    l[1] = 0.2f;
    l[5] = 1;
    const frx::CameraRecord record = model->camera_matrices(l);
    // The record holds two column-major 4x4 matrices back to back, the second from float 16. The
    // maps only view it, so the record must outlive them.
    const Eigen::Map<const Eigen::Matrix4f> mv(record.data()), proj(record.data() + 16);
    const Eigen::Matrix4f mvp = proj * mv;
    const Eigen::Matrix4f inverse = mvp.inverse();
    const std::vector<float> mesh = model->mesh_from_latents(l);
    // The outer upper lip 48 .. 54 as mesh points, a target 5 px lower.
    const std::vector<int32_t> vertices = {2545, 2193, 1928, 1649, 1379, 1114, 762};
    const frx::Points3 points = frx::gather_points_3d(mesh, vertices);
    frx::Points2 pixels;
    for (const auto& p : points) {
        const Eigen::Vector4f c = mvp * Eigen::Vector4f(p.x(), p.y(), p.z(), 1);
        // Clip space to pixels of the 640 x 480 frame: divide by w, shift by 1 and scale by half
        // the size. The y axis is flipped because rows grow downwards, so + 5 is lower in the
        // image.
        pixels.emplace_back((c.x() / c.w() + 1) * 320, (1 - c.y() / c.w()) * 240 + 5);
    }
    // The first two arguments are the half width and half height used in the projection above. The
    // result is one offset per point in mesh space, added to the points below.
    const frx::Points3 d = frx::reproject_contour(320, 240, points, pixels, mvp, inverse);
    ASSERT_EQ(d.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Eigen::Vector3f q = points[i] + d[i];
        const Eigen::Vector4f c = mvp * Eigen::Vector4f(q.x(), q.y(), q.z(), 1);
        const Eigen::Vector2f pixel((c.x() / c.w() + 1) * 320, (1 - c.y() / c.w()) * 240);
        // The targets start 5 px away, so offsets of zero would fail this bound.
        EXPECT_LT((pixel - pixels[i]).norm(), 1.0f) << i;
    }
    // A point with clip w = 0 stays.
    Eigen::Matrix4f flat_w = mvp;
    // With the last row zero, every point gets w = 0 and has no pixel position. The inverse of the
    // full matrix is passed on, since flat_w itself is singular.
    flat_w.row(3).setZero();
    const frx::Points3 none = frx::reproject_contour(320, 240, points, pixels, flat_w, inverse);
    for (const auto& v : none) EXPECT_EQ(v, Eigen::Vector3f::Zero());
}

} // namespace
