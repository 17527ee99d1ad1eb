// Hand gestures: the network input of a skeleton, the choice of the class, the missing and
// misshapen models (one warning, no event, nothing thrown) and a generated 42 -> 6 network that
// publishes its class.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <vnt/tflite/testing/model_builder.hpp>

#include "vnt/recognizer/internal/features/hands/hand_gestures.hpp"
#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
using namespace vnt::features;
using vnt::tfl::test::model_builder;
using runner = nn::tflite_runner;

// Each test gets its own temporary folder, and the resource manager's base URL points there, so
// the feature's relative name flow/hand_gestures.tflite finds the file that the test wrote, or
// none. Tests write the model before they construct the feature.
class hand_gestures_test : public ::testing::Test {
protected:
    void SetUp() override { fresh_folder(); }
    // A new models folder (the runner caches models by path) and nothing warned yet.
    void fresh_folder() {
        // The old manager goes first, before the folder its base URL names and before the next
        // manager is built, so two never exist at once.
        m_resources.reset();
        m_dir = std::make_unique<test::temp_dir>();
        // An ofstream creates no folders, so without this write_model would write nothing.
        std::filesystem::create_directories(m_dir->path() / "flow");
        m_resources = std::make_unique<resource_manager>();
        m_resources->add_url_scheme_handler("file");
        m_resources->add_base_url("file:///");
        m_resources->add_base_url("file://" + m_dir->path().string() + "/");
        // A missing model is warned about once, not once per instance; without this, a warning
        // from an earlier test could hold back the one counted here.
        nn::forget_optional_model_warnings();
    }
    void TearDown() override { nn::forget_optional_model_warnings(); }
    // out = W x in + bias over `inputs` values.
    void write_model(int inputs, const std::vector<float>& weights, const std::vector<float>& bias) {
        // The bias length sets the number of outputs, and weights must hold outputs x inputs
        // values, row by row: output k reads input i through weights[k * inputs + i].
        model_builder b;
        const int in = b.input({1, inputs});
        const int out = int(bias.size());
        b.output(b.fully_connected(in, b.constant({out, inputs}, weights), b.constant({out}, bias), false));
        const auto bytes = b.finish();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a runner opens it.
        std::ofstream(m_dir->path() / "flow" / "hand_gestures.tflite", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Declared before the manager and so destroyed after it.
    std::unique_ptr<test::temp_dir> m_dir;
    std::unique_ptr<resource_manager> m_resources;
};

hand_skelet_result skeleton_at(float x, float y) {
    hand_skelet_result s;
    for (auto& p : s.normalized_landmarks_3d) p = {x, y, 0.7f};
    return s;
}

// Coordinates map from 0..1 to -1..1 as 2v - 1: 0.5 gives 0 and 0.25 gives -0.5. The 21 x values
// come first, then the 21 y values, so landmark 3 has its y at 21 + 3 = 24.
TEST(hand_gesture_rules, input_mapping_and_class_choice) {
    hand_skelet_result s = skeleton_at(0.5f, 0.25f);
    s.normalized_landmarks_3d[3] = {1.f, 0.f, 5.f};
    const auto in = gesture_input(s);
    EXPECT_EQ(in[0], 0.f);
    EXPECT_EQ(in[21], -0.5f);
    EXPECT_EQ(in[3], 1.f) << "x of landmark 3";
    EXPECT_EQ(in[24], -1.f) << "y of landmark 3; z takes no part";

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct choice_case {
        const char* name;
        std::vector<float> scores;
        gestures_t expected;
    };
    // The cases fit a scan from index 0 that moves only to a strictly greater score. Comparisons
    // with NaN are false, so a NaN is neither replaced nor chosen: in the third case 0.1 stays the
    // best until 0.3 at index 5.
    for (const auto& c : {
             choice_case{"ties keep the lower index", {0.1f, 0.7f, 0.7f, 0.f, 0.f, 0.f}, gestures_t::like},
             choice_case{"NaN at index 0 is never replaced", {nan, 0.7f, 0.9f, 0.f, 0.f, 0.f}, gestures_t::no_gesture},
             choice_case{"a later NaN never wins", {0.1f, nan, 0.f, 0.f, 0.f, 0.3f}, gestures_t::victory},
             choice_case{"the last class", {0.f, 0.f, 0.f, 0.f, 0.f, 1.f}, gestures_t::victory},
         })
        EXPECT_EQ(choose_gesture(c.scores.data(), c.scores.size()), c.expected) << c.name;
}

TEST_F(hand_gestures_test, without_the_model_one_warning_and_no_gesture) {
    test::log_recording log;
    hand_gestures<runner> first;
    hand_gestures<runner> second;
    EXPECT_FALSE(first.available());
    frame_data frame;
    // The frame has a hand, so the absent event is due to the model alone.
    frame.add_new_data<hand_skelet_result>(skeleton_at(0.5f, 0.5f));
    second.process_impl(frame);
    EXPECT_EQ(frame.try_get_data<hand_gesture_event>(), nullptr);
    EXPECT_EQ(
        log.count("TFLiteHandGestures", "Model not available: flow/hand_gestures.tflite", severity_level::warning), 1)
        << "one warning for two instances";
}

TEST_F(hand_gestures_test, a_model_of_other_sizes_is_refused_with_its_condition) {
    struct shape_case {
        int inputs;
        int outputs;
        const char* condition;
    };
    // Each case has one wrong size and one right one, so the condition in the warning shows which
    // check refused the model.
    for (const auto& c : {shape_case{40, 6, "m_impl->dims_in.total() == input_size"},
                          shape_case{42, 5, "m_impl->dims_out.total() == output_size"}}) {
        // Both cases write the same file name, and in one folder the second could be given the
        // first case's cached model.
        fresh_folder();
        write_model(c.inputs, std::vector<float>(std::size_t(c.inputs * c.outputs), 0.f),
                    std::vector<float>(std::size_t(c.outputs), 0.f));
        test::log_recording log;
        hand_gestures<runner> gestures;
        EXPECT_FALSE(gestures.available()) << c.condition;
        EXPECT_EQ(log.count("TFLiteHandGestures",
                            std::string("Model not available: flow/hand_gestures.tflite: ") + c.condition,
                            severity_level::warning),
                  1)
            << c.condition;
    }
}

TEST_F(hand_gestures_test, a_generated_model_publishes_its_class) {
    // Score k = input value k x (k + 1): with x = 1 everywhere (inputs 1) the last class wins; the
    // skeleton's y (inputs 21..41) take no part in these weights.
    std::vector<float> w(6 * 42, 0.f);
    // Row k starts at k * 42, so k = 2 sets w[86] = 3.
    for (int k = 0; k < 6; ++k) w[std::size_t(k * 42 + k)] = float(k + 1);
    write_model(42, w, std::vector<float>(6, 0.f));
    hand_gestures<runner> gestures;
    ASSERT_TRUE(gestures.available());
    struct frame_case {
        float x;
        gestures_t expected;
    };
    // x = 0 becomes input -1, which turns the scores into -1, -2 .. -6, and the first class wins.
    for (const auto& c : {frame_case{1.f, gestures_t::victory}, frame_case{0.f, gestures_t::no_gesture}}) {
        frame_data frame;
        frame.add_new_data<hand_skelet_result>(skeleton_at(c.x, 0.3f));
        gestures.process_impl(frame);
        ASSERT_NE(frame.try_get_data<hand_gesture_event>(), nullptr) << c.x;
        EXPECT_EQ(frame.get_data<hand_gesture_event>().value, c.expected) << c.x;
    }
    // With no skeleton there is no event at all, unlike a hand without a gesture, which publishes
    // no_gesture.
    frame_data without_hand;
    gestures.process_impl(without_hand);
    EXPECT_EQ(without_hand.try_get_data<hand_gesture_event>(), nullptr);
}

} // namespace
