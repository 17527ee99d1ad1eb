// The hand detector and the hand skeleton over small generated networks: letterbox bars, 128- and
// 192-pixel palm models, only the best palm, no palm; the skeleton's presence limit, the detector's
// 200 ms rule and offline mode, a palm already in the frame, the first-skeleton rule, degenerate
// crops, the next crop's angle, the acceptance test and the dummy.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <vnt/tflite/testing/model_builder.hpp>

#include "vnt/recognizer/internal/features/hands/hand_detector.hpp"
#include "vnt/recognizer/internal/features/hands/hand_skelet.hpp"
#include "vnt/recognizer/internal/utils/palm_decoding.hpp"
#include "vnt/recognizer/testing/model_folder.hpp"
#include "vnt/types/frame_events.hpp"

#include "network_test_helpers.hpp"

namespace {

using namespace vnt;
using namespace vnt::features;
using vnt::tfl::test::model_builder;
using runner = nn::tflite_runner;

using test::affine;
using test::gray_frame;
using test::model_folder;

// The anchor of the middle cell of the stride-8 map.
std::size_t middle_anchor(int side) {
    const int n = side / 8;
    return std::size_t(2 * ((n / 2) * n + n / 2));
}

struct palm_at {
    std::size_t anchor;
    float bias; // score logit = 4 x (centre pixel value in -1..1) + bias
};

// A palm network over a side x side input answering the anchors of the `layout` side (the input's
// own by default): each listed anchor holds a 20 x 20 palm (regressor units) with key point 2 ten
// units above key point 0 and scores by the input's centre pixel; anchor 0 scores by the top-left
// pixel (4 x value - 2).
std::vector<uint8_t> palm_model(int side, const std::vector<palm_at>& palms, int layout = 0) {
    std::vector<utils::palm_anchor> anchors;
    utils::generate_palm_anchors(anchors, layout ? layout : side);
    const auto count = int32_t(anchors.size());
    model_builder b;
    const int in = b.input({1, side, side, 3});
    const int corner = b.strided_slice(in, {0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1});
    const int centre =
        b.strided_slice(in, {0, side / 2, side / 2, 0}, {1, side / 2 + 1, side / 2 + 1, 1}, {1, 1, 1, 1});
    const int features = b.reshape(b.concatenation({corner, centre}, 3), {1, 2});
    std::vector<float> regressors(anchors.size() * 18, 0.f);
    std::vector<float> w(anchors.size() * 2, 0.f), s(anchors.size(), -100.f);
    const auto place = [&](std::size_t a) {
        regressors[18 * a + 2] = regressors[18 * a + 3] = 20.f;
        regressors[18 * a + 9] = -10.f;
    };
    place(0);
    w[0] = 4.f;
    s[0] = -2.f;
    for (const auto& p : palms) {
        place(p.anchor);
        w[2 * p.anchor + 1] = 4.f;
        s[p.anchor] = p.bias;
    }
    b.output(affine(b, features, 2, std::vector<float>(regressors.size() * 2, 0.f), regressors, {1, count, 18}));
    b.output(affine(b, features, 2, w, s, {1, count, 1}));
    return b.finish();
}

// A hand landmark network over 224 x 224: an upright hand (wrist low, fingers up) of constant
// landmarks, the presence = gain x mean input + bias.
std::vector<uint8_t> hand_model(float gain, float bias) {
    model_builder b;
    const int in = b.input({1, 224, 224, 3});
    const int mean = b.reshape(b.mean(in, {1, 2, 3}, false), {1, 1});
    std::vector<float> lm(63, 0.f);
    const auto set = [&](int i, float x, float y) {
        lm[std::size_t(3 * i)] = x;
        lm[std::size_t(3 * i + 1)] = y;
    };
    set(0, 112.f, 180.f);
    for (int k = 1; k <= 4; ++k) set(k, 70.f - 5.f * float(k), 160.f - 15.f * float(k));
    for (int f = 0; f < 4; ++f)
        for (int k = 0; k < 4; ++k) set(5 + 4 * f + k, 90.f + 15.f * float(f), 120.f - 20.f * float(k));
    b.output(affine(b, mean, 1, std::vector<float>(63, 0.f), lm, {1, 63}));
    b.output(affine(b, mean, 1, {gain}, {bias}, {1, 1}));
    b.output(affine(b, mean, 1, {0.f}, {0.f}, {1, 1}));
    return b.finish();
}

// ----------------------------------------------------------------------------------------------
// Hand detector

// Input side and anchor layout: the Part-style 128 model, a 192 model of its own layout (regressors
// in its pixels) and a 192 model answering the 896 anchors of the 128 layout (regressors in 128ths,
// the shipped model's form).
TEST(hand_detector, every_input_side_and_layout_decodes_the_palm_square_and_bars_are_minus_one) {
    struct layout_case {
        int side, layout;
    };
    for (const auto [side, layout] : {layout_case{128, 128}, layout_case{192, 192}, layout_case{192, 128}}) {
        SCOPED_TRACE(testing::Message() << side << " input, " << layout << " layout");
        model_folder models;
        models.write("flow/palm_detection.tflite", palm_model(side, {{middle_anchor(layout), -2.f}}, layout));
        hand_detector<runner> detector;
        // A white 2:1 frame: the top-left input pixel lies in a bar (-1: anchor 0 stays out).
        auto frame = gray_frame(640, 320, 255);
        detector.process_impl(*frame);
        const auto* palm = frame->try_get_data<hand_rect_result>();
        ASSERT_NE(palm, nullptr) << side;
        ASSERT_EQ(palm->rects.size(), 1u) << side;
        const detected_rect& r = palm->rects[0];
        EXPECT_EQ(r.kind, 1);
        EXPECT_NEAR(r.confidence, 100.f / (1.f + std::exp(-2.f)), 1e-3f) << side;
        EXPECT_NEAR(r.angle, 0.f, 1e-6f) << side << ": key point 2 above 0";
        std::vector<utils::palm_anchor> anchors;
        utils::generate_palm_anchors(anchors, layout);
        const auto& a = anchors[middle_anchor(layout)];
        // 2.6 x the 20-unit palm, moved up by half its height; a unit is an input pixel x side / layout.
        const float unit = float(side) / float(layout);
        EXPECT_NEAR(r.corners[2].x - r.corners[0].x, 52.f * unit, 1e-3f) << side;
        EXPECT_NEAR(r.corners[2].y - r.corners[0].y, 52.f * unit, 1e-3f) << side;
        EXPECT_NEAR((r.corners[0].x + r.corners[2].x) / 2.f, a.x_center * float(side), 1e-3f) << side;
        EXPECT_NEAR((r.corners[0].y + r.corners[2].y) / 2.f, a.y_center * float(side) - 10.f * unit, 1e-3f) << side;
        EXPECT_EQ(r.corners[1].x, r.corners[2].x);
        EXPECT_EQ(r.corners[1].y, r.corners[0].y);
        // The basis spans the input's width and centres the frame vertically.
        const auto& image = frame->get_data<full_image_t>();
        const point2d tl = palm->basis_transform * point2d{float(image.rect.x), float(image.rect.y)};
        EXPECT_NEAR(tl.x, 0.f, 1e-3f) << side;
        EXPECT_NEAR(tl.y, float(side) / 4.f, 1e-3f) << side;

        auto dark = gray_frame(640, 320, 0);
        detector.process_impl(*dark);
        EXPECT_EQ(dark->try_get_data<hand_rect_result>(), nullptr) << side << ": no palm, no event";
    }
}

TEST(hand_detector, only_the_best_palm_is_published) {
    model_folder models;
    models.write("flow/palm_detection.tflite", palm_model(128, {{middle_anchor(128), -1.f}, {40, 0.f}, {300, -1.5f}}));
    hand_detector<runner> detector;
    auto frame = gray_frame(256, 256, 255);
    detector.process_impl(*frame);
    const auto& palm = frame->get_data<hand_rect_result>();
    ASSERT_EQ(palm.rects.size(), 1u);
    EXPECT_NEAR(palm.rects[0].confidence, 100.f / (1.f + std::exp(-4.f)), 1e-3f) << "anchor 40 (4 x 1 + 0)";

    auto untouched = gray_frame(64, 64, 255);
    hand_detector<nn::dummy_runner>().process_impl(*untouched);
    EXPECT_EQ(untouched->try_get_data<hand_rect_result>(), nullptr);
}

// ----------------------------------------------------------------------------------------------
// Hand skeleton: free functions

std::array<float, 42> hand_points(float turn_degrees) {
    // Wrist at the origin, knuckles 100 above it, turned clockwise on the screen.
    const float t = turn_degrees * float(M_PI) / 180.f;
    std::array<float, 42> p{};
    for (int i = 0; i < 21; ++i) {
        const float x = i == 0 ? 0.f : float(i % 4) * 10.f - 15.f, y = i == 0 ? 0.f : -100.f - float(i) * 2.f;
        p[std::size_t(2 * i)] = x * std::cos(t) - y * std::sin(t);
        p[std::size_t(2 * i + 1)] = x * std::sin(t) + y * std::cos(t);
    }
    for (const int k : {5, 9, 13}) { // the knuckles' centre straight on the hand's axis
        p[std::size_t(2 * k)] = -100.f * -std::sin(t);
        p[std::size_t(2 * k + 1)] = -100.f * std::cos(t);
    }
    return p;
}

TEST(hand_skelet_rules, next_crop_angle_and_the_acceptance_test) {
    struct angle_case {
        float turn;
        float angle;
    };
    for (const auto& c : {angle_case{0.f, 0.f}, angle_case{90.f, 90.f}, angle_case{180.f, -180.f}}) {
        const skeleton_roi roi = roi_from_skeleton(hand_points(c.turn));
        EXPECT_NEAR(roi.angle, c.angle, 1e-3f) << c.turn;
        EXPECT_GT(roi.rect.width, 0) << c.turn;
        EXPECT_EQ(roi.rect.width, roi.rect.height) << c.turn;
    }

    const float m = 360.f;
    std::array<float, 63> still{}, moved{};
    for (std::size_t j = 0; j < 21; ++j) moved[3 * j] = m / 18.f, moved[3 * j + 2] = 1000.f;
    EXPECT_FALSE(skeleton_moved_little(still, moved, m)) << "exactly m / 18 is not published";
    for (std::size_t j = 0; j < 21; ++j) moved[3 * j] = std::nextafter(m / 18.f, 0.f);
    EXPECT_TRUE(skeleton_moved_little(still, moved, m)) << "z takes no part";
    EXPECT_TRUE(skeleton_is_stable(moved, moved, m)) << "identical skeletons";

    // A wrist at the origin: the previous skeleton's fingers decide.
    std::array<float, 63> ordered{};
    for (int f = 0; f < 4; ++f)
        for (int k = 0; k < 4; ++k) {
            ordered[std::size_t(3 * (5 + 4 * f + k))] = float(10 * f + k);
            ordered[std::size_t(3 * (5 + 4 * f + k) + 1)] = float(-10 * k);
        }
    std::array<float, 63> crossed = ordered;
    for (int k = 0; k < 4; ++k) crossed[std::size_t(3 * (9 + k) + 1)] = float(10 * k); // middle finger downwards
    std::array<float, 63> at_origin{};
    EXPECT_TRUE(fingers_in_order(ordered));
    EXPECT_TRUE(fingers_in_order(at_origin)) << "no spread: not a failure";
    EXPECT_FALSE(fingers_in_order(crossed));
    EXPECT_TRUE(skeleton_is_stable(ordered, at_origin, m));
    EXPECT_FALSE(skeleton_is_stable(crossed, at_origin, m));
}

// ----------------------------------------------------------------------------------------------
// Hand skeleton: the feature over generated networks

struct hand_rig {
    hand_rig(float gain, float bias, bool offline = false) {
        models.write("flow/palm_detection.tflite", palm_model(128, {{middle_anchor(128), -2.f}}));
        models.write("flow/hand_landmark.tflite", hand_model(gain, bias));
        options.use_offline_mode = offline;
        skeleton = std::make_unique<hand_skelet<runner>>(options, [this] { return now; });
    }
    // Processes a frame; whether the detector ran (its result is in the frame) and the skeleton.
    std::pair<bool, const hand_skelet_result*> frame_at(int64_t ms, uint8_t gray = 255) {
        now = ms;
        last = gray_frame(400, 400, gray);
        skeleton->process_impl(*last);
        return {last->try_get_data<hand_rect_result>() != nullptr, last->try_get_data<hand_skelet_result>()};
    }
    model_folder models;
    options_storage options;
    int64_t now = 0;
    std::shared_ptr<frame_data> last;
    std::unique_ptr<hand_skelet<runner>> skeleton;
};

TEST(hand_skelet, presence_limit_and_the_second_frame_rule) {
    struct presence_case {
        float presence;
        bool tracked;
    };
    for (const auto& c : {presence_case{0.6f, true}, presence_case{0.5999999f, false}}) {
        hand_rig rig(0.f, c.presence);
        const auto [ran, first] = rig.frame_at(1000);
        EXPECT_TRUE(ran) << c.presence;
        EXPECT_EQ(first, nullptr) << c.presence << ": the first skeleton is compared with the zero one";
        EXPECT_EQ(!rig.skeleton->searching(), c.tracked) << c.presence;
        const auto [ran2, second] = rig.frame_at(1033);
        EXPECT_FALSE(ran2) << c.presence << ": tracking, or within 200 ms of the last search";
        EXPECT_EQ(second != nullptr, c.tracked) << c.presence;
        if (!second) continue;
        // The landmarks map back onto the crop of the hand: the wrist lies inside the frame.
        const point2d wrist = second->basis_transform.inverse() * second->landmarks_2d[0];
        const auto& image = rig.last->get_data<full_image_t>();
        EXPECT_GT(wrist.x, float(image.rect.x)) << c.presence;
        EXPECT_LT(wrist.x, float(image.rect.x + image.rect.width)) << c.presence;
        EXPECT_NEAR(second->normalized_landmarks_3d[0][1], 180.f / 224.f, 1e-6f);
        EXPECT_GT(second->roi.width, 0) << c.presence;
    }
}

TEST(hand_skelet, the_detector_runs_at_most_every_200_ms_while_searching) {
    {
        hand_rig rig(0.f, 0.f); // never a hand
        struct step {
            int64_t ms;
            bool runs;
        };
        for (const auto& s :
             {step{1000, true}, step{1100, false}, step{1200, false}, step{1201, true}, step{1300, false}})
            EXPECT_EQ(rig.frame_at(s.ms).first, s.runs) << s.ms;
        rig.skeleton->clean();
        EXPECT_TRUE(rig.frame_at(1302).first) << "clean searches at once";
    }
    hand_rig offline(0.f, 0.f, true);
    for (const int64_t ms : {1000, 1001, 1002}) EXPECT_TRUE(offline.frame_at(ms).first) << ms;
}

TEST(hand_skelet, a_palm_in_the_frame_is_used_and_a_palm_of_no_size_keeps_searching) {
    struct palm_case {
        const char* name;
        float side;
        bool tracked;
    };
    for (const auto& c : {palm_case{"a palm square", 60.f, true}, palm_case{"a square of no size", 0.f, false}}) {
        hand_rig rig(0.f, 1.f);
        auto frame = gray_frame(400, 400, 0); // the detector would find nothing here
        hand_rect_result palm;
        detected_rect r;
        r.kind = 1;
        r.corners = {point2d{20.f, 20.f}, point2d{20.f + c.side, 20.f}, point2d{20.f + c.side, 20.f + c.side},
                     point2d{20.f, 20.f + c.side}};
        r.confidence = 90.f;
        palm.rects = {r};
        frame->add_new_data<hand_rect_result>(std::move(palm));
        rig.now = 1000;
        rig.skeleton->process_impl(*frame);
        EXPECT_EQ(frame->try_get_data<hand_skelet_result>(), nullptr) << c.name;
        EXPECT_EQ(!rig.skeleton->searching(), c.tracked) << c.name;
    }

    auto frame = gray_frame(64, 64, 255);
    hand_skelet<nn::dummy_runner>().process_impl(*frame);
    const auto& zero = frame->get_data<hand_skelet_result>();
    for (std::size_t i = 0; i < 21; ++i) {
        EXPECT_EQ(zero.landmarks_2d[i].x, 0.f);
        EXPECT_EQ(zero.normalized_landmarks_3d[i][2], 0.f);
    }
    EXPECT_EQ(zero.roi.width, 0);
}

} // namespace
