/*
 * Checks the 2D transformations that fit one pixel rectangle into another, map it to device
 * coordinates and correct for differing projection aspects. Most checks push sample points through
 * the resulting transformation and compare where they land, so they do not depend on how it is
 * stored. The aspect tests first build a device coordinate transformation and hand it on together
 * with two projection matrices.
 */
#include <gtest/gtest.h>

#include <glm/ext/matrix_clip_space.hpp>

#include "vnt/renderer_common/rect_transformations.hpp"

namespace {

using namespace vnt;

void expect_point(const transformation& t, float x, float y, float ex, float ey) {
    const point2d p = t * point2d(x, y);
    EXPECT_NEAR(p.x, ex, 1e-5f);
    EXPECT_NEAR(p.y, ey, 1e-5f);
}

TEST(rect_transformations, equal_rectangles_fit_as_the_identity) {
    const pixel_rect r(10, 20, 300, 200);
    // With equal rectangles the width and height ratios are both 1, so the choice of mode must not
    // matter.
    for (auto mode : {rect_fit_mode::by_width, rect_fit_mode::by_height, rect_fit_mode::fit, rect_fit_mode::fill})
        EXPECT_EQ(make_fit_transformation(r, r, mode), transformation());
}

TEST(rect_transformations, a_rectangle_onto_its_own_device_coordinates) {
    const pixel_rect r(10, 20, 300, 200);
    for (auto mode : {rect_fit_mode::by_width, rect_fit_mode::by_height, rect_fit_mode::fit, rect_fit_mode::fill}) {
        const auto t = make_ndc_transformation(r, r, mode);
        // Pixel y grows downwards and device y upwards, so the top left corner (10, 20) lands on
        // (-1, 1) and the bottom right (10 + 300, 20 + 200) on (1, -1).
        expect_point(t, 10, 20, -1, 1);
        expect_point(t, 310, 220, 1, -1);
        expect_point(t, 160, 120, 0, 0);
    }
}

TEST(rect_transformations, aspect_transformation_scales_x_by_the_ratio_of_aspects) {
    const pixel_rect r(0, 0, 640, 480);
    const auto ndc = make_ndc_transformation(r, r, rect_fit_mode::by_height);
    const glm::mat4 p = glm::perspectiveFov(1.f, 640.f, 480.f, 1.f, 100.f);
    const auto same = make_aspect_transformation(p, p, r, ndc);
    expect_point(same, 0.3f, -0.7f, 0.3f, -0.7f);

    const glm::mat4 square = glm::perspectiveFov(1.f, 100.f, 100.f, 1.f, 100.f);
    const glm::mat4 wide = glm::perspectiveFov(1.f, 1600.f, 900.f, 1.f, 100.f);
    const auto stretched = make_aspect_transformation(square, wide, r, ndc);
    // The aspect goes from 1 to 16/9, so x = 0.9 becomes 1.6 and y stays 0.5.
    expect_point(stretched, 0.9f, 0.5f, 0.9f * 16.f / 9.f, 0.5f);
    // A zero matrix counts as aspect 1.
    const auto from_zero = make_aspect_transformation(glm::mat4(0.f), square, r, ndc);
    expect_point(from_zero, 0.4f, 0.2f, 0.4f, 0.2f);
}

TEST(rect_transformations, projection_terms_are_copied) {
    glm::mat4 m;
    // Filling with 7 makes an entry that was left alone, such as [1][0], distinguishable from a
    // copied one.
    for (int c = 0; c < 4; ++c) m[c] = glm::vec4(7.f);
    const glm::mat4 p = glm::perspectiveFov(1.f, 640.f, 480.f, 1.f, 100.f);
    const glm::mat4 r = with_projection_terms(m, p);
    EXPECT_EQ(r[0][0], p[0][0]);
    EXPECT_EQ(r[2][3], p[2][3]);
    EXPECT_EQ(r[3][2], p[3][2]);
    EXPECT_EQ(r[1][0], 7.f);
}

} // namespace
