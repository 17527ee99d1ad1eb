// Hand gestures on a real hand: the hand skeleton (the public palm and hand networks,
// $VNT_MODEL_DIR/flow/, made by scripts/fetch-models) on the raised, open hand of messi5.jpg, and the
// committed gesture network on its landmarks. Skipped without the models or the still;
// VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make a missing file fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "vnt/recognizer/internal/features/hands/hand_gestures.hpp"
#include "vnt/recognizer/internal/features/hands/hand_skelet.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/test/model_dir.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

#include "network_test_helpers.hpp"

namespace {

using namespace vnt;
using runner = nn::tflite_runner;

TEST(hand_gestures_on_a_still, the_open_raised_hand_is_a_palm) {
    const char* source = std::getenv("VNT_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "VNT_SOURCE_DIR is not set";
    const std::string dir = test::models_with({"flow/palm_detection.tflite", "flow/hand_landmark.tflite"});
    if (dir.empty()) GTEST_SKIP() << "the hand networks are not available (scripts/fetch-models, VNT_MODEL_DIR)";
    VNT_STILL_OR_SKIP(still, "messi5.jpg");
    resource_manager resources;
    resources.add_url_scheme_handler("file");
    resources.add_base_url("file:///");
    resources.add_base_url("file://" + dir + "/");
    resources.add_base_url("file://" + std::string(source) + "/resources/");

    // The thresholds were set on generated hands only; this hand was not used to choose them. (The
    // public palm detector finds no hand on the still's mirror image, so left hands are checked on
    // generated ones only.)
    int64_t now = 1000;
    features::options_storage options;
    features::hand_skelet<runner> skeleton(options, [&] { return now; });
    features::hand_gestures<runner> gestures;
    ASSERT_TRUE(gestures.available());
    int published = 0;
    for (int f = 0; f < 3; ++f, now += 33) {
        auto frame = test::rgb_frame(still.width, still.height, still.rgb);
        skeleton.process_impl(*frame);
        gestures.process_impl(*frame);
        const auto* hand = frame->try_get_data<hand_skelet_result>();
        const auto* gesture = frame->try_get_data<hand_gesture_event>();
        ASSERT_EQ(hand != nullptr, gesture != nullptr) << "frame " << f << ": one gesture per skeleton";
        if (!hand) continue;
        ++published;
        const auto in = features::gesture_input(*hand);
        auto d2 = [&](int a, int b) {
            const float dx = in[std::size_t(a)] - in[std::size_t(b)];
            const float dy = in[std::size_t(21 + a)] - in[std::size_t(21 + b)];
            return dx * dx + dy * dy;
        };
        const float h = d2(0, 9) + d2(5, 17);
        std::printf("messi5.jpg, frame %d: finger extension %.2f %.2f %.2f %.2f h, thumb spread %.2f h, gesture %d\n",
                    f, (d2(8, 0) - d2(6, 0)) / h, (d2(12, 0) - d2(10, 0)) / h, (d2(16, 0) - d2(14, 0)) / h,
                    (d2(20, 0) - d2(18, 0)) / h, (d2(4, 5) + d2(4, 9)) / 2 / h, int(gesture->value));
        EXPECT_EQ(gesture->value, gestures_t::palm) << "frame " << f;
    }
    EXPECT_EQ(published, 2) << "the hand is published from its second frame on";
}

} // namespace
