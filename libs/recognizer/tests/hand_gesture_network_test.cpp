// The committed hand gesture network (resources/flow/hand_gestures.tflite) through the feature: its
// tensors and operators, each of the six gestures on generated 21-point hands (a small jointed hand:
// palm, finger bends, thumb) turned in the picture and in depth, scaled, moved and mirrored into left
// hands, and the poses between two gestures, which give no gesture or the nearer one, never a third.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include <vnt/tflite/testing/model_builder.hpp> // the FlatBuffers schema of .tflite files

#include "vnt/recognizer/internal/features/hands/hand_gestures.hpp"
#include "vnt/recognizer/internal/nn/tflite_runner.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
using namespace vnt::features;

std::string source_dir() {
    const char* folder = std::getenv("VNT_SOURCE_DIR");
    return folder ? folder : "";
}

constexpr float deg = std::numbers::pi_v<float> / 180.f;

// A hand pose in the hand's own frame (a right hand, palm towards the camera, fingers up: x towards
// the thumb, y from the fingers to the wrist as in the picture, z towards the camera; the wrist at
// the origin, the middle finger's base one unit above it). Angles in degrees.
struct hand_pose {
    std::array<std::array<float, 3>, 4> bend{}; // index..little finger: base, middle and end joint bends
    std::array<float, 3> thumb_turn{};          // each thumb bone's direction from the fingers' towards +x
    std::array<float, 3> thumb_lift{};          // and its lift towards the camera
    bool thumb_on_index_tip = false;            // the thumb's tip rests on the index tip (OK)
};

using point3 = std::array<float, 3>;

std::array<point3, 21> hand_points(const hand_pose& pose) {
    std::array<point3, 21> p{};
    const float base[4][2] = {{0.24f, -0.97f}, {0.f, -1.f}, {-0.22f, -0.95f}, {-0.42f, -0.85f}};
    const float splay[4] = {6.f, 0.f, -6.f, -14.f};
    const float bone[4][3] = {{0.46f, 0.27f, 0.2f}, {0.5f, 0.31f, 0.21f}, {0.47f, 0.3f, 0.21f}, {0.37f, 0.21f, 0.19f}};
    for (int f = 0; f < 4; ++f) {
        const int first = 5 + 4 * f;
        point3 at{base[f][0], base[f][1], 0.f};
        p[std::size_t(first)] = at;
        const float sx = std::sin(splay[f] * deg), sy = -std::cos(splay[f] * deg);
        float bend = 0.f;
        for (int j = 0; j < 3; ++j) {
            bend += pose.bend[std::size_t(f)][std::size_t(j)] * deg;
            at = {at[0] + bone[f][j] * std::cos(bend) * sx, at[1] + bone[f][j] * std::cos(bend) * sy,
                  at[2] + bone[f][j] * std::sin(bend)};
            p[std::size_t(first + 1 + j)] = at;
        }
    }
    const float thumb_bone[3] = {0.38f, 0.32f, 0.27f};
    point3 at{0.22f, -0.22f, 0.f};
    p[1] = at;
    for (int j = 0; j < 3; ++j) {
        const float t = pose.thumb_turn[std::size_t(j)] * deg, l = pose.thumb_lift[std::size_t(j)] * deg;
        at = {at[0] + thumb_bone[j] * std::sin(t) * std::cos(l), at[1] - thumb_bone[j] * std::cos(t) * std::cos(l),
              at[2] + thumb_bone[j] * std::sin(l)};
        p[std::size_t(2 + j)] = at;
    }
    if (pose.thumb_on_index_tip) {
        const point3 tip = p[8];
        p[4] = {tip[0] + 0.03f, tip[1] + 0.02f, tip[2] + 0.02f};
        p[3] = {(p[2][0] + p[4][0]) / 2 + 0.1f, (p[2][1] + p[4][1]) / 2, (p[2][2] + p[4][2]) / 2};
    }
    return p;
}

// Where and how the hand is seen: turned about the picture's vertical (yaw) and in the picture
// (roll), mirrored into a left hand, scaled (the wrist-to-middle-base length in the skeleton's
// 0..1 input) and moved (the wrist's place).
struct view {
    float roll = 0.f, yaw = 0.f;
    bool left = false;
    float scale = 0.25f, x = 0.5f, y = 0.7f;
};

hand_skelet_result skeleton(const hand_pose& pose, const view& v) {
    hand_skelet_result s;
    const std::array<point3, 21> p = hand_points(pose);
    const float yaw = v.yaw * deg, roll = v.roll * deg;
    for (std::size_t i = 0; i < 21; ++i) {
        float x = p[i][0], y = p[i][1], z = p[i][2];
        const float xy = x * std::cos(yaw) + z * std::sin(yaw);
        z = -x * std::sin(yaw) + z * std::cos(yaw);
        x = xy;
        const float xr = x * std::cos(roll) - y * std::sin(roll), yr = x * std::sin(roll) + y * std::cos(roll);
        s.normalized_landmarks_3d[i] = {v.x + (v.left ? -xr : xr) * v.scale, v.y + yr * v.scale, z * v.scale};
    }
    return s;
}

// The gestures' poses.
constexpr std::array<float, 3> straight{5.f, 5.f, 3.f}, curled{85.f, 100.f, 60.f};
constexpr std::array<float, 3> thumb_out_turn{40.f, 50.f, 55.f}, thumb_out_lift{0.f, 0.f, 0.f};
constexpr std::array<float, 3> thumb_in_turn{30.f, -30.f, -70.f}, thumb_in_lift{0.f, 30.f, 20.f};

hand_pose fingers(bool index, bool middle, bool ring, bool little, bool thumb) {
    hand_pose h;
    h.bend = {index ? straight : curled, middle ? straight : curled, ring ? straight : curled,
              little ? straight : curled};
    h.thumb_turn = thumb ? thumb_out_turn : thumb_in_turn;
    h.thumb_lift = thumb ? thumb_out_lift : thumb_in_lift;
    return h;
}

// A thumbs-up as the skeleton sees it: the skeleton turns its crop so that the knuckles stand above
// the wrist, so the fist's thumb, up in the picture, points across the hand, along the knuckles.
hand_pose like_pose() {
    hand_pose h = fingers(false, false, false, false, false);
    h.thumb_turn = {70.f, 85.f, 90.f};
    h.thumb_lift = {0.f, 0.f, 0.f};
    return h;
}

hand_pose ok_pose() {
    hand_pose h = fingers(false, true, true, true, true);
    h.bend[0] = {35.f, 55.f, 30.f};
    h.thumb_on_index_tip = true;
    return h;
}

hand_pose pose_of(gestures_t g) {
    switch (g) {
    case gestures_t::like:
        return like_pose();
    case gestures_t::ok:
        return ok_pose();
    case gestures_t::palm:
        return fingers(true, true, true, true, true);
    case gestures_t::rock:
        return fingers(true, false, false, true, false);
    case gestures_t::victory:
        return fingers(true, true, false, false, false);
    default:
        return fingers(false, false, false, false, false); // a fist
    }
}

// Joint by joint between two poses (t = 0: a, 1: b).
hand_pose between(const hand_pose& a, const hand_pose& b, float t) {
    hand_pose h = t < 0.5f ? a : b;
    for (std::size_t f = 0; f < 4; ++f)
        for (std::size_t j = 0; j < 3; ++j) h.bend[f][j] = a.bend[f][j] + (b.bend[f][j] - a.bend[f][j]) * t;
    for (std::size_t j = 0; j < 3; ++j) {
        h.thumb_turn[j] = a.thumb_turn[j] + (b.thumb_turn[j] - a.thumb_turn[j]) * t;
        h.thumb_lift[j] = a.thumb_lift[j] + (b.thumb_lift[j] - a.thumb_lift[j]) * t;
    }
    return h;
}

std::string name(gestures_t g) {
    constexpr const char* names[] = {"NO_GESTURE", "LIKE", "OK", "PALM", "ROCK", "VICTORY"};
    const auto i = std::size_t(g);
    return i < std::size(names) ? names[i] : "no event";
}

class hand_gesture_network : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(source_dir().empty()) << "VNT_SOURCE_DIR is not set";
        m_resources.add_url_scheme_handler("file");
        m_resources.add_base_url("file:///");
        m_resources.add_base_url("file://" + source_dir() + "/resources/");
        m_gestures = std::make_unique<hand_gestures<nn::tflite_runner>>();
        ASSERT_TRUE(m_gestures->available());
    }
    // The gesture the feature publishes for a skeleton (exactly one event).
    gestures_t classify(const hand_skelet_result& s) {
        frame_data frame;
        frame.add_new_data<hand_skelet_result>(s);
        m_gestures->process_impl(frame);
        const auto* event = frame.try_get_data<hand_gesture_event>();
        EXPECT_NE(event, nullptr);
        return event ? event->value : gestures_t(-1);
    }
    resource_manager m_resources;
    std::unique_ptr<hand_gestures<nn::tflite_runner>> m_gestures;
};

TEST_F(hand_gesture_network, tensors_and_operators_fit_the_contract) {
    const std::string path = source_dir() + "/resources/flow/hand_gestures.tflite";
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty()) << path;
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    ASSERT_TRUE(tfl::fb::VerifyModelBuffer(verifier));
    const tfl::fb::Model* model = tfl::fb::GetModel(bytes.data());
    std::set<tfl::fb::BuiltinOperator> ops;
    for (const auto* code : *model->operator_codes())
        ops.insert(std::max(tfl::fb::BuiltinOperator(code->deprecated_builtin_code()), code->builtin_code()));
    EXPECT_EQ(ops, (std::set<tfl::fb::BuiltinOperator>{tfl::fb::BuiltinOperator::FULLY_CONNECTED,
                                                       tfl::fb::BuiltinOperator::CONCATENATION,
                                                       tfl::fb::BuiltinOperator::MUL}));
    nn::tflite_runner runner(path, "gestures", nn::tflite_runner::mode::xnnpack, 1);
    ASSERT_TRUE(runner.is_valid());
    EXPECT_EQ(runner.input_tensor(0).total(), 42);
    EXPECT_EQ(runner.output_tensor(0).total(), 6);
    // The feature finds the committed file: no warning, available.
    test::log_recording log;
    hand_gestures<nn::tflite_runner> gestures;
    EXPECT_TRUE(gestures.available());
    EXPECT_EQ(
        log.count("TFLiteHandGestures", "Model not available: flow/hand_gestures.tflite", severity_level::warning), 0);
}

TEST_F(hand_gesture_network, each_gesture_in_every_view) {
    struct view_case {
        const char* name;
        view v;
    };
    const std::vector<view_case> views{
        {"upright", {}},
        {"turned left 30", {.roll = -30.f}},
        {"turned right 30", {.roll = 30.f}},
        {"turned 20 and seen 35 from the side", {.roll = 20.f, .yaw = 35.f}},
        {"seen 35 from the other side", {.yaw = -35.f}},
        {"small, in a corner", {.scale = 0.12f, .x = 0.25f, .y = 0.85f}},
        {"large, off centre", {.scale = 0.4f, .x = 0.6f, .y = 0.95f}},
        {"left hand", {.left = true}},
        {"left hand, turned and small", {.roll = -25.f, .left = true, .scale = 0.15f, .x = 0.4f}},
    };
    // The skeleton's crop turns with the hand, so the network mostly sees it upright, but the rules
    // hold at any turn.
    const std::vector<view_case> far_turns{{"upside down", {.roll = 180.f, .y = 0.3f}},
                                           {"lying", {.roll = 90.f, .x = 0.3f, .y = 0.5f}},
                                           {"lying, left", {.roll = -90.f, .left = true, .x = 0.7f, .y = 0.5f}}};
    for (const gestures_t g : {gestures_t::no_gesture, gestures_t::like, gestures_t::ok, gestures_t::palm,
                               gestures_t::rock, gestures_t::victory}) {
        for (const view_case& c : views) EXPECT_EQ(name(classify(skeleton(pose_of(g), c.v))), name(g)) << c.name;
        for (const view_case& c : far_turns) EXPECT_EQ(name(classify(skeleton(pose_of(g), c.v))), name(g)) << c.name;
    }
}

TEST_F(hand_gesture_network, hands_that_make_no_gesture) {
    struct pose_case {
        const char* name;
        hand_pose pose;
    };
    hand_pose half_open = fingers(true, true, true, true, true);
    for (auto& b : half_open.bend) b = {40.f, 45.f, 25.f};
    hand_pose thumb_along_the_hand = like_pose();
    thumb_along_the_hand.thumb_turn = {15.f, 10.f, 5.f}; // out, but along the fingers, not across them
    for (const auto& c : {
             pose_case{"a fist", fingers(false, false, false, false, false)},
             pose_case{"the index finger points", fingers(true, false, false, false, false)},
             pose_case{"three fingers", fingers(true, true, true, false, false)},
             pose_case{"four fingers, thumb folded", fingers(true, true, true, true, false)},
             pose_case{"half closed", half_open},
             pose_case{"a fist, the thumb out along the hand", thumb_along_the_hand},
         })
        for (const view& v : {view{}, view{.roll = 25.f, .left = true}})
            EXPECT_EQ(name(classify(skeleton(c.pose, v))), name(gestures_t::no_gesture)) << c.name;
}

TEST_F(hand_gesture_network, between_two_gestures_no_gesture_or_the_nearer_one) {
    const gestures_t all[] = {gestures_t::no_gesture, gestures_t::like, gestures_t::ok,
                              gestures_t::palm,       gestures_t::rock, gestures_t::victory};
    for (const gestures_t a : all)
        for (const gestures_t b : all) {
            if (a >= b) continue;
            for (const float t : {0.2f, 0.35f, 0.5f, 0.65f, 0.8f}) {
                const gestures_t got = classify(skeleton(between(pose_of(a), pose_of(b), t), view{.roll = 10.f}));
                const bool fits = got == gestures_t::no_gesture || (got == a && t <= 0.5f) || (got == b && t >= 0.5f);
                EXPECT_TRUE(fits) << name(a) << " to " << name(b) << " at " << t << ": " << name(got);
            }
        }
}

} // namespace
