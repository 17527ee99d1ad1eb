// Nail placement: the strip's camera-facing span, the box along the finger, the fits with and
// without a visible span, and where the matrices take a strip point.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include <Eigen/Geometry>

#include "vnt/recognizer/internal/features/nails/nail_pose.hpp"
#include "vnt/recognizer/internal/features/nails/nail_tables.hpp"

namespace {

using namespace vnt;
using namespace vnt::nail_pose;
using vnt::features::nail_strip_indices;

// The pixels of an axis-aligned w x h rectangle from (x0, y0).
std::vector<point2d> filled_rect(float x0, float y0, int w, int h) {
    std::vector<point2d> points;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) points.push_back({x0 + float(x), y0 + float(y)});
    return points;
}

// Row vector p times the column-by-column 4 x 4 m.
Eigen::Vector4f times(const Eigen::Vector4f& p, const matrix4& m) {
    Eigen::Vector4f out;
    for (int c = 0; c < 4; ++c) {
        out[c] = 0.f;
        for (int r = 0; r < 4; ++r) out[c] += p[r] * m[std::size_t(4 * c + r)];
    }
    return out;
}

TEST(nail_pose, the_identity_rotation_sees_the_first_sixteen_triangles_and_stretches_by_the_visible_chord) {
    const auto span = visible_span(strip_vertices(), nail_strip_indices);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->first, 0);
    EXPECT_EQ(span->second, 16);

    // A nail 30 px along a finger pointing down (+y) and 12 px across.
    const auto outline = filled_rect(100.f, 200.f, 13, 31);
    const auto fit = fit_nail(rotation::Identity(), strip_vertices(), outline, {0.f, 5.f}, nail_strip_indices);
    EXPECT_NEAR(fit.stretch, 30.f / 12.f * std::sqrt(2.f) / 2.f, 1e-4f);
    EXPECT_TRUE(std::isfinite(fit.size));
    // The middle of the visible strip lands on the centroid (106, 215).
    const int mid = 8;
    Eigen::Vector3f q = (strip_vertices().row(mid) + strip_vertices().row(mid + 1)).transpose() / 2.f;
    q.x() *= fit.stretch;
    EXPECT_NEAR(fit.centre.x() + fit.size * q.x(), 106.f, 1e-3f);
    EXPECT_NEAR(fit.centre.y() + fit.size * q.y(), 215.f, 1e-3f);
}

TEST(nail_pose, a_strip_turned_away_falls_back_to_the_centroid_and_the_largest_corner_offset) {
    // A quarter turn about x: every triangle's normal points away from the camera (+z).
    const rotation away = Eigen::AngleAxisf(float(-std::numbers::pi / 2), Eigen::Vector3f::UnitX()).toRotationMatrix();
    EXPECT_FALSE(visible_span(strip_vertices() * away, nail_strip_indices));
    const auto outline = filled_rect(10.f, 20.f, 9, 21); // 8 x 20 about (14, 30)
    const auto fit = fit_nail(away, strip_vertices(), outline, {1.f, 0.f}, nail_strip_indices);
    EXPECT_FLOAT_EQ(fit.stretch, 1.f);
    EXPECT_NEAR(fit.centre.x(), 14.f, 1e-4f);
    EXPECT_NEAR(fit.centre.y(), 30.f, 1e-4f);
    EXPECT_NEAR(fit.size, 10.f, 1e-4f);
}

TEST(nail_pose, box_sides_put_the_side_along_the_direction_first) {
    const auto outline = filled_rect(0.f, 0.f, 11, 5); // 10 wide, 4 high
    struct row {
        Eigen::Vector2f d;
        float first, second;
    };
    const row rows[] = {
        {{1.f, 0.f}, 10.f, 4.f},
        {{0.f, 3.f}, 4.f, 10.f},
        {{1.f, 1.f}, 10.f, 4.f}, // equal cosines: the second side (1-2) first
    };
    const corners box = oriented_box(outline, 1.f, 0.f);
    for (const auto& r : rows) {
        const auto [a, b] = box_sides(box, r.d);
        EXPECT_NEAR(a, r.first, 1e-4f) << r.d.transpose();
        EXPECT_NEAR(b, r.second, 1e-4f) << r.d.transpose();
    }
    // Built along the direction: (along, across) whatever the direction's turn.
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    std::vector<point2d> turned;
    for (const auto& p : outline) turned.push_back({c * p.x - s * p.y, s * p.x + c * p.y});
    const auto [along, across] = box_sides(oriented_box(turned, c, s), {c, s});
    EXPECT_NEAR(along, 10.f, 1e-3f);
    EXPECT_NEAR(across, 4.f, 1e-3f);
}

TEST(nail_pose, projection_swaps_its_scales_for_a_quarter_turned_camera) {
    struct row {
        camera_orientation orientation;
        float p00, p11;
    };
    const row rows[] = {{camera_orientation::deg_0, 1.f / 640.f, 1.f / 360.f},
                        {camera_orientation::deg_90, 1.f / 360.f, 1.f / 640.f},
                        {camera_orientation::deg_180, 1.f / 640.f, 1.f / 360.f},
                        {camera_orientation::deg_270, 1.f / 360.f, 1.f / 640.f}};
    for (const auto& r : rows) {
        const auto p = projection_matrix(image_format(1280, 720, r.orientation, false, 0, std::nullopt), 10.f);
        EXPECT_FLOAT_EQ(p[0], r.p00);
        EXPECT_FLOAT_EQ(p[5], r.p11);
        EXPECT_FLOAT_EQ(p[10], -2.f / 40.f);
        EXPECT_FLOAT_EQ(p[3], 0.f);
        EXPECT_FLOAT_EQ(p[7], 0.f);
        EXPECT_FLOAT_EQ(p[15], 1.f);
    }
}

TEST(nail_pose, the_model_matrix_takes_a_strip_point_to_its_pixel) {
    const image_format format(1280, 720, camera_orientation::deg_0, false, 0, std::nullopt);
    const rotation r = Eigen::AngleAxisf(0.4f, Eigen::Vector3f(0.3f, -0.5f, 0.8f).normalized()).toRotationMatrix();
    // At the image centre the translation is zero.
    const auto centred = model_matrix(r, format, 7.f, {640.f, 360.f}, 1.3f);
    EXPECT_FLOAT_EQ(centred[3], 0.f);
    EXPECT_FLOAT_EQ(centred[7], 0.f);

    const Eigen::Vector2f centre(300.f, 500.f);
    const float size = 12.f, stretch = 1.6f;
    const auto m = model_matrix(r, format, size, centre, stretch);
    for (const int i : {0, 9, 33}) {
        const Eigen::Vector3f p = strip_vertices().row(i).transpose();
        const Eigen::Vector3f q = (Eigen::Vector3f(stretch * p.x(), p.y(), p.z()).transpose() * r).transpose();
        const Eigen::Vector4f out = times(Eigen::Vector4f(p.x(), p.y(), p.z(), 1.f), m);
        // Centred, upward coordinates back to the image.
        EXPECT_NEAR(out.x() + 640.f, centre.x() + size * q.x(), 1e-3f) << i;
        EXPECT_NEAR(360.f - out.y(), centre.y() + size * q.y(), 1e-3f) << i;
    }
}

TEST(nail_pose, degenerate_input_gives_non_finite_fits) {
    const auto outline = filled_rect(0.f, 0.f, 5, 5);
    EXPECT_FALSE(
        std::isfinite(fit_nail(rotation::Identity(), strip_vertices(), {}, {0.f, 1.f}, nail_strip_indices).centre.x()));
    EXPECT_FALSE(
        std::isfinite(fit_nail(rotation::Identity(), strip_vertices(), outline, {0.f, 0.f}, nail_strip_indices).size));
}

} // namespace
