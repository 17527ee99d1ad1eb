// The palm anchors and the decoding of a palm network's answer: the table, empty and clamped
// answers, the score and overlap limits, the hand's rotation and the square around the palm.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vnt/recognizer/internal/utils/palm_decoding.hpp"

namespace {

using namespace vnt::utils;

std::vector<palm_anchor> anchors() {
    std::vector<palm_anchor> a;
    generate_palm_anchors(a);
    return a;
}

struct answer {
    std::vector<float> boxes = std::vector<float>(896 * 18, 0.f);
    std::vector<float> scores = std::vector<float>(896, -1000.f);

    // A palm at anchor d: box w x h (128-pixel units), key point 0 at the centre and key point 2
    // at (dx, dy) from it.
    void palm(std::size_t d, float logit, float w, float h, float dx = 0.f, float dy = -10.f) {
        float* r = boxes.data() + 18 * d;
        r[2] = w;
        r[3] = h;
        r[4 + 4] = dx;
        r[5 + 4] = dy;
        scores[d] = logit;
    }
    std::vector<palm_detection> decode(int size = 128) const {
        return decode_palm_boxes({size, size}, boxes.data(), scores.data(), anchors());
    }
};

TEST(palm_decoding, anchor_table) {
    const auto a = anchors();
    ASSERT_EQ(a.size(), 896u);
    const auto same = [](const palm_anchor& p, float x, float y) {
        return p.x_center == x && p.y_center == y && p.width == 1.f && p.height == 1.f;
    };
    EXPECT_TRUE(same(a[0], 0.03125f, 0.03125f));
    EXPECT_TRUE(same(a[1], 0.03125f, 0.03125f)) << "two anchors a cell at stride 8";
    EXPECT_TRUE(same(a[2], 0.09375f, 0.03125f));
    EXPECT_TRUE(same(a[512], 0.0625f, 0.0625f)) << "the 8 x 8 map starts at 512";
    EXPECT_TRUE(same(a[517], 0.0625f, 0.0625f)) << "six anchors a cell at stride 16";
    EXPECT_TRUE(same(a[518], 0.1875f, 0.0625f));
    EXPECT_TRUE(same(a[895], 0.9375f, 0.9375f));
}

TEST(palm_decoding, empty_clamped_and_threshold_answers) {
    answer zeros;
    std::fill(zeros.scores.begin(), zeros.scores.end(), 0.f);
    EXPECT_TRUE(zeros.decode().empty()) << "score 0.5 everywhere but no box has a size";

    struct score_case {
        const char* name;
        float logit;
        bool kept;
        float score;
    };
    for (const auto& c : {score_case{"logit 0 is exactly 0.5 and survives", 0.f, true, 0.5f},
                          score_case{"+1000 is clamped to 100", 1000.f, true, 1.f},
                          score_case{"-1000 is clamped to -100", -1000.f, false, 0.f},
                          score_case{"just below 0.5", -1e-5f, false, 0.f}}) {
        answer a;
        a.palm(100, c.logit, 20.f, 20.f);
        const auto found = a.decode();
        ASSERT_EQ(found.size(), c.kept ? 1u : 0u) << c.name;
        if (c.kept) {
            EXPECT_EQ(found[0].score, c.score) << c.name;
        }
    }
    answer negative;
    negative.palm(100, 5.f, -20.f, 20.f);
    EXPECT_TRUE(negative.decode().empty()) << "a negative width is dropped";
}

TEST(palm_decoding, rotation_and_the_square_around_the_palm) {
    struct turn_case {
        const char* name;
        float dx, dy;
        float rotation;
    };
    for (const auto& c :
         {turn_case{"key point 2 above 0", 0.f, -10.f, 0.f}, turn_case{"key point 2 below 0", 0.f, 10.f, float(-M_PI)},
          turn_case{"key point 2 right of 0", 10.f, 0.f, float(M_PI / 2)}}) {
        answer a;
        a.palm(600, 5.f, 16.f, 32.f, c.dx, c.dy); // a cell of the 8 x 8 map, decoded for a 192 input
        const auto found = a.decode(192);
        ASSERT_EQ(found.size(), 1u) << c.name;
        const palm_detection& p = found[0];
        EXPECT_NEAR(p.rotation, c.rotation, 1e-6f) << c.name;
        EXPECT_GE(p.rotation, float(-M_PI)) << c.name;
        EXPECT_LT(p.rotation, float(M_PI)) << c.name;
        // Square of 2.6 x the longer normalised side in pixels, moved half the palm height
        // towards the fingers.
        const auto anchors_table = anchors();
        const float ax = anchors_table[600].x_center, ay = anchors_table[600].y_center;
        const float h = 32.f / 128.f, side = 192.f * h * 2.6f;
        EXPECT_NEAR(p.width, side, 1e-3f) << c.name;
        EXPECT_EQ(p.width, p.height) << c.name;
        const float cx = (ax + 0.5f * h * std::sin(c.rotation)) * 192.f;
        const float cy = (ay - 0.5f * h * std::cos(c.rotation)) * 192.f;
        EXPECT_NEAR(p.xmin + side / 2.f, cx, 1e-3f) << c.name;
        EXPECT_NEAR(p.ymin + side / 2.f, cy, 1e-3f) << c.name;
        EXPECT_NEAR(p.keypoints[2][0], (ax + c.dx / 128.f) * 192.f, 1e-3f) << c.name << ": key points in pixels";
    }
}

TEST(palm_decoding, suppression_keeps_overlaps_up_to_point_three) {
    palm_detection a, b;
    a.xmin = a.ymin = 0.f;
    a.width = a.height = 10.f;
    b = a;
    b.height = 3.f; // inside a: IoU = 30 / 100
    EXPECT_FLOAT_EQ(palm_overlap(a, b), 0.3f);

    // Through decoding: two palms on neighbouring anchors of one cell, squares shifted by a
    // fraction of their side chosen to overlap a little or a lot.
    struct shift_case {
        const char* name;
        float dx; // 128-pixel units between the two palms' centres
        std::size_t kept;
    };
    for (const auto& c : {shift_case{"far apart", 60.f, 2}, shift_case{"on top of each other", 1.f, 1}}) {
        answer two;
        two.palm(100, 5.f, 10.f, 10.f);
        two.palm(101, 4.f, 10.f, 10.f);
        two.boxes[18 * 101 + 0] = c.dx;
        two.boxes[18 * 101 + 4] = two.boxes[18 * 101 + 8] = c.dx; // key points follow the palm
        const auto found = two.decode();
        ASSERT_EQ(found.size(), c.kept) << c.name;
        EXPECT_GT(found[0].score, 1.f / (1.f + std::exp(-4.5f))) << c.name << ": best first";
    }
}

} // namespace
