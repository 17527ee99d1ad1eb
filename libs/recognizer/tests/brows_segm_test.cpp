// Brows segmentation from the face result's brow points: which frames get no event, hard and
// blurred edges by brow length, stored size under a turned format, sides, short halves, non-finite
// and off-image points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vnt/recognizer/internal/features/face/brows_segm.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"

namespace {

using namespace vnt;

// Builds a frame whose only data is a black RGB image: the trailing () zero-fills the w x h x 3
// bytes. The orientation goes only into the format, so the buffer stays w by h even for a turned
// one.
std::shared_ptr<frame_data> frame_of(uint32_t w, uint32_t h,
                                     camera_orientation orientation = camera_orientation::deg_0) {
    auto frame = std::make_shared<frame_data>();
    // The pixels come from new[], so the pointer needs the array deleter; the default one would
    // call plain delete, which is undefined behaviour for an array.
    std::shared_ptr<unsigned char> pixels(new unsigned char[std::size_t(w) * h * 3](),
                                          std::default_delete<unsigned char[]>());
    frame->add_new_data<full_image_t>(full_image_t(
        bpc8_image_t(pixels, interfaces::pixel_format::rgb, image_format(w, h, orientation, false, 0, std::nullopt))));
    return frame;
}

// Ten points of a brow starting at (x, y): even points along the top, odd ones 6 px lower; points
// 0 and 8 lie `length` apart.
std::vector<float> brow(float x, float y, float length) {
    std::vector<float> v;
    // Integer division puts points 2n and 2n + 1 in the same column: brow(100, 100, 20) has
    // columns at 100, 105, 110, 115 and 120, each with y 100 and 106.
    for (int k = 0; k < 10; ++k) v.insert(v.end(), {x + float(k / 2) * length / 4.f, y + (k % 2 ? 6.f : 0.f)});
    return v;
}

// Joins two brows into the flat x, y list of a face: 20 floats of the left brow, then 20 of the
// right.
std::vector<float> both(const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<float> v = left;
    v.insert(v.end(), right.begin(), right.end());
    return v;
}

// Runs a new feature on the frame, so nothing carries over between calls. The returned mask
// belongs to the frame, which the caller must keep alive while reading it; nullptr means that no
// event was added.
const brows_mask* run(frame_data& frame, const std::optional<std::vector<float>>& points, int faces = 1) {
    // No points means no face result at all, which differs from a result with an empty face list
    // (faces = 0).
    if (points) {
        frx_recognition_result result;
        result.faces.resize(std::size_t(faces));
        for (auto& face : result.faces) face.brows_lms = *points;
        frame.add_new_data<frx_recognition_result>(std::move(result));
    }
    features::brows_segm feature;
    feature.process_impl(frame);
    return frame.try_get_data<brows_mask>();
}

std::set<int> values_of(const transformed_mask<std::vector<uint8_t>>& mask) {
    return std::set<int>(mask.data.begin(), mask.data.end());
}

// Bounding box of the non-zero bytes: x0, y0, x1, y1 (x1 < x0 when there are none).
std::array<int, 4> extent(const transformed_mask<std::vector<uint8_t>>& mask) {
    // The start values are inverted, so the first non-zero pixel replaces all four; a blank mask
    // keeps x1 = -1. Both ends are inclusive.
    std::array<int, 4> e{mask.width, mask.height, -1, -1};
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            if (mask.data[std::size_t(y) * std::size_t(mask.width) + std::size_t(x)]) {
                e = {std::min(e[0], x), std::min(e[1], y), std::max(e[2], x), std::max(e[3], y)};
            }
    return e;
}

TEST(brows_segm, frames_without_usable_points_get_no_event) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto nine = brow(100, 100, 25);
    // 18 floats are nine x, y pairs, one point short of a full brow.
    nine.resize(18);
    auto broken = brow(300, 100, 25);
    // Index 5 is the y of point 2. Only the right brow is damaged, yet the whole frame must go
    // without an event, the intact left side included.
    broken[5] = nan;
    struct row {
        std::string name;
        std::optional<std::vector<float>> points;
        int faces;
    };
    const std::vector<row> rows = {
        {"no face result", std::nullopt, 1},
        {"no face", both(brow(100, 100, 25), brow(300, 100, 25)), 0},
        {"empty points", std::vector<float>{}, 1},
        {"nine points in the left half", both(nine, nine), 1},
        {"a non-finite point", both(brow(100, 100, 25), broken), 1},
    };
    for (const auto& r : rows) {
        auto frame = frame_of(640, 480);
        EXPECT_EQ(run(*frame, r.points, r.faces), nullptr) << r.name;
    }
}

TEST(brows_segm, brow_length_decides_between_hard_and_blurred_edges) {
    auto hard_frame = frame_of(640, 480);
    const auto* hard = run(*hard_frame, both(brow(100, 100, 20), brow(300, 100, 20)));
    ASSERT_NE(hard, nullptr);
    EXPECT_EQ(values_of(hard->left), (std::set<int>{0, 255})) << "20 px: radius 1, no blur";
    EXPECT_EQ(values_of(hard->right), (std::set<int>{0, 255}));

    auto soft_frame = frame_of(640, 480);
    const auto* soft = run(*soft_frame, both(brow(100, 100, 25), brow(300, 100, 25)));
    ASSERT_NE(soft, nullptr);
    const auto values = values_of(soft->left);
    // A hard mask holds just 0 and 255, so more than three values need intermediate levels along
    // the edge.
    EXPECT_GT(values.size(), 3u) << "25 px: a 5 x 5 Gaussian edge";
    // The blur spreads its radius (2) beyond the filled outline, which reaches at most a pixel
    // beyond the points' box (100..125 x 100..106).
    const auto e = extent(soft->left);
    // The limits add one pixel of outline and two of blur to the points' box: 100 - 3 = 97 on the
    // left and top, 125 + 3 = 128 on the right, 106 + 3 = 109 at the bottom.
    EXPECT_GE(e[0], 97);
    EXPECT_LE(e[2], 128);
    EXPECT_GE(e[1], 97);
    EXPECT_LE(e[3], 109);
    // Column 112, row 103 lies 3 px from the top and bottom rows of points, beyond the blur's
    // radius of 2.
    EXPECT_EQ(soft->left.data[std::size_t(103) * 640 + 112], 255) << "the middle stays full";
}

TEST(brows_segm, masks_have_the_stored_size_the_image_basis_and_their_own_side) {
    // With a quarter turn, a mask sized for the upright picture would be 480 x 640; the checks
    // below expect the stored 640 x 480.
    auto frame = frame_of(640, 480, camera_orientation::deg_90);
    const auto* masks = run(*frame, both(brow(100, 100, 30), brow(300, 200, 30)));
    ASSERT_NE(masks, nullptr);
    for (const auto* mask : {&masks->left, &masks->right}) {
        EXPECT_EQ(mask->width, 640);
        EXPECT_EQ(mask->height, 480);
        EXPECT_EQ(mask->data.size(), 640u * 480u);
        EXPECT_EQ(mask->basis_transform.get_mat(), frame->get_data<full_image_t>().image_basis().get_mat());
    }
    const auto left = extent(masks->left), right = extent(masks->right);
    // The brows span columns 100..130 and 300..330, so each limit leaves 10 px for the soft edge
    // and still excludes the other brow.
    EXPECT_LT(left[2], 140) << "left mask: the first half";
    EXPECT_GT(right[0], 290) << "right mask: the second half";
    EXPECT_GT(right[1], 190);
}

TEST(brows_segm, points_outside_the_image_are_clipped) {
    // Brows across each edge and one far away: filled where they overlap, never written outside.
    const std::vector<std::vector<float>> brows = {brow(-20, 50, 40), brow(620, 50, 40), brow(300, -4, 40),
                                                   brow(300, 476, 40), brow(5000, -9000, 40)};
    // Finite points still give an event wherever they lie, even for the brow at (5000, -9000),
    // unlike the non-finite ones above.
    for (const auto& b : brows) {
        auto frame = frame_of(640, 480);
        const auto* masks = run(*frame, both(b, b));
        ASSERT_NE(masks, nullptr);
        EXPECT_EQ(masks->left.data.size(), 640u * 480u);
    }
    auto frame = frame_of(640, 480);
    const auto* masks = run(*frame, both(brow(-20, 50, 40), brow(620, 50, 40)));
    ASSERT_NE(masks, nullptr);
    // Row 52 runs through both brows (rows 50..56), which cross columns 0 and 639; the value must
    // be full right at the border, not faded by the clipping.
    EXPECT_EQ(masks->left.data[std::size_t(52) * 640 + 0], 255);
    EXPECT_EQ(masks->right.data[std::size_t(52) * 640 + 639], 255);
}

} // namespace
