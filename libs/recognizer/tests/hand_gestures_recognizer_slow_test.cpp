// Hand gestures requested from the recognizer (feature id 26, which brings in the hand skeleton as
// its dependency) on frames of messi5.jpg, with the public hand networks ($VNT_MODEL_DIR/flow/) and
// the committed gesture network (resources/flow/): no warning, and from the frame on which the hand
// is tracked every delivered frame carries the gesture PALM. Skipped without the models or the
// still; VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make a missing file fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>

#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/recognizer/recognizer.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/model_dir.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

#include "network_test_helpers.hpp"

namespace {

using namespace vnt;
using interfaces::feature_id;

TEST(hand_gestures_from_the_recognizer, an_open_hand_gives_palm_on_every_tracked_frame) {
    const char* source = std::getenv("VNT_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "VNT_SOURCE_DIR is not set";
    const std::string dir = test::models_with({"flow/palm_detection.tflite", "flow/hand_landmark.tflite"});
    if (dir.empty()) GTEST_SKIP() << "the hand networks are not available (scripts/fetch-models, VNT_MODEL_DIR)";
    VNT_STILL_OR_SKIP(still, "messi5.jpg");
    nn::forget_optional_model_warnings();
    resource_manager resources;
    resources.add_url_scheme_handler("file");
    resources.add_base_url("file:///");
    resources.add_base_url("file://" + dir + "/");
    resources.add_base_url("file://" + std::string(source) + "/resources/");

    test::log_recording log;
    auto r = std::make_shared<vnt::recognizer>(interfaces::recognizer_mode::SYNCHRONOUS);
    r->set_offline_mode(true);
    r->set_features(std::unordered_set<feature_id>{feature_id::HAND_GESTURES});
    int with_gesture = 0;
    for (uint64_t i = 0; i < 4; ++i) {
        auto frame = test::rgb_frame(still.width, still.height, still.rgb);
        frame->frame_number = i;
        r->push(*frame);
        frame_data out;
        ASSERT_TRUE(r->pop(out)) << i;
        const bool has_hand = out.try_get_data<hand_skelet_result>() != nullptr;
        const auto* gesture = out.try_get_data<hand_gesture_event>();
        EXPECT_EQ(gesture != nullptr, has_hand) << "frame " << i << ": one gesture for each skeleton";
        if (!gesture) continue;
        ++with_gesture;
        EXPECT_EQ(gesture->value, gestures_t::palm) << "frame " << i;
    }
    EXPECT_GE(with_gesture, 3) << "the hand is tracked from the second frame on";
    for (const auto& e : log.entries()) EXPECT_EQ(e.line.find("Model not available"), std::string::npos) << e.line;
}

} // namespace
