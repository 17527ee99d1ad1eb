// Feature base classes, expression triggers and correction activators.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "vnt/recognizer/internal/features/face/actionunits.hpp"
#include "vnt/recognizer/internal/features/face/ruler.hpp"
#include "vnt/recognizer/internal/features/feature_dep_injector.hpp"
#include "vnt/recognizer/internal/features/other/activators.hpp"
#include "vnt/recognizer/internal/features/other/triggers.hpp"
#include "vnt/recognizer/testing/test_features.hpp"
#include "vnt/test/log_recording.hpp"

namespace {

using namespace vnt;

struct plain_feature : features::base<plain_feature> {
    plain_feature() : base("PlainFeature") {}
};

struct throwing_feature : features::base<throwing_feature> {
    throwing_feature() : base("ThrowingFeature") {}
    void process_impl(frame_data&) override { throw std::out_of_range("no such thing"); }
};

TEST(feature_base, ids_names_dispatch_and_clean) {
    test::log_recording logs;
    auto a = std::make_shared<plain_feature>();
    auto b = std::make_shared<plain_feature>();
    auto other = std::make_shared<throwing_feature>();
    EXPECT_EQ(a->id(), b->id());
    EXPECT_NE(a->id(), other->id());
    EXPECT_EQ(a->id() >> 32, 0u);
    EXPECT_EQ(a->name(), "PlainFeature");
    EXPECT_FALSE(a->runs_on_recognizer_scheduler());

    a->clean();
    ASSERT_FALSE(logs.entries("PlainFeature").empty());
    EXPECT_EQ(test::log_recording::text(logs.entries("PlainFeature").back()), "clean()");

    auto frame = std::make_shared<frame_data>();
    EXPECT_THROW(other->process(frame), std::out_of_range);

    test::feature_script script;
    auto recording = std::make_shared<test::test_feature<1>>(script);
    auto target = std::make_shared<frame_data>();
    target->frame_number = 7;
    auto second = std::make_shared<frame_data>();
    second->frame_number = 8;
    recording->postprocess(target, second);
    EXPECT_EQ(script.log->count("test1:postprocess:7:8"), 1u);
}

TEST(feature_base, options_future_mode) {
    features::options_storage options;
    EXPECT_EQ(options.max_faces, 1);
    EXPECT_TRUE(options.future_mode());
    options.use_offline_mode = true;
    EXPECT_FALSE(options.future_mode());
    options.use_offline_mode = false;
    options.use_future_filter = false;
    EXPECT_FALSE(options.future_mode());
    options.use_future_interpolate = true;
    EXPECT_TRUE(options.future_mode());
}

TEST(feature_classes, ruler_and_action_units_state) {
    features::ruler ruler;
    EXPECT_EQ(ruler.name(), "Ruler");
    EXPECT_EQ(ruler.default_fov, 60.0);
    EXPECT_EQ(ruler.distance, 0.0f);
    EXPECT_EQ(ruler.face_length, 10.0f);
    EXPECT_EQ(ruler.face_length_weight, 0.5f);
    EXPECT_EQ(ruler.distance_weight, 0.5f);
    ruler.distance = 42.0f;
    ruler.clean();
    EXPECT_EQ(ruler.distance, 42.0f);

    features::actionunits units;
    EXPECT_EQ(units.name(), "actionunits");
    units.known_faces[0] = {};
    units.clean();
    EXPECT_TRUE(units.known_faces.empty());
}

// The injector is its feature in every respect but its registry id.
TEST(feature_classes, injector_is_its_feature) {
    using injected = feature_dep_injector<test::test_feature<2>, test::test_feature<3>>;
    injected object;
    EXPECT_EQ(object.name(), "test2");
    EXPECT_EQ(object.id(), test::test_feature<2>::class_id());
    EXPECT_NE((identified_class<unsigned int, injected>::get_id()), test::test_feature<2>::class_id());
}

frx_recognition_result face_result() { return frx_recognition_result(); }

// Frame with a face result and the given coefficient vectors, one per face.
void add_faces(frame_data& frame, const std::vector<std::vector<float>>& faces) {
    frame.add_new_data<frx_recognition_result>(face_result());
    action_units_data units;
    for (const auto& c : faces) units.units.emplace_back(0.f, 0.f, 0.f, c);
    frame.add_new_data<action_units_data>(std::move(units));
}

std::vector<float> coefficients(std::initializer_list<std::pair<int, float>> values) {
    std::vector<float> c(51, 0.0f);
    for (auto [index, value] : values) c[static_cast<std::size_t>(index)] = value;
    return c;
}

struct trigger_row {
    const char* what;
    std::vector<float> c;
    bool mouth_open, smile, brows_raised, brows_shifted, first_eye_open, second_eye_open;
};

TEST(triggers, decide_from_the_first_face) {
    const std::vector<trigger_row> rows{
        {"mouth 0.35", coefficients({{11, 0.5f}, {12, 0.2f}, {13, 0.05f}}), false, false, false, false, true, true},
        {"mouth 0.45", coefficients({{11, 0.5f}, {12, 0.2f}, {13, 0.15f}}), true, false, false, false, true, true},
        {"mouth at float 0.4", coefficients({{11, 0.5f}, {12, 0.1f}}), true, false, false, false, true, true},
        {"mouth 0.35 at 0.45 - 0.1", coefficients({{11, 0.45f}, {12, 0.1f}}), false, false, false, false, true, true},
        {"smile 0.3 and 0.1", coefficients({{17, 0.3f}, {18, 0.1f}}), false, false, false, false, true, true},
        {"brow at float 0.6", coefficients({{4, 0.6f}}), false, false, true, false, true, true},
        {"brow at float 0.4", coefficients({{0, 0.4f}}), false, false, false, true, true, true},
        {"smile one side low", coefficients({{17, 0.25f}, {18, 0.19f}}), false, false, false, false, true, true},
        {"smile both sides", coefficients({{17, 0.25f}, {18, 0.21f}}), false, true, false, false, true, true},
        {"smile at float 0.2", coefficients({{17, 0.2f}, {18, 0.2f}}), false, true, false, false, true, true},
        {"one brow raised", coefficients({{3, 0.61f}}), false, false, true, false, true, true},
        {"brows at 0.6", coefficients({{3, 0.59f}, {4, 0.59f}}), false, false, false, false, true, true},
        {"one brow shifted", coefficients({{1, 0.41f}}), false, false, false, true, true, true},
        {"first eye 0.39", coefficients({{37, 0.39f}}), false, false, false, false, true, true},
        {"first eye 0.41", coefficients({{37, 0.41f}}), false, false, false, false, false, true},
        {"first eye at float 0.4", coefficients({{37, 0.4f}}), false, false, false, false, false, true},
        {"second eye closed", coefficients({{38, 0.9f}}), false, false, false, false, true, false},
        // Each trigger reads the vector only when it holds the indices that trigger tests.
        {"ten coefficients", std::vector<float>(10, 1.0f), false, false, true, true, true, true},
    };
    std::vector<std::shared_ptr<features::i_feature_base>> triggers{
        std::make_shared<features::open_mouth>(), std::make_shared<features::smile>(),
        std::make_shared<features::raised_brows>(), std::make_shared<features::shifted_brows>(),
        std::make_shared<features::eyes_closed>()};
    for (const auto& row : rows) {
        frame_data frame;
        frame_data unused;
        // The second face would say yes to everything; only the first decides.
        add_faces(frame, {row.c, std::vector<float>(51, 1.0f)});
        for (auto& trigger : triggers) trigger->postprocess_impl(frame, unused);
        EXPECT_EQ(frame.get_is_mouth_open(), row.mouth_open) << row.what;
        EXPECT_EQ(frame.get_is_smile(), row.smile) << row.what;
        EXPECT_EQ(frame.get_is_brows_raised(), row.brows_raised) << row.what;
        EXPECT_EQ(frame.get_is_brows_shifted(), row.brows_shifted) << row.what;
        EXPECT_EQ(frame.get_eyes_state().is_left_open, row.first_eye_open) << row.what;
        EXPECT_EQ(frame.get_eyes_state().is_right_open, row.second_eye_open) << row.what;
    }
}

TEST(triggers, without_action_units_false_and_open_without_face_nothing) {
    std::vector<std::shared_ptr<features::i_feature_base>> triggers{
        std::make_shared<features::open_mouth>(), std::make_shared<features::smile>(),
        std::make_shared<features::raised_brows>(), std::make_shared<features::shifted_brows>(),
        std::make_shared<features::eyes_closed>()};
    frame_data empty_units;
    add_faces(empty_units, {});
    frame_data no_face;
    frame_data unused;
    for (auto& trigger : triggers) {
        trigger->postprocess_impl(empty_units, unused);
        trigger->postprocess_impl(no_face, unused);
    }
    EXPECT_FALSE(empty_units.get_is_mouth_open());
    EXPECT_FALSE(empty_units.get_is_smile());
    EXPECT_FALSE(empty_units.get_is_brows_raised());
    EXPECT_FALSE(empty_units.get_is_brows_shifted());
    EXPECT_TRUE(empty_units.get_eyes_state().is_left_open);
    EXPECT_TRUE(empty_units.get_eyes_state().is_right_open);
    EXPECT_EQ(no_face.try_get_data<mouth_open_event>(), nullptr);
    EXPECT_EQ(no_face.try_get_data<eye_state>(), nullptr);
}

template <typename activator_t, typename marker_t>
void expect_one_marker_per_frame(const char* name) {
    test::feature_runner run(std::make_shared<activator_t>());
    run.process();
    run.process();
    EXPECT_NE(run.frame().try_get_data<marker_t>(), nullptr) << name;
    auto first = run.frame().take_data(marker_t::id);
    auto second = run.frame().take_data(marker_t::id);
    EXPECT_TRUE(first && second) << name;
    EXPECT_EQ(run.frame().try_get_data<marker_t>(), nullptr) << name;
    EXPECT_EQ(activator_t().name(), name);
}

TEST(activators, one_marker_per_processed_frame) {
    expect_one_marker_per_frame<features::eyes_correction_activator, eyes_correction_event>("EyesCorrectionActivator");
    expect_one_marker_per_frame<features::lips_correction_activator, lips_correction_event>("LipsCorrectionActivator");
    expect_one_marker_per_frame<features::face_mesh_correction_activator, face_mesh_correction_event>(
        "FaceMeshCorrectionActivator");
    expect_one_marker_per_frame<features::ears_correction_activator, ears_correction_event>("EarsCorrectionActivator");
    expect_one_marker_per_frame<features::actionunits_antijitter_activator, action_units_antijitter_event>(
        "ActionUnitsAntijitterActivator");
}

} // namespace
