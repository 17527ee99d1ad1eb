/*
 * Checks how pixel_rect is built, validated, transposed, converted to and from the exported record
 * and intersected, plus scalar arithmetic on point2d. The tests share no state; the intersection
 * test runs a table of rectangle pairs and prints both operands when a row fails.
 */
#include <gtest/gtest.h>

#include "vnt/types/pixel_rect.hpp"

namespace {

using vnt::pixel_rect;

TEST(pixel_rect, constructors_validity_and_transpose) {
    EXPECT_EQ(pixel_rect(5, 7), pixel_rect(0, 0, 5, 7));
    EXPECT_EQ(pixel_rect(), pixel_rect(0, 0, 0, 0));
    EXPECT_TRUE(pixel_rect(1, 1).is_valid());
    // A zero side makes a rectangle invalid just as a negative one does.
    EXPECT_FALSE(pixel_rect(3, 4, 0, 5).is_valid());
    EXPECT_FALSE(pixel_rect(3, 4, 5, -1).is_valid());

    pixel_rect r(1, 2, 3, 4);
    r.transpose();
    EXPECT_EQ(r, pixel_rect(2, 1, 4, 3));
}

TEST(pixel_rect, converts_to_and_from_the_exported_record) {
    vnt::interfaces::pixel_rect i = pixel_rect(1, -2, 3, 4);
    EXPECT_EQ(i.x, 1);
    EXPECT_EQ(i.y, -2);
    EXPECT_EQ(i.width, 3);
    EXPECT_EQ(i.height, 4);
    EXPECT_EQ(pixel_rect(vnt::interfaces::pixel_rect(9, 8, 7, 6)), pixel_rect(9, 8, 7, 6));
}

TEST(pixel_rect, intersection) {
    struct row {
        pixel_rect a, b, expected;
    };
    const row rows[] = {
        {{0, 0, 10, 10}, {5, 3, 10, 10}, {5, 3, 5, 7}},     {{5, 3, 10, 10}, {0, 0, 10, 10}, {5, 3, 5, 7}}, // symmetric
        {{0, 0, 10, 10}, {2, 2, 3, 3}, {2, 2, 3, 3}},       // containment
        {{-5, -5, 10, 10}, {0, 0, 640, 480}, {0, 0, 5, 5}}, // clip to a frame
        {{0, 0, 10, 10}, {20, 20, 5, 5}, {0, 0, 0, 0}},     // apart
        {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}},      // edges touch
        {{0, 0, 10, 10}, {3, 12, 2, 2}, {0, 0, 0, 0}},      // overlap in x only
    };
    // The overlap runs from the larger start to the smaller end: in the first row x goes from 5 to
    // min(10, 15) = 10, so the width is 5. Without a shared area the result is the all-zero
    // rectangle, position included.
    for (const row& r : rows) {
        pixel_rect got = vnt::intersect(r.a, r.b);
        EXPECT_EQ(got, r.expected) << r.a.x << "," << r.a.y << " & " << r.b.x << "," << r.b.y << " -> " << got.x << ","
                                   << got.y << "," << got.width << "," << got.height;
    }
}

TEST(point2d, scalar_addition_and_multiplication) {
    // The landmark decoders map network outputs in -1..1 to input pixels as (p + 1) * 128.
    vnt::point2d p = (vnt::point2d{-1.f, 0.5f} + 1.f) * 128.f;
    EXPECT_FLOAT_EQ(p.x, 0.f);
    EXPECT_FLOAT_EQ(p.y, 192.f);
    vnt::point2d q = vnt::point2d{2.f, -3.f} * -2.f;
    EXPECT_FLOAT_EQ(q.x, -4.f);
    EXPECT_FLOAT_EQ(q.y, 6.f);
}

} // namespace
