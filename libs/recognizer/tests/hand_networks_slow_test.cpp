// The hand detector and the hand skeleton on real stills with the palm and hand networks
// ($VNT_MODEL_DIR/flow/, made by scripts/fetch-models): the raised hand of messi5.jpg is found and
// gets 21 landmarks on the second frame; no palm on the stills without a visible hand. Skipped
// without the models or the stills; VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make a missing
// file fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vnt/recognizer/internal/features/hands/hand_detector.hpp"
#include "vnt/recognizer/internal/features/hands/hand_skelet.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

#include "network_test_helpers.hpp"

namespace {

using namespace vnt;
using runner = nn::tflite_runner;

using test::models_with;

std::shared_ptr<frame_data> frame_of(const test::still_picture& still) {
    return test::rgb_frame(still.width, still.height, still.rgb);
}

class hand_stills : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = models_with({"flow/palm_detection.tflite", "flow/hand_landmark.tflite"});
        if (dir.empty()) GTEST_SKIP() << "the hand networks are not available (scripts/fetch-models, VNT_MODEL_DIR)";
        m_resources = std::make_unique<resource_manager>();
        m_resources->add_url_scheme_handler("file");
        m_resources->add_base_url("file:///");
        m_resources->add_base_url("file://" + dir + "/");
    }
    std::unique_ptr<resource_manager> m_resources;
};

// The palm square of a frame in image pixels: left, top, right, bottom.
std::array<float, 4> palm_in_pixels(const frame_data& frame) {
    const auto& palm = frame.get_data<hand_rect_result>();
    const transformation to_pixels = palm.basis_transform.inverse() >> frame.get_data<full_image_t>().basis_transform;
    const point2d a = to_pixels * palm.rects.at(0).corners[0], c = to_pixels * palm.rects.at(0).corners[2];
    return {std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
}

TEST_F(hand_stills, the_raised_hand_is_found_and_gets_its_skeleton) {
    VNT_STILL_OR_SKIP(still, "messi5.jpg");
    features::hand_detector<runner> detector;
    auto frame = frame_of(still);
    detector.process_impl(*frame);
    ASSERT_NE(frame->try_get_data<hand_rect_result>(), nullptr);
    const auto [l, t, r, b] = palm_in_pixels(*frame);
    std::printf("messi5.jpg: palm %.1f,%.1f - %.1f,%.1f, confidence %.1f\n", l, t, r, b,
                frame->get_data<hand_rect_result>().rects[0].confidence);
    EXPECT_TRUE(l < 356.f && r > 356.f && t < 162.f && b > 162.f) << l << "," << t << " - " << r << "," << b;

    int64_t now = 1000;
    features::options_storage options;
    features::hand_skelet<runner> skeleton(options, [&] { return now; });
    auto first = frame_of(still);
    skeleton.process_impl(*first);
    EXPECT_EQ(first->try_get_data<hand_skelet_result>(), nullptr) << "a new hand is published from its second frame";
    ASSERT_FALSE(skeleton.searching()) << "the hand is tracked";
    auto second = frame_of(still);
    now += 33;
    skeleton.process_impl(*second);
    ASSERT_NE(second->try_get_data<hand_skelet_result>(), nullptr);
    EXPECT_EQ(second->try_get_data<hand_rect_result>(), nullptr) << "tracking runs no detector";
    const auto& result = second->get_data<hand_skelet_result>();
    const transformation to_pixels =
        result.basis_transform.inverse() >> second->get_data<full_image_t>().basis_transform;
    const float cx = (l + r) / 2.f, cy = (t + b) / 2.f, half = 0.75f * (r - l);
    for (std::size_t i = 0; i < 21; ++i) {
        const point2d p = to_pixels * result.landmarks_2d[i];
        EXPECT_TRUE(std::abs(p.x - cx) < half && std::abs(p.y - cy) < half)
            << "landmark " << i << " at " << p.x << "," << p.y;
    }
}

TEST_F(hand_stills, no_palm_without_a_visible_hand) {
    features::hand_detector<runner> detector;
    for (const char* file : {"grace_hopper.jpg", "astronaut.png", "coffee.png", "chelsea.png"}) {
        VNT_STILL_OR_SKIP(still, file);
        auto frame = frame_of(still);
        detector.process_impl(*frame);
        const auto* palm = frame->try_get_data<hand_rect_result>();
        EXPECT_EQ(palm, nullptr) << file << ": confidence " << (palm ? palm->rects[0].confidence : 0.f);
    }
}

// The derived palm network is the public one behind its input step: the same answer for the
// same picture, given in -1..1 to the derived and in 0..1 to the public model.
TEST_F(hand_stills, the_derived_palm_network_answers_as_the_public_one) {
    const char* dir = std::getenv("VNT_MODEL_DIR");
    const std::string public_model = std::string(dir) + "/palm_detection_full.tflite";
    if (!std::filesystem::exists(public_model)) {
        if (const char* r = std::getenv("VNT_REQUIRE_MODELS"); r && std::string(r) == "1") FAIL() << public_model;
        GTEST_SKIP() << public_model << " is missing";
    }
    VNT_STILL_OR_SKIP(still, "messi5.jpg");
    runner derived(std::string(dir) + "/flow/palm_detection.tflite", "derived", runner::mode::xnnpack, 1);
    runner original(public_model, "public", runner::mode::xnnpack, 1);
    const nn::tensor_dims in = derived.input_tensor(0);
    ASSERT_EQ(in, original.input_tensor(0));
    std::vector<float> signed_input(std::size_t(in.total())), unit_input(signed_input.size());
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int sx = x * still.width / in.width, sy = y * still.height / in.height;
                const float v = float(still.rgb[std::size_t((sy * still.width + sx) * 3 + c)]);
                const std::size_t i = std::size_t((y * in.width + x) * 3 + c);
                signed_input[i] = v * 0.007843138f - 1.f;
                unit_input[i] = v / 255.f;
            }
    for (std::size_t o = 0; o < 2; ++o) ASSERT_EQ(derived.output_tensor(o), original.output_tensor(o)) << o;
    std::vector<float> a0(std::size_t(derived.output_tensor(0).total())),
        a1(std::size_t(derived.output_tensor(1).total()));
    std::vector<float> b0(a0.size()), b1(a1.size());
    derived.input(signed_input.data(), in)
        .run()
        .output(a0.data(), derived.output_tensor(0))
        .output(a1.data(), derived.output_tensor(1));
    original.input(unit_input.data(), in)
        .run()
        .output(b0.data(), original.output_tensor(0))
        .output(b1.data(), original.output_tensor(1));
    float worst = 0.f;
    for (std::size_t i = 0; i < a0.size(); ++i) worst = std::max(worst, std::abs(a0[i] - b0[i]));
    for (std::size_t i = 0; i < a1.size(); ++i) worst = std::max(worst, std::abs(a1[i] - b1[i]));
    std::printf("derived vs public palm network: largest difference %g\n", double(worst));
    EXPECT_LE(worst, 1e-3f);
}

} // namespace
