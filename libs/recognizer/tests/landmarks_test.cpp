// Landmark utilities: the worked examples, the angle conventions and the masked rectangle.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "vnt/recognizer/internal/utils/landmarks.hpp"

namespace {

using namespace vnt::utils;

// 68 landmarks whose landmark i sits at (i, 1000 + i).
std::vector<float> numbered_face() {
    // Two floats per landmark, x then y. The x values run from 0 to 67 and the y values from 1000
    // to 1067, so no two entries are equal and a wrong index or a swapped coordinate shows up in a
    // comparison.
    std::vector<float> lms(136);
    for (int i = 0; i < 68; ++i) {
        lms[2 * i] = float(i);
        lms[2 * i + 1] = 1000.f + float(i);
    }
    return lms;
}

TEST(landmarks, subsets_and_placement) {
    EXPECT_FLOAT_EQ(sigmoid(0.f), 0.5f);
    // Indices count points, not floats, and their order sets the output order: {1, 0} puts the
    // pair (20, 21) first.
    EXPECT_EQ(gather_landmarks({10, 11, 20, 21}, {1, 0}), (std::vector<float>{20, 21, 10, 11}));
    std::vector<float> target{0, 0, 0, 0};
    // The reverse of gathering: source pair 0 goes to point 1 of the target, and point 0 keeps its
    // zeros.
    scatter_landmarks(std::vector<float>{5, 6}, target, {1});
    EXPECT_EQ(target, (std::vector<float>{0, 0, 5, 6}));

    const auto face = numbered_face();
    EXPECT_EQ(eye_landmarks(face, false), gather_landmarks(face, {36, 37, 38, 39, 40, 41}));
    EXPECT_EQ(eye_landmarks(face, true), gather_landmarks(face, {42, 43, 44, 45, 46, 47}));
    // Landmarks 8 and 33 come before the 20 mouth points; the vectors are compared element by
    // element, so this order is part of the contract.
    std::vector<int> mouth{8, 33};
    for (int i = 48; i < 68; ++i) mouth.push_back(i);
    EXPECT_EQ(mouth_region_landmarks(face), gather_landmarks(face, mouth));
    // 20 floats hold only 10 points, far short of landmarks 42 to 47.
    EXPECT_THROW(eye_landmarks(std::vector<float>(20), true), std::logic_error);
}

TEST(landmarks, angles) {
    struct point_case {
        cv::Point2f b;
        float degrees;
    };
    // The angle is 0 towards negative x and falls to -90 at positive y, staying within (-360, 0].
    // The last point lies 0.001 rad, about 0.06 degrees, short of a full turn, so it must give
    // about -359.94 and not wrap to 0.
    for (const auto& c : {point_case{{-1, 0}, 0.f}, point_case{{0, 1}, -90.f}, point_case{{1, 0}, -180.f},
                          point_case{{0, -1}, -270.f}, point_case{{-1, -0.001f}, -360.f}}) {
        const float angle = points_angle({0, 0}, c.b);
        EXPECT_NEAR(angle, c.degrees, 0.1f) << c.b.x << "," << c.b.y;
        EXPECT_LE(angle, 0.f) << c.b.x << "," << c.b.y;
        EXPECT_GT(angle, -360.f);
    }
    struct segment_case {
        std::vector<float> lms;
        float degrees;
    };
    // Here 0 points towards smaller y, and the angle grows through positive x (90) and positive y
    // (180), so it is never negative, unlike points_angle.
    for (const auto& c : {segment_case{{5, 5, 5, 0}, 0.f}, segment_case{{5, 5, 9, 5}, 90.f},
                          segment_case{{5, 5, 5, 9}, 180.f}, segment_case{{5, 5, 1, 5}, 270.f}}) {
        const float angle = segment_angle(c.lms, 0, 1);
        EXPECT_NEAR(angle, c.degrees, 1e-4f);
        EXPECT_GE(angle, 0.f);
    }
    // The centre comes first, then the degrees, then the point: (1, 0) turned about the origin
    // lands on (0, 1).
    const auto [x, y] = rotate_point(0, 0, 90, 1, 0);
    EXPECT_NEAR(x, 0.f, 1e-6f);
    EXPECT_NEAR(y, 1.f, 1e-6f);

    // An upright face: jaw and eye lines run from (0, 0) to (100, 0), both roll angles are 0.
    std::vector<float> face(136, 50.f);
    // Floats 0 and 32 start landmarks 0 and 16, the jaw ends; 72 and 90 below start landmarks 36
    // and 45, the eye corners.
    face[0] = 0, face[1] = 0, face[32] = 100, face[33] = 0;
    face[72] = 0, face[73] = 0, face[90] = 100, face[91] = 0;
    EXPECT_NEAR(face_roll_angle(face), 0.f, 1e-4f);
    EXPECT_NEAR(landmarks_roll_angle(face), 0.f, 1e-4f);
    // The results must be the corner landmarks 45 and 36 themselves: a mean over six eye points
    // would be pulled towards the filler at (50, 50).
    const auto [left, right] = eye_points(face, true);
    EXPECT_EQ(left, cv::Point2f(100, 0));
    EXPECT_EQ(right, cv::Point2f(0, 0));
}

TEST(landmarks, boxes) {
    // The 100 x 50 bounds grow to a 100 square about their centre (50, 25), so y starts at -25;
    // the box is not clipped to the frame.
    EXPECT_EQ(landmarks_square_box({0, 0, 100, 50}, 1000, 1000), vnt::pixel_rect(0, -25, 100, 100));

    // The points span 100 x 50 about (60, 35). Padding makes the longer side 120 and the box is
    // square, giving x from 0 to 120 and y from -25 to 95.
    const corner_set expected{cv::Point2f(0, -25), cv::Point2f(0, 95), cv::Point2f(120, 95), cv::Point2f(120, -25)};
    const std::vector<float> two{10, 10, 110, 60};
    for (const bool back : {false, true})
        EXPECT_EQ(landmarks_rotated_box(two, 200, 100, 0, {10, 10, 10, 10}, {}, back, 1.f), expected) << back;
    // Only the listed landmark counts: the box of a single point is that point.
    const auto single =
        landmarks_rotated_box({10, 10, 110, 60, 300, 300}, 200, 100, 0, {10, 10, 10, 10}, {1}, false, 1);
    // The padding of 10 adds nothing to a box of zero size.
    EXPECT_EQ(single[0], cv::Point2f(110, 60));
    // A listed landmark the list does not hold is an error, not a read past its end.
    EXPECT_THROW(landmarks_rotated_box({10, 10, 110, 60}, 200, 100, 0, {10, 10, 10, 10}, {2}, false, 1),
                 std::runtime_error);
    // Turning by 90 degrees about the frame centre (100, 50) and back keeps the points inside.
    const auto turned = landmarks_rotated_box(two, 200, 100, 90, {10, 10, 10, 10}, {}, true, 1.f);
    // The limits are the unturned box's x range, 0 to 120, with 15 of slack on each side.
    for (const auto& corner : turned) {
        EXPECT_GE(corner.x, -15.f);
        EXPECT_LE(corner.x, 135.f);
    }

    const auto record = rect_corners({2, 3, 10, 20});
    EXPECT_EQ(record.valid, 1);
    // These corners go top-left, top-right, bottom-right, bottom-left, whereas
    // landmarks_rotated_box gives bottom-left second.
    const std::array<std::pair<float, float>, 4> corners{{{2, 3}, {12, 3}, {12, 23}, {2, 23}}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(record.corners[i].x, corners[i].first);
        EXPECT_EQ(record.corners[i].y, corners[i].second);
    }
}

TEST(landmarks, masked_rectangle) {
    // Landmark 0 lies far away from the others.
    const std::vector<float> lms{-50, -50, 10.5f, 20.5f, 30.9f, 25.f, 15.f, 60.2f};
    struct mask_case {
        std::vector<bool> mask;
        vnt::pixel_rect rect;
    };
    // The size is truncated from the float extent, not taken between truncated corners: in the
    // second case 60.2 - 20.5 = 39.7 gives 39, while 60 - 20 would give 40. One selected point
    // gives a zero-size rectangle at its truncated position, and an empty mask gives all zeros.
    for (const auto& c : {mask_case{{true, true, true, true}, {-50, -50, 80, 110}},
                          mask_case{{false, true, true, true}, {10, 20, 20, 39}},
                          mask_case{{false, false, true, false}, {30, 25, 0, 0}},
                          mask_case{{false, false, false, false}, {0, 0, 0, 0}}}) {
        EXPECT_EQ(masked_landmarks_rect(lms, c.mask), c.rect);
    }
    // Caught by hand because the message is checked too: it must contain the failed condition's
    // text, so rewording that condition breaks this test.
    try {
        masked_landmarks_rect(lms, {true, true});
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("landmarks.size() == lms_mask.size() * 2"), std::string::npos);
    }
}

TEST(landmarks, mapping_and_means) {
    std::vector<float> lms{1, 2, 3, 4};
    transform_landmarks(
        lms, vnt::transformation(2.f, 3.f, 10.f, 20.f, vnt::transformation::rotate_t::deg_0, false, false), 2.f);
    // The factor 2 applies before the transformation: x = 1 becomes 2, then 2 * 2 + 10 = 14.
    // Applied last, it would give 24.
    EXPECT_EQ(lms, (std::vector<float>{2 * 2 + 10, 3 * 4 + 20, 2 * 6 + 10, 3 * 8 + 20}));

    const std::vector<float> square{0, 0, 4, 0, 4, 2, 0, 2};
    EXPECT_EQ(landmarks_mean(square, 0, 4), cv::Point2f(2, 1));
    // The end index is exclusive: points 1 and 2, (4, 0) and (4, 2), average to (4, 1).
    EXPECT_EQ(landmarks_mean(square, 1, 3), cv::Point2f(4, 1));
    EXPECT_EQ(points_mean(to_points(square), 1, 3), cv::Point2f(4, 1));
    EXPECT_EQ(to_points(square)[2], cv::Point2f(4, 2));

    // The unlisted elements are zero; the differing leading values reveal swapped matrices.
    const std::pair<std::array<float, 16>, std::array<float, 16>> matrices{{1, 2, 3}, {4, 5, 6}};
    const auto camera = copy_camera_matrices(matrices);
    EXPECT_EQ(camera.model_view_m, matrices.first);
    EXPECT_EQ(camera.projection_m, matrices.second);
}

TEST(landmarks, alignment_quad_of_an_upright_face) {
    // Eyes at (40, 50) and (60, 50), mouth corners at (45, 70) and (55, 70).
    std::vector<float> face(136, 0.f);
    // All six points of an eye coincide, so their mean is exactly that position.
    for (int i = 36; i < 42; ++i) face[2 * i] = 40, face[2 * i + 1] = 50;
    for (int i = 42; i < 48; ++i) face[2 * i] = 60, face[2 * i + 1] = 50;
    face[96] = 45, face[97] = 70, face[108] = 55, face[109] = 70;
    // The last argument shifts the centre from the eye midpoint along the eye-to-mouth vector: 50
    // + 0.1 * 20 = 52.
    const auto [quad, square] = face_alignment_quad(face, 256, 1.0, 1.0, 0.1);
    // eye to eye (20, 0), eye to mouth (0, 20): x = (40, 0) scaled by max(40, 36); y = (0, 40);
    // centre (50, 52).
    const std::array<cv::Point2f, 4> expected{cv::Point2f(10, 12), cv::Point2f(10, 92), cv::Point2f(90, 92),
                                              cv::Point2f(90, 12)};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(quad[i].x, expected[i].x, 1e-4f);
        EXPECT_NEAR(quad[i].y, expected[i].y, 1e-4f);
    }
    // Index 2 is the bottom-right corner in both results, and the square reaches the full size,
    // 256 rather than 255.
    EXPECT_EQ(square[2], cv::Point2f(256, 256));
}

} // namespace
