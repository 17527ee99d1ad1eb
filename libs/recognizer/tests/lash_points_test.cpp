// The eyelash points: coverage of the 700 points, roots and the local frame, mirror symmetry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vnt/head_model/lash_lids.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/recognizer/internal/features/face/lash_points.hpp"

namespace {

using vnt::features::place_lash_points;

vnt::lash_tables synthetic_lashes() {
    vnt::morph_tables tables;
    vnt::test::add_synthetic_warp_and_lash_tables(tables);
    return tables.lashes;
}

// A head mesh whose lids are arcs in front of the eyes at x = -/+30; every other vertex at the
// origin. The second eye's lids mirror the first's in x, point by point.
std::vector<cv::Vec4f> eye_mesh() {
    std::vector<cv::Vec4f> mesh(3308, cv::Vec4f(0, 0, 0, 1));
    const auto set = [&](uint16_t v, uint16_t mirror, double x, double y) {
        mesh[v] = cv::Vec4f(float(x), float(y), 10.0f, 1.0f);
        mesh[mirror] = cv::Vec4f(float(-x), float(y), 10.0f, 1.0f);
    };
    // Upper lids from the outer corner (x = -45) to the inner one (x = -15).
    for (std::size_t k = 0; k < 16; ++k) {
        const double u = double(k) / 15.0;
        set(vnt::lash_contour_1[k], vnt::lash_contour_2[k], -45.0 + 30.0 * u, 6.0 * std::sin(u * 3.14159));
    }
    // Lower lids back from the inner corner to the outer one, the last point just past it.
    for (std::size_t k = 0; k < 13; ++k) {
        const double u = 1.0 - double(k) / 12.0;
        set(vnt::lash_contour_3[k], vnt::lash_contour_4[k], -45.0 + 30.0 * u, -5.0 * std::sin(u * 3.14159));
    }
    set(vnt::lash_contour_3[13], vnt::lash_contour_4[13], -47.5, -0.5);
    return mesh;
}

TEST(lash_points, every_point_is_written) {
    const auto tables = synthetic_lashes();
    std::vector<cv::Vec4f> out(700, cv::Vec4f::all(std::numeric_limits<float>::quiet_NaN()));
    place_lash_points(out, eye_mesh(), tables);
    ASSERT_EQ(out.size(), 700u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isfinite(out[i][c])) << i;
        EXPECT_EQ(out[i][3], 1.0f) << i;
    }
    std::vector<cv::Vec4f> resized(3);
    place_lash_points(resized, eye_mesh(), tables);
    EXPECT_EQ(resized.size(), 700u);
    EXPECT_THROW(place_lash_points(resized, std::vector<cv::Vec4f>(2000), tables), std::logic_error);
}

TEST(lash_points, mirrored_lids_give_mirrored_lashes) {
    // With one template offset for every point, each left-eye point mirrors its right-eye partner.
    auto tables = synthetic_lashes();
    std::fill(tables.length.begin(), tables.length.end(), 3.0f);
    std::fill(tables.curl.begin(), tables.curl.end(), -0.8f);
    std::fill(tables.spread.begin(), tables.spread.end(), 0.6f);
    std::vector<cv::Vec4f> out;
    place_lash_points(out, eye_mesh(), tables);
    for (const auto& [right, left] : {std::pair{0, 1}, std::pair{2, 3}})
        for (std::size_t k = 0; k < 175; ++k) {
            const cv::Vec4f a = out[tables.strip_vertices[std::size_t(right)][k]];
            const cv::Vec4f b = out[tables.strip_vertices[std::size_t(left)][k]];
            EXPECT_NEAR(a[0], -b[0], 1e-4) << right << " " << k;
            EXPECT_NEAR(a[1], b[1], 1e-4) << right << " " << k;
            EXPECT_NEAR(a[2], b[2], 1e-4) << right << " " << k;
        }
}

TEST(lash_points, roots_and_the_turned_template) {
    // One entry per strip examined: its root, and the offset X = 1 along the radius turned by the
    // strip's angle (7.5 degrees upper, 25 lower), its length scaled by 1.3.
    struct row {
        int strip;
        std::array<uint16_t, 2> pair;
        std::array<float, 2> weights;
        double angle;
    };
    const std::vector<row> rows = {
        {0, {14, 15}, {-0.343f, 1.343f}, 7.5}, // past the inner corner
        {0, {7, 8}, {0.2102f, 0.7898f}, 7.5},
        {2, {12, 13}, {-4.834f, 5.834f}, 25.0}, // past the lower lid's last point
        {2, {7, 8}, {0.7544f, 0.2456f}, 25.0},
    };
    const auto mesh = eye_mesh();
    for (const row& r : rows) {
        auto tables = synthetic_lashes();
        const int set = r.strip / 2;
        tables.contour_pairs[std::size_t(set)][0] = r.pair;
        tables.contour_weights[std::size_t(set)][0] = r.weights;
        const std::size_t j = tables.strip_vertices[std::size_t(r.strip)][0];
        std::fill(tables.length.begin(), tables.length.end(), 0.0f);
        std::fill(tables.curl.begin(), tables.curl.end(), 0.0f);
        std::fill(tables.spread.begin(), tables.spread.end(), 0.0f);
        std::vector<cv::Vec4f> roots;
        place_lash_points(roots, mesh, tables);
        const auto& lid = r.strip == 0 ? std::span<const uint16_t>(vnt::lash_contour_1)
                                       : std::span<const uint16_t>(vnt::lash_contour_3);
        const cv::Vec4f a = mesh[lid[r.pair[0]]], b = mesh[lid[r.pair[1]]];
        const cv::Vec4f root = a * r.weights[0] + b * r.weights[1];
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(roots[j][c], root[c], 1e-4) << r.strip << " " << c;
        if (r.weights[0] < 0) {
            // Beyond b along the segment a -> b.
            const cv::Vec4f ab = b - a, past = roots[j] - b;
            EXPECT_GT(ab.dot(past), 0.0f) << r.strip;
        }

        tables.length[j] = 1.0f;
        std::vector<cv::Vec4f> out;
        place_lash_points(out, mesh, tables);
        const cv::Vec4f offset = out[j] - roots[j];
        const double t = r.angle * 3.14159265358979 / 180.0;
        EXPECT_NEAR(cv::norm(offset), std::hypot(1.3 * std::cos(t), std::sin(t)), 1e-4) << r.strip;
        // Away from the eye centre, 0.5 (x of the corners' midpoint) behind the lid.
        const cv::Vec3f centre(-30.0f, (mesh[2932][1] + mesh[2305][1]) / 2, 10.0f - 7.222f);
        const cv::Vec3f radial = cv::Vec3f(roots[j][0], roots[j][1], roots[j][2]) - centre;
        EXPECT_NEAR(cv::Vec3f(offset[0], offset[1], offset[2]).dot(radial) / cv::norm(radial), 1.3 * std::cos(t), 1e-4)
            << r.strip;
    }
}

} // namespace
