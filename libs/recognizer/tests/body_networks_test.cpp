// The body box and pose estimation over their decoders and small generated networks: anchors, the
// score threshold, suppression, the limit of five, box angles, letterbox bars; landmark decoding,
// heatmap refinement at the borders, the 3-D skeleton, and the tracking cycle of pose estimation
// (detection, tracking, loss) with its guards for degenerate squares and depth factors.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vnt/tflite/testing/model_builder.hpp>

#include "vnt/recognizer/internal/features/body/body_box.hpp"
#include "vnt/recognizer/internal/features/body/pose_estimation.hpp"
#include "vnt/recognizer/internal/utils/landmarks.hpp"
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

// A body box network: the score logits of anchors 0 and 812 (the middle cell) follow the red value of the input's
// top-left and centre pixels (4 x value - 2; anchor 0 only with `with_corner`), every other anchor
// scores -100; both anchors carry the given regressors.
std::vector<uint8_t> body_box_model(const std::array<float, 12>& regressors, bool with_corner = true) {
    model_builder b;
    const int in = b.input({1, 224, 224, 3});
    const int corner = b.strided_slice(in, {0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1});
    const int centre = b.strided_slice(in, {0, 112, 112, 0}, {1, 113, 113, 1}, {1, 1, 1, 1});
    const int features = b.reshape(b.concatenation({corner, centre}, 3), {1, 2});
    std::vector<float> bias(body_anchor_count * 12, 0.f);
    for (const std::size_t a : {std::size_t(0), std::size_t(812)})
        std::copy(regressors.begin(), regressors.end(), bias.begin() + long(12 * a));
    b.output(
        affine(b, features, 2, std::vector<float>(bias.size() * 2, 0.f), bias, {1, int32_t(body_anchor_count), 12}));
    std::vector<float> w(body_anchor_count * 2, 0.f), s(body_anchor_count, -100.f);
    w[0] = with_corner ? 4.f : 0.f;
    w[2 * 812 + 1] = 4.f;
    s[0] = s[812] = -2.f;
    b.output(affine(b, features, 2, w, s, {1, int32_t(body_anchor_count), 1}));
    return b.finish();
}

// A pose network: presence = the mean input value x presence_gain (so a gray crop of value v gives
// v / 255 x gain), 39 constant landmarks (x, y, z in input pixels, logits 5), a constant heatmap of
// logits -10 (no refinement) on 8 x 8 cells.
std::vector<uint8_t> pose_model(const std::vector<float>& landmarks, float presence_gain, float presence_bias) {
    model_builder b;
    const int in = b.input({1, 256, 256, 3});
    const int mean = b.reshape(b.mean(in, {1, 2, 3}, false), {1, 1});
    b.output(affine(b, mean, 1, std::vector<float>(195, 0.f), landmarks, {1, 195}));
    b.output(affine(b, mean, 1, {presence_gain}, {presence_bias}, {1, 1}));
    b.output(affine(b, mean, 1, {0.f}, {0.f}, {1, 1}));
    b.output(
        affine(b, mean, 1, std::vector<float>(8 * 8 * 39, 0.f), std::vector<float>(8 * 8 * 39, -10.f), {1, 8, 8, 39}));
    return b.finish();
}

// Landmarks of an upright body in the crop (pixels of 256): 33 at the centre, 34 above it.
std::vector<float> upright_landmarks(bool with_depth) {
    std::vector<float> v(195, 0.f);
    const auto set = [&](int i, float x, float y, float z) {
        v[std::size_t(5 * i)] = x;
        v[std::size_t(5 * i + 1)] = y;
        v[std::size_t(5 * i + 2)] = z;
        v[std::size_t(5 * i + 3)] = 5.f;
        v[std::size_t(5 * i + 4)] = 5.f;
    };
    for (int i = 0; i < 39; ++i) set(i, 128.f, 128.f, 0.f);
    set(0, 128.f, 60.f, with_depth ? -20.f : 0.f);
    set(7, 140.f, 62.f, with_depth ? -5.f : 0.f);
    set(8, 116.f, 62.f, with_depth ? -6.f : 0.f);
    set(11, 160.f, 90.f, 0.f);
    set(12, 96.f, 90.f, 0.f);
    set(23, 148.f, 170.f, 0.f);
    set(24, 108.f, 170.f, 0.f);
    set(33, 128.f, 128.f, 0.f);
    set(34, 128.f, 64.f, 0.f);
    return v;
}

// ----------------------------------------------------------------------------------------------
// Body box

TEST(body_box, anchor_table_layers_and_region_angles) {
    const auto& anchors = body_anchor_table();
    ASSERT_EQ(anchors.size(), 2254u);
    EXPECT_EQ(anchors[0], (std::array<float, 4>{0.017857144f, 0.017857144f, 1.f, 1.f}));
    EXPECT_EQ(anchors[1], anchors[0]) << "two anchors a cell";
    EXPECT_FLOAT_EQ(anchors[2][0], 1.5f / 28.f);
    EXPECT_FLOAT_EQ(anchors[1568][0], 0.5f / 14.f) << "the 14 x 14 layer starts at 1568";
    EXPECT_FLOAT_EQ(anchors[1960][0], 0.5f / 7.f) << "the 7 x 7 layer starts at 1960";
    EXPECT_EQ(anchors[1965], anchors[1960]) << "six anchors a cell";
    EXPECT_FLOAT_EQ(anchors[2253][1], 6.5f / 7.f);

    struct angle_case {
        const char* name;
        point2d k0, k1;
        float angle;
    };
    for (const auto& c : {angle_case{"key point 0 below 1", {0.5f, 0.6f}, {0.5f, 0.4f}, 0.f},
                          angle_case{"key point 0 right of 1", {0.6f, 0.5f}, {0.4f, 0.5f}, -90.f},
                          angle_case{"key point 0 above 1", {0.5f, 0.4f}, {0.5f, 0.6f}, -180.f}}) {
        const body_box_t box = body_region_from_keypoints(c.k0, c.k1, 0.9f);
        EXPECT_NEAR(box.angle, c.angle, 1e-4f) << c.name;
        EXPECT_FLOAT_EQ(box.center_x, c.k0.x * 224.f) << c.name;
        EXPECT_NEAR(box.size, 0.2f * 2.4f * 224.f, 1e-3f) << c.name;
    }
}

TEST(body_box, score_threshold_suppression_and_the_limit_of_five) {
    // The logits around sigmoid = 0.6: the largest one that gives exactly 0.6 is rejected, the next
    // float above accepted.
    float at = std::log(0.6f / 0.4f);
    while (utils::sigmoid(at) > 0.6f) at = std::nextafter(at, -1.f);
    while (utils::sigmoid(std::nextafter(at, 1.f)) <= 0.6f) at = std::nextafter(at, 1.f);
    float above = std::nextafter(at, 1.f);
    while (!(utils::sigmoid(above) > 0.6f)) above = std::nextafter(above, 1.f);
    std::vector<float> regressors(2254 * 12, 0.f), scores(2254, -1000.f);
    for (std::size_t a = 0; a < 2254; ++a) {
        regressors[12 * a + 2] = regressors[12 * a + 3] = 10.f;
        regressors[12 * a + 7] = -20.f; // key point 1 above key point 0
    }
    const auto boxes_with = [&](std::size_t anchor, float logit) {
        std::vector<float> s = scores;
        s[anchor] = logit;
        return decode_body_detections(regressors.data(), s.data());
    };
    if (utils::sigmoid(at) == 0.6f) {
        EXPECT_TRUE(boxes_with(5, at).empty()) << "exactly 0.6";
    }
    ASSERT_EQ(boxes_with(5, above).size(), 1u) << "just above 0.6";
    EXPECT_EQ(boxes_with(5, 1000.f).at(0).score, utils::sigmoid(100.f)) << "+1000 is clamped to 100";
    EXPECT_TRUE(boxes_with(5, -1000.f).empty());
    regressors[12 * 5 + 2] = -1.f; // a negative width is never reported
    EXPECT_TRUE(boxes_with(5, 5.f).empty());

    // Suppression on unit squares: a candidate inside the best one has IoU = its own area.
    const auto candidate = [](float x, float width, float score) {
        body_candidate c;
        c.x = x;
        c.width = width;
        c.height = 1.f;
        c.keypoints = {point2d{x, 0.5f}, point2d{x, 0.f}, point2d{}, point2d{}};
        c.score = score;
        return c;
    };
    struct overlap_case {
        const char* name;
        float width;
        std::size_t boxes;
    };
    for (const auto& c : {overlap_case{"IoU 0.3 removes", 0.3f, 1}, overlap_case{"IoU 0.29 keeps", 0.29f, 2}}) {
        const auto boxes = select_body_boxes({candidate(0.f, 1.f, 0.9f), candidate(0.f, c.width, 0.8f)});
        EXPECT_EQ(boxes.size(), c.boxes) << c.name;
        EXPECT_EQ(boxes.at(0).score, 0.9f) << c.name;
    }
    std::vector<body_candidate> six;
    for (int k = 0; k < 6; ++k) six.push_back(candidate(float(2 * k), 1.f, 0.7f + 0.01f * float(k)));
    const auto five = select_body_boxes(six);
    ASSERT_EQ(five.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(five[i].score, 0.75f - 0.01f * float(i)) << i;
}

TEST(body_box, letterbox_bars_are_minus_one_and_the_basis_spans_the_width) {
    model_folder models;
    std::array<float, 12> r{};
    r[2] = r[3] = 20.f;
    r[7] = -30.f;
    models.write("flow/body_box.tflite", body_box_model(r));
    body_box<runner> detector;
    // A white 2:1 frame: the top-left input pixel lies in the bar (-1, anchor 0 stays out), the
    // centre on the picture (+1, anchor 812 reports).
    auto frame = gray_frame(448, 224, 255);
    detector.process_impl(*frame);
    const auto& result = frame->get_data<body_box_data_t>();
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_NEAR(result.boxes[0].center_x, body_anchor_table()[812][0] * 224.f, 1e-3f);
    EXPECT_NEAR(result.boxes[0].score, utils::sigmoid(2.f), 1e-6f);
    const auto& image = frame->get_data<full_image_t>();
    const point2d tl = result.basis_transform * point2d{float(image.rect.x), float(image.rect.y)};
    const point2d br = result.basis_transform *
                       point2d{float(image.rect.x + image.rect.width), float(image.rect.y + image.rect.height)};
    EXPECT_NEAR(tl.x, 0.f, 1e-3f);
    EXPECT_NEAR(br.x, 224.f, 1e-3f);
    EXPECT_NEAR(tl.y, 56.f, 1e-3f);
    EXPECT_NEAR(br.y, 168.f, 1e-3f);

    // A black frame: nobody, and still an event with the letterbox basis.
    auto dark = gray_frame(448, 224, 0);
    detector.process_impl(*dark);
    EXPECT_TRUE(dark->get_data<body_box_data_t>().boxes.empty());
    EXPECT_EQ(dark->get_data<body_box_data_t>().basis_transform, result.basis_transform);

    auto untouched = gray_frame(448, 224, 255);
    body_box<nn::dummy_runner>().process_impl(*untouched);
    EXPECT_EQ(untouched->try_get_data<body_box_data_t>(), nullptr);
}

// ----------------------------------------------------------------------------------------------
// Pose estimation: decoders and skeleton

std::vector<pose_landmark> decoded(const std::vector<float>& values) { return decode_pose_landmarks(values.data()); }

TEST(pose_estimation, decoding_and_refinement_at_the_heatmap_borders) {
    std::vector<float> raw(195, 0.f);
    raw[5 * 3 + 0] = 128.f;
    raw[5 * 3 + 1] = 64.f;
    raw[5 * 3 + 2] = -32.f;
    raw[5 * 3 + 3] = 2.f;
    raw[5 * 3 + 4] = -1.f;
    const auto lm = decoded(raw);
    ASSERT_EQ(lm.size(), 39u);
    EXPECT_EQ(lm[3], (pose_landmark{0.5f, 0.25f, -0.125f, utils::sigmoid(-1.f)})) << "score of the lower logit";

    // A 10 x 10 heatmap of 39 channels: one hot cell per landmark under test.
    const int W = 10, H = 10, C = 39;
    std::vector<float> heat(std::size_t(W * H * C), -20.f);
    const auto hot = [&](int row, int col, int ch, float logit) {
        heat[std::size_t((row * W + col) * C + ch)] = logit;
    };
    std::vector<pose_landmark> in(39, pose_landmark{0.55f, 0.55f, 0.3f, 0.7f});
    in[0] = {0.f, 0.f, 0.f, 0.f}; // window clipped at the top-left corner
    hot(0, 0, 0, 20.f);
    hot(2, 3, 0, 20.f);
    in[1] = {0.99f, 0.99f, 0.f, 0.f}; // clipped at the bottom-right corner
    hot(9, 9, 1, 20.f);
    in[2] = {1.0f, 0.5f, 0.f, 0.f}; // x = 1 lies outside: unchanged
    hot(5, 9, 2, 20.f);
    in[3] = {0.5f, 0.5f, 0.f, 0.f}; // best cell below 0.5: unchanged
    hot(5, 5, 3, -0.1f);
    in[4] = {0.5f, 0.5f, 0.f, 0.f}; // cells outside the 7 x 7 window (columns 2..8) do not count
    hot(5, 8, 4, 20.f);
    hot(5, 1, 4, 20.f);
    hot(5, 9, 4, 20.f);
    const auto out = refine_pose_landmarks(in, heat.data(), W, H, C, 7, 0.5f);
    const float e = utils::sigmoid(-20.f);
    // Landmark 0: window rows 0..3, cols 0..3 (16 cells), two of them hot.
    const float sum0 = 2.f + 14.f * e;
    EXPECT_NEAR(out[0][0], (3.f + 14.f * e * 1.5f) / float(W) / sum0, 1e-5f);
    EXPECT_NEAR(out[0][1], (2.f + 14.f * e * 1.5f) / float(H) / sum0, 1e-5f);
    EXPECT_NEAR(out[1][0], 0.9f, 1e-3f);
    EXPECT_EQ(out[2], in[2]);
    EXPECT_EQ(out[3], in[3]);
    EXPECT_NEAR(out[4][0], 0.8f, 1e-3f) << "only column 8 lies in the window of column 5";
    EXPECT_EQ(out[4][2], 0.f);
    EXPECT_EQ(out[5][3], 0.7f) << "z and score never change";
}

TEST(pose_estimation, skeleton_depth_loop_and_derived_joints) {
    // Hips 0.1 apart, trunk 0.1 / 0.40997693 long: the ratio holds at once.
    auto lm = decoded(upright_landmarks(true));
    const float trunk = 0.1f / 0.40997693f;
    lm[23] = {0.55f, 0.7f, 0.f, 1.f};
    lm[24] = {0.45f, 0.7f, 0.f, 1.f};
    lm[11] = {0.6f, 0.7f - trunk, 0.f, 1.f};
    lm[12] = {0.4f, 0.7f - trunk, 0.f, 1.f};
    const auto at_once = pose_skeleton_of(lm);
    ASSERT_TRUE(at_once);
    EXPECT_EQ(at_once->depth_iterations, 0);
    EXPECT_NEAR(at_once->scale, 19.56f / 0.1f, 1e-2f);
    const auto J = [&](const pose_skeleton& s, int i, int axis) { return s.joints[std::size_t(3 * i + axis)]; };
    ASSERT_EQ(at_once->joints.size(), 117u);
    for (int axis = 0; axis < 3; ++axis) {
        const float lower = (J(*at_once, 23, axis) + J(*at_once, 24, axis)) / 2.f;
        const float upper = (J(*at_once, 11, axis) + J(*at_once, 12, axis)) / 2.f;
        EXPECT_NEAR(J(*at_once, 37, axis), (J(*at_once, 36, axis) + J(*at_once, 7, axis) + J(*at_once, 8, axis)) / 3.f,
                    1e-3f);
        EXPECT_NEAR(J(*at_once, 38, axis), J(*at_once, 33, axis) - 2.21f * (upper - lower), 1e-3f);
        EXPECT_NEAR(J(*at_once, 35, axis), lower + 0.58f * (upper - lower), 1e-3f);
    }

    // Hips too narrow for the trunk with no depth to stretch: the loop stops after 16 changes.
    auto flat = decoded(upright_landmarks(false));
    const auto capped = pose_skeleton_of(flat);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->depth_iterations, 16);
    // No depth at the head (zero denominators): the factor counts as 1, the joints stay finite.
    for (const float v : capped->joints) EXPECT_TRUE(std::isfinite(v));

    // Hips on one point: no skeleton.
    flat[24] = flat[23];
    EXPECT_FALSE(pose_skeleton_of(flat));
}

// ----------------------------------------------------------------------------------------------
// Pose estimation: the tracking cycle over generated networks

struct pose_rig {
    explicit pose_rig(const std::array<float, 12>& box, const std::vector<float>& landmarks, float gain = 1.f,
                      float bias = 0.f) {
        models.write("flow/body_box.tflite", body_box_model(box, false));
        models.write("flow/pose_estimation.tflite", pose_model(landmarks, gain, bias));
        pose = std::make_unique<pose_estimation<runner>>();
    }
    model_folder models;
    std::unique_ptr<pose_estimation<runner>> pose;
};

// A person in the middle of the detector input: key point 0 at the centre anchor, 1 above it.
std::array<float, 12> centred_box() {
    std::array<float, 12> r{};
    r[2] = r[3] = 40.f;
    r[7] = -40.f;
    return r;
}

TEST(pose_estimation, presence_threshold_publishes_at_point_nine) {
    struct presence_case {
        float presence;
        bool published;
    };
    for (const auto& c : {presence_case{0.89f, false}, presence_case{0.9f, true}}) {
        pose_rig rig(centred_box(), upright_landmarks(true), 0.f, c.presence);
        auto frame = gray_frame(640, 640, 255);
        rig.pose->process_impl(*frame);
        EXPECT_EQ(frame->try_get_data<body_pose_data_t>() != nullptr, c.published) << c.presence;
        EXPECT_EQ(rig.pose->tracking(), c.published) << c.presence;
        ASSERT_NE(frame->try_get_data<body_box_data_t>(), nullptr) << "the detector's boxes stay in the frame";
        if (c.published) {
            EXPECT_EQ(frame->get_data<body_pose_data_t>().poses.at(0).joints.size(), 117u);
        }
    }
}

TEST(pose_estimation, detection_then_tracking_then_loss_then_detection) {
    // Presence follows the crop's brightness: white frames keep the body, gray ones lose it.
    pose_rig rig(centred_box(), upright_landmarks(true));
    struct step {
        uint8_t gray;
        bool detector_box; // the frame's box comes from the detector (score below 1)
        bool published;
    };
    const step steps[] = {{255, true, true}, {255, false, true}, {200, false, false}, {255, true, true}};
    std::optional<point2d> nose; // joint 0 of the last published pose, mapped back into the frame
    for (std::size_t n = 0; n < std::size(steps); ++n) {
        auto frame = gray_frame(640, 640, steps[n].gray);
        rig.pose->process_impl(*frame);
        const auto& boxes = frame->get_data<body_box_data_t>();
        ASSERT_EQ(boxes.boxes.size(), 1u) << n;
        EXPECT_EQ(boxes.boxes[0].score < 1.f, steps[n].detector_box) << n;
        EXPECT_EQ(frame->try_get_data<body_pose_data_t>() != nullptr, steps[n].published) << n;
        if (!steps[n].detector_box && nose) {
            // The tracked box's basis is the last crop: landmark 0 (crop pixels 128, 60) lies where
            // the last pose's joint 0 maps back to.
            const point2d lm0 = boxes.basis_transform.inverse() * point2d{128.f, 60.f};
            EXPECT_NEAR(lm0.x, nose->x, 0.05f) << n;
            EXPECT_NEAR(lm0.y, nose->y, 0.05f) << n;
            EXPECT_EQ(boxes.boxes[0].angle, 0.f) << n;
        }
        nose.reset();
        if (!steps[n].published) continue;
        const auto& pose = frame->get_data<body_pose_data_t>().poses.at(0);
        nose = pose.basis_transform.inverse() * point2d{pose.joints[0], pose.joints[1]};
    }
    rig.pose->clean();
    EXPECT_FALSE(rig.pose->tracking());
}

TEST(pose_estimation, a_square_of_no_size_ends_the_track) {
    // Key points 0 and 1 on one point: a zero-size box.
    std::array<float, 12> r{};
    r[2] = r[3] = 40.f;
    pose_rig rig(r, upright_landmarks(true));
    auto frame = gray_frame(640, 640, 255);
    rig.pose->process_impl(*frame);
    EXPECT_EQ(frame->try_get_data<body_pose_data_t>(), nullptr);
    EXPECT_FALSE(rig.pose->tracking());
    EXPECT_EQ(rig.pose->crop_angle(), 0.f);

    auto untouched = gray_frame(64, 64, 255);
    pose_estimation<nn::dummy_runner>().process_impl(*untouched);
    EXPECT_EQ(untouched->try_get_data<body_box_data_t>(), nullptr);
}

} // namespace
