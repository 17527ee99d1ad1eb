// The ring geometry model: finger width, the axes and their signs, contact points, the pose in the
// virtual camera and when a pose is unreliable.
#include <gtest/gtest.h>

#include <cmath>

#include <Eigen/Geometry>

#include "vnt/recognizer/internal/features/hands/ring_model.hpp"

namespace {

using namespace vnt;
using namespace vnt::ring_model;

// A finger pointing up at x = 300: its knuckle (column 0) below its middle joint (column 1), the
// neighbour's knuckle (column 2) to the right.
Eigen::Matrix3Xf finger_points() {
    Eigen::Matrix3Xf p(3, 3);
    p.col(0) = Eigen::Vector3f(300.f, 400.f, 0.f);
    p.col(1) = Eigen::Vector3f(300.f, 300.f, 0.f);
    p.col(2) = Eigen::Vector3f(360.f, 400.f, 0.f);
    return p;
}

// Finger edges x = 290 and x = 310, slightly slanted so they are not vertical.
const outline edges{290.f, 420.f, 291.f, 280.f, 311.f, 280.f, 310.f, 420.f};

TEST(ring_model, the_width_is_the_mean_of_the_outline_ends) {
    ring r;
    r.update_width({0.f, 0.f, 10.f, 0.f, 10.f, 6.f, 0.f, 4.f});
    EXPECT_FLOAT_EQ(r.width, 5.f);
}

TEST(ring_model, side_and_the_thumb_cancel_and_mirroring_turns_the_right_axis) {
    struct row {
        bool side, mirrored;
        int finger;
        float right_x; // row 0's x before update_transform
    };
    // Across = c2 - c0 = +x; up = across x axis; right = axis x up.
    const row rows[] = {{false, false, 1, 1.f},
                        {true, false, 1, -1.f},
                        {true, false, 0, 1.f},
                        {false, false, 0, -1.f},
                        {false, true, 1, -1.f}};
    for (const auto& c : rows) {
        ring r;
        r.update_rotation(finger_points(), c.side, c.mirrored, c.finger);
        const matrix4 t = r.get_transform();
        EXPECT_NEAR(t(0, 0), c.right_x, 1e-6f) << c.side << c.mirrored << c.finger;
        // The finger axis, from the middle joint to the knuckle, is +y.
        EXPECT_NEAR(t(2, 1), 1.f, 1e-6f);
        EXPECT_NEAR(t(3, 1), 0.6f * 300.f + 0.4f * 400.f, 1e-3f);
        EXPECT_FLOAT_EQ(t(3, 3), 1.f);
    }
}

TEST(ring_model, the_ring_sits_at_the_contact_midpoint_and_the_first_width_is_unfiltered) {
    ring r;
    r.update_width(edges);
    r.update_rotation(finger_points(), false, false, 1);
    r.update_contact_points(edges);
    ASSERT_TRUE(r.contacts_finite());
    const float d = (r.contact_a - r.contact_b).norm();
    r.update_transform(1280, 720);
    EXPECT_FLOAT_EQ(r.width, d);
    const matrix4 t = r.get_transform();
    const float tan_half = float(std::tan(27.5 * M_PI / 180.0));
    const float z = -16.9f / (2.f * d * 1.1f) * 1280.f / tan_half;
    EXPECT_NEAR(t(3, 2), z, 1e-3f);
    // Back to pixels: x = (nx + 1) W / 2 with nx = position / half.
    const float half = tan_half * -z;
    const float cx = (t(3, 0) / half + 1.f) * 640.f, cy = (1.f - t(3, 1) / (half * 720.f / 1280.f)) * 360.f;
    EXPECT_NEAR(cx, (r.contact_a.x() + r.contact_b.x()) / 2.f, 1e-2f);
    EXPECT_NEAR(cy, 340.f, 1e-2f);
    EXPECT_NEAR(t(0, 0), -1.f, 1e-6f); // the x components flipped

    // A vertical side gives infinite contacts.
    ring v;
    const outline vertical{290.f, 420.f, 290.f, 280.f, 311.f, 280.f, 310.f, 420.f};
    v.update_rotation(finger_points(), false, false, 1);
    v.update_contact_points(vertical);
    EXPECT_FALSE(v.contacts_finite());
}

TEST(ring_model, unreliable_poses) {
    // Right +x, up -z, the finger axis +y: a finger lying in the picture.
    matrix4 same = matrix4::Identity();
    same.block<3, 3>(0, 0) << 1.f, 0.f, 0.f, 0.f, 0.f, -1.f, 0.f, 1.f, 0.f;
    struct row {
        pixel_rect rect; // x, y, w, h
        int finger;
        float right_z; // new(0, 2)
        bool unreliable;
    };
    const row rows[] = {
        {{100, 100, 50, 100}, 1, 0.f, false},   {{1180, 100, 50, 100}, 1, 0.f, false}, // x + h = W
        {{-25, 100, 50, 100}, 1, 0.f, true},                                           // 25 % over the left edge (of h)
        {{1205, 100, 50, 100}, 1, 0.f, false},                                         // 25 % over the right edge
        {{1235, 100, 50, 100}, 1, 0.f, true},                                          // 55 %
        {{100, 100, 50, 100}, 3, 0.62f, true},  {{100, 100, 50, 100}, 0, 0.62f, false},
        {{100, 100, 50, 100}, 0, -0.51f, true},
    };
    for (const auto& r : rows) {
        matrix4 next = same;
        next(0, 2) = r.right_z;
        EXPECT_EQ(is_pose_unreliable(same, next, r.rect, 1280, 720, r.finger), r.unreliable)
            << r.rect.x << " " << r.finger;
    }
    // A quarter turn between the poses.
    matrix4 turned = same;
    turned.block<3, 3>(0, 0) =
        Eigen::AngleAxisf(1.2f, Eigen::Vector3f::UnitY()).toRotationMatrix() * Eigen::Matrix3f(same.block<3, 3>(0, 0));
    EXPECT_FALSE(is_pose_unreliable(same, same, {100, 100, 50, 100}, 1280, 720, 1));
    EXPECT_TRUE(is_pose_unreliable(same, turned, {100, 100, 50, 100}, 1280, 720, 1));
}

} // namespace
