// The face recognition feature and its tracker over scripted networks (faces drawn from the head
// model at known latents): when the detector runs, how rectangles become faces, what a slot keeps,
// loses and refits, external faces and their checks, the future mode's interpolation and filtering,
// and the completion of the faces in postprocess. Skipped while the head-model resources are absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "frx.reproject/include/FRXLMSolver.h"
#include "vnt/neurofrx/face_regions.hpp"
#include "vnt/recognizer/internal/features/frx/face_tracker.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/recognizer/testing/scripted_face_pipeline.hpp"
#include "vnt/test/capture.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/types/testing/camera_frame.hpp"

namespace {

using namespace vnt;
using namespace vnt::features;
using vnt::test::scripted_face_scene;
using vnt::test::scripted_latents;

constexpr uint32_t width = 640, height = 480;

std::atomic<int64_t> clock_ms{1000};
utils::steady_time test_clock() { return utils::steady_time(std::chrono::milliseconds(clock_ms.load())); }

// A black frame, each given box painted: its upper half in the first colour, its lower half in the
// second (RGB).
struct painted_box {
    pixel_rect box;
    std::array<unsigned char, 3> upper, lower;
};

std::shared_ptr<frame_data> make_frame(const std::vector<painted_box>& painted = {}) {
    auto frame = std::make_shared<frame_data>();
    const std::size_t size = std::size_t(width) * height * 3;
    auto* data = new unsigned char[size];
    std::memset(data, 0, size);
    for (const painted_box& p : painted)
        for (int32_t y = std::max(0, p.box.y); y < std::min(int32_t(height), p.box.y + p.box.height); ++y)
            for (int32_t x = std::max(0, p.box.x); x < std::min(int32_t(width), p.box.x + p.box.width); ++x)
                std::memcpy(data + (std::size_t(y) * width + std::size_t(x)) * 3,
                            (y < p.box.y + p.box.height / 2 ? p.upper : p.lower).data(), 3);
    frame->add_new_data<full_image_t>(full_image_t(bpc8_image_t(
        std::shared_ptr<unsigned char>(data, std::default_delete<unsigned char[]>()), interfaces::pixel_format::rgb,
        image_format(width, height, camera_orientation::deg_0, false, 0, std::nullopt))));
    return frame;
}

const frx_recognition_result* result_of(const frame_data& frame) {
    return frame.try_get_data<frx_recognition_result>();
}

float max_difference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return std::numeric_limits<float>::infinity();
    float worst = 0.f;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

interfaces::external_face_data external_face(std::vector<float> landmarks, std::size_t mask = 68,
                                             std::vector<float> brows = {}, std::vector<float> latents = {}) {
    return interfaces::external_face_data(std::move(landmarks), {}, {}, {}, {}, std::vector<bool>(mask, true),
                                          std::move(brows), std::move(latents));
}

class face_tracking : public ::testing::Test {
protected:
    void SetUp() override {
        if (!scene.has_model()) GTEST_SKIP() << "the head-model resources are absent";
        options.use_future_filter = false;
        clock_ms = 1000;
        utils::set_clock_source(&test_clock);
    }
    void TearDown() override { utils::set_clock_source(nullptr); }

    std::unique_ptr<face_tracker> make_tracker() {
        return std::make_unique<face_tracker>(options, scripted_face_scene::load_model(), scene.pipeline_factory());
    }
    std::unique_ptr<frx_meta> make_meta() {
        frx_meta::parts parts{[this](options_storage&) { return scene.make_detector(); },
                              [this](options_storage&) { return make_tracker(); }};
        return std::make_unique<frx_meta>(options, std::move(parts));
    }
    // One frame through the feature: both phases, the second with an empty newer frame.
    std::shared_ptr<frame_data> run(frx_meta& meta, const std::vector<painted_box>& painted = {}) {
        auto frame = make_frame(painted);
        meta.process_impl(*frame);
        frame_data newer;
        meta.postprocess_impl(*frame, newer);
        return frame;
    }
    // One frame through the tracker's first phase, 100 ms after the last one; its result is added to
    // the frame.
    std::shared_ptr<frame_data> track(face_tracker& tracker, bool detect = true,
                                      const std::function<void(frame_data&)>& prepare = {}) {
        clock_ms += 100;
        auto frame = make_frame();
        if (detect) scene.make_detector()->process_impl(*frame);
        if (prepare) prepare(*frame);
        frame->add_new_data<frx_recognition_result>(tracker.process(*frame));
        return frame;
    }
    void finish(face_tracker& tracker, frame_data& frame) {
        frame_data newer;
        tracker.postprocess(frame, newer);
    }

    scripted_face_scene scene{width, height};
    options_storage options;
};

// ---- The feature's detection cadence ----

TEST_F(face_tracking, the_first_frame_with_a_face_is_detected_and_fitted_in_the_same_result) {
    scene.faces = {scripted_latents(0.f, 0.f, 0.3f)};
    auto meta = make_meta();
    auto frame = run(*meta);
    EXPECT_EQ(scene.counts.detections, 1);
    const auto* result = result_of(*frame);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->faces.size(), 1u);
    const face_data& face = result->faces[0];
    EXPECT_EQ(face.face_rect.valid, 1);
    EXPECT_LT(max_difference(face.landmarks, scene.landmarks_of(0)), 1e-3f);
    ASSERT_EQ(face.latents.size(), 36u);
    EXPECT_EQ(face.vertices.size(), 9924u);
    // The fit recovers the face it was drawn from.
    EXPECT_NEAR(face.latents[3], 0.f, 0.02f);
    EXPECT_NEAR(face.latents[5], 0.3f, 0.01f);
}

TEST_F(face_tracking, the_detector_runs_while_a_slot_is_free_at_most_every_100_ms_else_every_300_ms) {
    struct step {
        int64_t time_ms;
        int detections; // after the frame
    };
    struct cadence_case {
        const char* name;
        int max_faces;
        bool offline;
        std::vector<step> steps;
    };
    const std::vector<cadence_case> cases{
        {"one tracked, two slots", 2, false, {{1000, 1}, {1050, 1}, {1100, 1}, {1101, 2}, {1150, 2}, {1202, 3}}},
        // Every slot tracked: the detector checks the tracked faces every 300 ms.
        {"all slots tracked", 1, false, {{1000, 1}, {1200, 1}, {1300, 1}, {1301, 2}, {1500, 2}, {3000, 3}}},
        {"offline: every frame", 2, true, {{1000, 1}, {1001, 2}, {1002, 3}, {1003, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene.counts = {};
        scene.faces = {scripted_latents(0.f, 0.f, 0.3f)};
        options.max_faces = c.max_faces;
        options.use_offline_mode = c.offline;
        auto meta = make_meta();
        for (const step& s : c.steps) {
            clock_ms = s.time_ms;
            auto frame = run(*meta);
            EXPECT_EQ(scene.counts.detections, s.detections) << "at " << s.time_ms << " ms";
            ASSERT_NE(result_of(*frame), nullptr);
            EXPECT_FALSE(result_of(*frame)->faces[0].landmarks.empty());
        }
    }
}

TEST_F(face_tracking, external_faces_replace_detection_and_are_exactly_the_result) {
    scene.faces = {scripted_latents(-1.f, 0.f, 0.25f), scripted_latents(1.f, 0.f, 0.25f)};
    options.max_faces = 1;
    auto meta = make_meta();
    auto frame = make_frame();
    external_faces_data external;
    external.source = interfaces::face_data_source::replace_detection;
    external.faces = {external_face(scene.landmarks_of(0)), external_face(scene.landmarks_of(1))};
    frame->add_new_data<external_faces_data>(external);
    meta->process_impl(*frame);
    frame_data newer;
    meta->postprocess_impl(*frame, newer);
    EXPECT_EQ(scene.counts.detections, 0);
    EXPECT_EQ(scene.counts.landmarks, 0);
    const auto* result = result_of(*frame);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->faces.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(result->faces[i].landmarks, scene.landmarks_of(i));
        EXPECT_EQ(result->faces[i].latents.size(), 36u);
        EXPECT_EQ(result->faces[i].face_rect.valid, 1);
    }
}

TEST_F(face_tracking, after_clean_the_next_frame_detects_again) {
    scene.faces = {scripted_latents(0.f, 0.f, 0.3f)};
    auto meta = make_meta();
    run(*meta);
    run(*meta);
    EXPECT_EQ(scene.counts.detections, 1);
    meta->clean();
    EXPECT_EQ(scene.counts.cleans, 1);
    auto frame = run(*meta);
    EXPECT_EQ(scene.counts.detections, 2);
    EXPECT_FALSE(result_of(*frame)->faces[0].landmarks.empty());
}

TEST_F(face_tracking, a_result_is_added_on_every_frame_also_without_faces) {
    scene.faces = {{}};
    auto meta = make_meta();
    for (const int max_faces : {1, 0}) {
        options.max_faces = max_faces;
        auto frame = run(*meta);
        const auto* result = result_of(*frame);
        ASSERT_NE(result, nullptr) << max_faces;
        ASSERT_EQ(result->faces.size(), std::size_t(max_faces));
        for (const auto& face : result->faces) {
            EXPECT_TRUE(face.landmarks.empty());
            EXPECT_EQ(face.face_rect.valid, 0);
        }
    }
}

TEST_F(face_tracking, missing_parts_give_one_warning_and_empty_results_until_clean) {
    struct missing_case {
        const char* name;
        bool tracker_fails;
        bool pipeline_fails;
    };
    for (const auto& c : {missing_case{"head model", true, false}, missing_case{"network", false, true}}) {
        SCOPED_TRACE(c.name);
        scene.faces = {scripted_latents(0.f, 0.f, 0.3f)};
        int tracker_attempts = 0;
        frx_meta::parts parts{
            [this](options_storage&) { return scene.make_detector(); },
            [&](options_storage& o) -> std::unique_ptr<face_tracker> {
                ++tracker_attempts;
                if (c.tracker_fails) throw std::runtime_error("Resource not found: MoMoFRX");
                face_pipeline_factory failing = [](options_storage&) -> std::unique_ptr<face_pipeline> {
                    throw std::runtime_error("Resource not found: flow/frx_prior.tflite");
                };
                return std::make_unique<face_tracker>(o, scripted_face_scene::load_model(),
                                                      c.pipeline_fails ? failing : scene.pipeline_factory());
            }};
        frx_meta meta(options, std::move(parts));
        test::log_recording logs;
        for (int i = 0; i < 3; ++i) {
            auto frame = run(meta);
            const auto* result = result_of(*frame);
            ASSERT_NE(result, nullptr);
            EXPECT_TRUE(result->faces.empty());
        }
        EXPECT_FALSE(meta.available());
        const std::string cause = c.tracker_fails ? "MoMoFRX" : "flow/frx_prior.tflite";
        EXPECT_EQ(logs.count("frx_meta", cause, severity_level::warning), 1);
        EXPECT_EQ(tracker_attempts, 1);
        meta.clean();
        run(meta);
        EXPECT_EQ(tracker_attempts, c.tracker_fails ? 2 : 1);
        EXPECT_EQ(logs.count("frx_meta", cause, severity_level::warning), 2);
    }
}

// ---- The tracker ----

TEST(face_tracker_rules, rectangles_overlap_by_squared_widths_not_areas) {
    struct overlap_case {
        const char* name;
        pixel_rect a, b;
        bool overlap;
    };
    const std::vector<overlap_case> cases{
        {"equal", {0, 0, 100, 100}, {0, 0, 100, 100}, true},
        {"touching edges", {0, 0, 100, 100}, {100, 0, 100, 100}, false},
        {"beside", {0, 0, 100, 100}, {300, 0, 100, 100}, false},
        {"at the threshold", {0, 0, 100, 100}, {90, 0, 100, 100}, true},
        {"just below it", {0, 0, 100, 100}, {91, 0, 100, 100}, false},
        {"small box nested in a large one", {0, 0, 200, 200}, {50, 50, 20, 20}, false},
        {"wide flat boxes (areas would overlap)", {0, 0, 100, 10}, {0, 5, 100, 10}, false},
        {"tall thin boxes (areas would not)", {0, 0, 10, 100}, {9, 50, 10, 100}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rects_overlap(c.a, c.b), c.overlap) << c.name;
        EXPECT_EQ(rects_overlap(c.b, c.a), c.overlap) << c.name << " (swapped)";
    }
}

TEST_F(face_tracking, two_empty_slots_and_one_detection_fill_slot_0_only) {
    scene.faces = {scripted_latents(0.f, 0.f, 0.3f)};
    options.max_faces = 2;
    auto tracker = make_tracker();
    auto frame = track(*tracker);
    const auto& faces = result_of(*frame)->faces;
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].landmarks.size(), 136u);
    EXPECT_TRUE(faces[1].landmarks.empty());
    EXPECT_TRUE(tracker->slots()[1].face.landmarks.empty());
}

TEST_F(face_tracking, a_rejected_rectangle_is_used_up_and_the_next_one_tried) {
    scene.faces = {scripted_latents(1.f, 0.f, 0.3f)};
    scene.extra_rects = {pixel_rect(10, 10, 60, 60)};
    options.max_faces = 2;
    auto tracker = make_tracker();
    auto frame = track(*tracker);
    // Slot 0 tries the empty box, then the face's; slot 1 finds nothing left to try.
    EXPECT_EQ(scene.counts.priors, 2);
    EXPECT_EQ(result_of(*frame)->faces[0].landmarks.size(), 136u);
    EXPECT_TRUE(result_of(*frame)->faces[1].landmarks.empty());
}

TEST_F(face_tracking, detections_of_tracked_faces_are_not_offered_and_a_new_face_beside_is) {
    scene.faces = {scripted_latents(-1.2f, 0.f, 0.25f)};
    options.max_faces = 2;
    auto tracker = make_tracker();
    track(*tracker);
    EXPECT_EQ(scene.counts.priors, 1);
    scene.faces.push_back(scripted_latents(1.2f, 0.f, 0.25f));
    auto frame = track(*tracker);
    EXPECT_EQ(scene.counts.priors, 2); // only the new face's box
    const auto& faces = result_of(*frame)->faces;
    EXPECT_LT(max_difference(faces[0].landmarks, scene.landmarks_of(0)), 1e-3f);
    EXPECT_LT(max_difference(faces[1].landmarks, scene.landmarks_of(1)), 1e-3f);
}

TEST_F(face_tracking, lowering_max_faces_keeps_slot_0_and_0_releases_the_pipeline) {
    scene.faces = {scripted_latents(0.f, 0.f, 0.3f)};
    options.max_faces = 3;
    auto tracker = make_tracker();
    track(*tracker);
    const frx::LandmarkBasis* basis = tracker->slots()[0].landmarks_basis.get();
    ASSERT_NE(basis, nullptr);
    options.max_faces = 1;
    track(*tracker, false);
    ASSERT_EQ(tracker->slots().size(), 1u);
    EXPECT_EQ(tracker->slots()[0].frame_counter, 2);
    EXPECT_EQ(tracker->slots()[0].landmarks_basis.get(), basis);
    EXPECT_EQ(scene.counts.pipelines, 1);

    options.max_faces = 0;
    auto empty = track(*tracker);
    EXPECT_TRUE(result_of(*empty)->faces.empty());
    EXPECT_FALSE(tracker->has_pipeline());
    options.max_faces = 1;
    track(*tracker);
    EXPECT_EQ(scene.counts.pipelines, 2);
}

TEST_F(face_tracking, a_face_without_latents_gets_no_mesh_and_stays_invalid) {
    auto tracker = make_tracker();
    scene.faces = {scripted_latents(0.f, 0.f, 0.3f)};
    auto frame = make_frame();
    (void)tracker->process(*frame); // one slot
    frx_recognition_result crafted;
    crafted.faces[0].landmarks = scene.landmarks_of(0);
    frame->add_new_data<frx_recognition_result>(std::move(crafted));
    finish(*tracker, *frame);
    const face_data& face = result_of(*frame)->faces[0];
    EXPECT_TRUE(face.vertices.empty());
    EXPECT_EQ(face.face_rect.valid, 0);
    EXPECT_EQ(face.camera_position.model_view_m, (std::array<float, 16>{}));
}

// ---- The slot update ----

TEST_F(face_tracking, external_data_sizes_are_checked_with_exact_texts) {
    struct size_case {
        std::size_t landmarks, mask, brows, latents;
        const char* message; // empty: accepted
        const char* condition;
    };
    const std::vector<size_case> cases{
        {136, 68, 0, 0, "", ""},
        {136, 68, 40, 36, "", ""},
        {134, 68, 0, 0, "Incorrect landmarks size in external_face_data.",
         "external_face.landmarks.size() == NEURO_FRX_LNDS_CNT * 2"},
        {136, 67, 0, 0, "Incorrect landmarks_mask size in external_face_data.",
         "external_face.landmarks_mask.size() == NEURO_FRX_LNDS_CNT"},
        {136, 68, 30, 0, "Incorrect brows_lms size in external_face_data.",
         "external_face.brows_lms.empty() || external_face.brows_lms.size() == 40"},
        {136, 68, 0, 35, "Incorrect latents size in external_face_data.",
         "external_face.latents.empty() || external_face.latents.size() == 36"},
    };
    for (const auto& c : cases) {
        const auto face = external_face(std::vector<float>(c.landmarks, 1.f), c.mask, std::vector<float>(c.brows, 1.f),
                                        c.latents ? scripted_latents(0.f, 0.f, 0.3f) : std::vector<float>{});
        auto sized = face;
        sized.latents.resize(c.latents);
        test::capture_stderr err;
        if (std::string(c.message).empty()) {
            EXPECT_NO_THROW(check_external_face_data(sized));
            EXPECT_EQ(err.text(), "");
            continue;
        }
        try {
            check_external_face_data(sized);
            ADD_FAILURE() << c.message;
        } catch (const std::logic_error& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("At libs/recognizer/vnt/recognizer/internal/features/frx/face_tracker.cpp:", 0), 0u)
                << text;
            EXPECT_TRUE(text.ends_with(std::string(". ") + c.message + ": " + c.condition)) << text;
            EXPECT_EQ(err.text(), "VantorSDK error: " + text + "\n");
        }
    }
}

TEST_F(face_tracking, a_throwing_slot_leaves_the_others_filled) {
    scene.faces = {scripted_latents(-1.f, 0.f, 0.25f), scripted_latents(1.f, 0.f, 0.25f)};
    auto tracker = make_tracker();
    test::capture_stderr err;
    auto frame = track(*tracker, false, [&](frame_data& f) {
        external_faces_data external;
        external.source = interfaces::face_data_source::replace_detection;
        auto short_one = scene.landmarks_of(0);
        short_one.resize(134);
        external.faces = {external_face(short_one), external_face(scene.landmarks_of(1))};
        f.add_new_data<external_faces_data>(external);
    });
    EXPECT_NE(err.text().find("Incorrect landmarks size in external_face_data."), std::string::npos);
    const auto& faces = result_of(*frame)->faces;
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_TRUE(faces[0].landmarks.empty());
    EXPECT_TRUE(faces[0].latents.empty());
    EXPECT_EQ(faces[1].landmarks, scene.landmarks_of(1));
    EXPECT_EQ(faces[1].latents.size(), 36u);
}

TEST_F(face_tracking, external_latents_are_taken_as_they_are_else_fitted_to_the_external_landmarks) {
    scene.faces = {scripted_latents(0.5f, 0.f, 0.3f)};
    for (const bool with_latents : {true, false}) {
        SCOPED_TRACE(with_latents);
        auto tracker = make_tracker();
        std::vector<float> given = scripted_latents(0.2f, 0.1f, 0.4f);
        auto frame = track(*tracker, false, [&](frame_data& f) {
            external_faces_data external;
            external.source = interfaces::face_data_source::replace_detection;
            std::vector<bool> mask(68, true);
            mask[8] = false;
            auto face = external_face(scene.landmarks_of(0), 68, {}, with_latents ? given : std::vector<float>{});
            face.landmarks_mask = mask;
            external.faces = {face};
            f.add_new_data<external_faces_data>(external);
        });
        const face_data& face = result_of(*frame)->faces[0];
        EXPECT_EQ(tracker->slots()[0].landmarks_mask[8], false);
        if (with_latents) {
            EXPECT_EQ(face.latents, given);
            EXPECT_EQ(tracker->slots()[0].landmarks_basis, nullptr); // no solver ran
        } else {
            ASSERT_EQ(face.latents.size(), 36u);
            EXPECT_NEAR(face.latents[5], 0.3f, 0.01f);
        }
        EXPECT_EQ(scene.counts.landmarks, 0);
    }
}

TEST_F(face_tracking, a_lost_face_resets_its_slot) {
    scene.faces = {scripted_latents(0.f, 0.f, 0.3f)};
    auto tracker = make_tracker();
    track(*tracker);
    scene.faces = {{}};
    auto frame = track(*tracker);
    finish(*tracker, *frame);
    const face_slot& slot = tracker->slots()[0];
    EXPECT_TRUE(slot.face.landmarks.empty());
    EXPECT_TRUE(slot.face.latents.empty());
    EXPECT_EQ(slot.frame_counter, 0);
    EXPECT_EQ(slot.landmarks_basis, nullptr);
    const face_data& face = result_of(*frame)->faces[0];
    EXPECT_EQ(face.face_rect.valid, 0);
    EXPECT_TRUE(face.landmarks.empty());
    EXPECT_TRUE(face.vertices.empty());
}

TEST_F(face_tracking, an_implausible_first_fit_keeps_its_latents_and_refits_fully_next_frame) {
    // A face drawn with an extreme shape; the fit's start noise is seeded so that its outcome repeats.
    std::vector<float> odd = scripted_latents(0.2f, 0.1f, 0.3f);
    for (std::size_t i = 6; i < 36; ++i) odd[i] = (i % 2 ? 9.f : -9.f);
    scene.faces = {odd};
    frx::seed_fit_noise(7);
    auto tracker = make_tracker();
    auto frame = track(*tracker);
    const std::vector<float>& sent = result_of(*frame)->faces[0].latents;
    ASSERT_EQ(sent.size(), 36u); // this frame's fit goes out
    ASSERT_FALSE(tracker->model().shape_is_plausible(sent));
    const face_slot& slot = tracker->slots()[0];
    EXPECT_TRUE(slot.face.latents.empty());
    EXPECT_EQ(slot.landmarks_basis, nullptr);
    EXPECT_EQ(slot.edges_basis, nullptr);
    EXPECT_EQ(slot.reference_basis, nullptr);
    // The next frame starts a full fit again (new bases), and its result goes out too.
    auto next = track(*tracker, false);
    EXPECT_EQ(result_of(*next)->faces[0].latents.size(), 36u);
    EXPECT_EQ(scene.counts.landmarks, 2);
}

TEST(face_tracker_rules, ear_observations_drop_the_ear_turned_away_or_unseen) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct ear_case {
        float yaw_degrees, first_score, second_score;
        bool first_kept, second_kept;
    };
    const std::vector<ear_case> cases{
        {0.f, -1.5f, -1.5f, true, true}, {12.f, -1.5f, -1.5f, true, false}, {-12.f, -1.5f, -1.5f, false, true},
        {0.f, -0.5f, -2.f, false, true}, {0.f, -1.f, -1.f, true, true},     {0.f, nan, -2.f, true, true},
        {nan, -2.f, -2.f, true, true},   {10.f, -2.f, -2.f, true, true},
    };
    for (const auto& c : cases) {
        const std::vector<float> ears{10.f, 20.f, 30.f, 40.f, c.first_score, c.second_score};
        const auto [first, second] = ear_observations(ears, c.yaw_degrees * std::numbers::pi_v<float> / 180.f);
        const std::string name = std::to_string(c.yaw_degrees) + " " + std::to_string(c.first_score);
        EXPECT_EQ(first[0] == 10.f && first[1] == 20.f, c.first_kept) << name;
        EXPECT_EQ(second[0] == 30.f && second[1] == 40.f, c.second_kept) << name;
        if (!c.first_kept) {
            EXPECT_EQ(first, (frx::EarObservation{0.f, 0.f, 0.f})) << name;
        }
        if (!c.second_kept) {
            EXPECT_EQ(second, (frx::EarObservation{0.f, 0.f, 0.f})) << name;
        }
    }
}

TEST_F(face_tracking, ears_are_fitted_on_request_for_tracked_faces_only) {
    scene.faces = {scripted_latents(0.f, 0.f, 0.3f)};
    auto tracker = make_tracker();
    auto ears = [](frame_data& f) { f.add_new_data<ears_correction_event>(); };
    auto frame = track(*tracker, true, ears);
    EXPECT_EQ(result_of(*frame)->faces[0].ears_latents.size(), 3u);
    EXPECT_NE(tracker->slots()[0].ears_basis, nullptr);

    // An external slot has no ear observations: nothing happens.
    auto external_tracker = make_tracker();
    auto external = track(*external_tracker, false, [&](frame_data& f) {
        ears(f);
        external_faces_data data;
        data.source = interfaces::face_data_source::replace_detection;
        data.faces = {external_face(scene.landmarks_of(0))};
        f.add_new_data<external_faces_data>(data);
    });
    finish(*external_tracker, *external);
    EXPECT_TRUE(result_of(*external)->faces[0].ears_latents.empty());
    EXPECT_EQ(result_of(*external)->faces[0].face_rect.valid, 1);
}

TEST_F(face_tracking, future_interpolation_skips_even_frames_and_averages_them_in_postprocess) {
    options.use_future_interpolate = true;
    auto tracker = make_tracker();
    std::vector<std::shared_ptr<frame_data>> frames;
    std::vector<std::vector<float>> shown;
    for (int i = 0; i < 4; ++i) {
        scene.faces = {scripted_latents(0.1f * float(i), 0.f, 0.3f)};
        shown.push_back(scene.landmarks_of(0));
        frames.push_back(track(*tracker, i == 0));
        EXPECT_EQ(scene.counts.landmarks, i / 2 + 1) << i;
        const face_data& face = result_of(*frames.back())->faces[0];
        EXPECT_EQ(face.landmarks_reused, i % 2 == 1) << i;
        if (i == 2) {
            // frame 2 (skipped) is finished while the slots hold frame 3's state
            face_data before = result_of(*frames[1])->faces[0];
            tracker->postprocess(*frames[1], *frames[2]);
            const face_data& after = result_of(*frames[1])->faces[0];
            std::vector<float> mean(136);
            for (std::size_t k = 0; k < 136; ++k) mean[k] = (shown[0][k] + shown[2][k]) / 2.f;
            EXPECT_LT(max_difference(after.landmarks, mean), 1e-3f);
            EXPECT_GT(max_difference(after.landmarks, before.landmarks), 1.f);
            EXPECT_EQ(after.vertices.size(), 9924u);
        }
    }
    // A frame whose landmarks ran stays as computed.
    face_data ran = result_of(*frames[2])->faces[0];
    tracker->postprocess(*frames[2], *frames[3]);
    EXPECT_EQ(result_of(*frames[2])->faces[0].landmarks, ran.landmarks);
    EXPECT_EQ(result_of(*frames[2])->faces[0].latents, ran.latents);
}

TEST_F(face_tracking, future_filtering_keeps_the_finished_frames_eye_points) {
    options.use_future_filter = true;
    auto tracker = make_tracker();
    const std::vector<float> offsets{0.f, 0.f, 0.1f, 0.1f, 0.5f};
    std::vector<std::shared_ptr<frame_data>> frames;
    std::vector<std::vector<float>> shown;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        scene.faces = {scripted_latents(offsets[i], 0.f, 0.3f)};
        shown.push_back(scene.landmarks_of(0));
        frames.push_back(track(*tracker, i == 0));
        if (i == 0) continue;
        const face_data before = result_of(*frames[i - 1])->faces[0];
        tracker->postprocess(*frames[i - 1], *frames[i]);
        const face_data& after = result_of(*frames[i - 1])->faces[0];
        if (i < 4) {
            EXPECT_EQ(after.landmarks, before.landmarks) << i; // the filter's first three calls
            continue;
        }
        for (int k = 0; k < 68; ++k) {
            for (int axis = 0; axis < 2; ++axis) {
                const std::size_t v = std::size_t(2 * k + axis);
                if (k >= 36 && k <= 47) {
                    EXPECT_EQ(after.landmarks[v], before.landmarks[v]) << k;
                } else {
                    EXPECT_NEAR(after.landmarks[v], (shown[2][v] + shown[3][v] + shown[4][v]) / 3.f, 1e-3f) << k;
                }
            }
        }
        EXPECT_GT(max_difference(after.landmarks, before.landmarks), 1.f);
    }
}

// ---- Postprocess ----

TEST_F(face_tracking, postprocess_gives_fitted_faces_their_mesh_and_camera_record) {
    scene.faces = {scripted_latents(0.3f, -0.2f, 0.3f, 15.f)};
    auto tracker = make_tracker();
    auto frame = track(*tracker);
    EXPECT_EQ(result_of(*frame)->faces[0].face_rect.valid, 0);
    EXPECT_TRUE(result_of(*frame)->faces[0].vertices.empty());
    finish(*tracker, *frame);
    const face_data& face = result_of(*frame)->faces[0];
    EXPECT_EQ(face.face_rect.valid, 1);
    EXPECT_EQ(face.vertices, tracker->model().mesh_from_latents(face.latents));
    const frx::CameraRecord camera = tracker->model().camera_matrices(face.latents);
    EXPECT_TRUE(std::equal(camera.begin(), camera.begin() + 16, face.camera_position.model_view_m.begin()));
    EXPECT_TRUE(std::equal(camera.begin() + 16, camera.end(), face.camera_position.projection_m.begin()));
    EXPECT_TRUE(face.filtered_vertices.empty());
    // The result's rectangle and basis are the frame's.
    EXPECT_EQ(result_of(*frame)->rect, pixel_rect(0, 0, int32_t(width), int32_t(height)));
}

TEST_F(face_tracking, anti_jitter_filters_latents_and_camera_while_vertices_stay) {
    auto tracker = make_tracker();
    auto antijitter = [](frame_data& f) { f.add_new_data<action_units_antijitter_event>(); };
    for (int i = 0; i < 2; ++i) {
        scene.faces = {scripted_latents(0.2f + 0.06f * float(i), 0.1f, 0.3f)};
        auto frame = track(*tracker, i == 0, antijitter);
        const std::vector<float> raw = result_of(*frame)->faces[0].latents;
        finish(*tracker, *frame);
        const face_data& face = result_of(*frame)->faces[0];
        EXPECT_EQ(face.vertices, tracker->model().mesh_from_latents(raw));
        // The filtered mesh gets the eye and brow correction as the eyes marker gives it.
        std::vector<float> expected = tracker->model().mesh_from_latents(face.latents);
        project_face_regions(expected, face, int(width), int(height));
        EXPECT_EQ(face.filtered_vertices, expected);
        const frx::CameraRecord camera = tracker->model().camera_matrices(face.latents);
        EXPECT_TRUE(std::equal(camera.begin(), camera.begin() + 16, face.camera_position.model_view_m.begin()));
        if (i == 1) {
            EXPECT_GT(std::abs(face.latents[3] - raw[3]), 0.01f); // the filter lags the jump
        }
    }
}

} // namespace

namespace {

// The vertices (by number) where two meshes differ.
std::set<std::size_t> moved_vertices(const std::vector<float>& a, const std::vector<float>& b) {
    std::set<std::size_t> moved;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-4f) moved.insert(i / 3);
    return moved;
}

TEST_F(face_tracking, each_correction_marker_triggers_exactly_its_correction) {
    // A host face whose lids and lips were detected 3 px away from the fitted mesh's.
    const std::vector<float> latents = scripted_latents(0.2f, 0.1f, 0.35f, 10.f);
    scene.faces = {latents};
    std::vector<float> landmarks = scene.landmarks_of(0);
    for (int k = 36; k < 68; ++k)
        landmarks[std::size_t(2 * k + 1)] += (k == 37 || k == 38 || k == 43 || k == 44) ? -3.f : 3.f;
    struct marker_case {
        const char* name;
        bool eyes, lips, mesh;
    };
    std::map<std::string, std::set<std::size_t>> moved;
    for (const auto& c : {marker_case{"none", false, false, false}, marker_case{"eyes", true, false, false},
                          marker_case{"lips", false, true, false}, marker_case{"face mesh", false, false, true},
                          marker_case{"eyes and lips", true, true, false}}) {
        SCOPED_TRACE(c.name);
        auto tracker = make_tracker();
        auto frame = track(*tracker, false, [&](frame_data& f) {
            external_faces_data external;
            external.source = interfaces::face_data_source::replace_detection;
            external.faces = {external_face(landmarks, 68, {}, latents)};
            f.add_new_data<external_faces_data>(external);
            if (c.eyes) f.add_new_data<eyes_correction_event>();
            if (c.lips) f.add_new_data<lips_correction_event>();
            if (c.mesh) f.add_new_data<face_mesh_correction_event>();
        });
        finish(*tracker, *frame);
        const face_data& face = result_of(*frame)->faces[0];
        moved[c.name] = moved_vertices(face.vertices, tracker->model().mesh_from_latents(latents));
        EXPECT_EQ(face.corrected_vertices.empty(), !c.mesh);
        if (c.mesh) {
            EXPECT_EQ(face.corrected_vertices.size(), face.vertices.size());
        }
    }
    EXPECT_TRUE(moved["none"].empty());
    EXPECT_TRUE(moved["face mesh"].empty());
    EXPECT_FALSE(moved["eyes"].empty());
    EXPECT_FALSE(moved["lips"].empty());
    std::set<std::size_t> both;
    std::set_intersection(moved["eyes"].begin(), moved["eyes"].end(), moved["lips"].begin(), moved["lips"].end(),
                          std::inserter(both, both.begin()));
    EXPECT_TRUE(both.empty());
    std::set<std::size_t> either = moved["eyes"];
    either.insert(moved["lips"].begin(), moved["lips"].end());
    EXPECT_EQ(moved["eyes and lips"], either);
}

} // namespace

// ---- The face check ----

// A face of 68 points on an ellipse about (300, 200) (eye distance about 60 px), shifted by (dx, dy)
// and turned by `degrees` about its centre; point `nudged` (if any) moved by 2 px on its own.
std::vector<float> crop_face(float dx, float dy, float degrees, int nudged = -1) {
    std::vector<float> lms;
    const float a = degrees * 3.14159265f / 180.f;
    for (int k = 0; k < 68; ++k) {
        const float t = 0.37f * float(k);
        float x = 60.f * std::cos(t), y = 75.f * std::sin(t);
        if (k >= 36 && k < 42) x = -30.f, y = -20.f; // the two eyes, 60 px apart
        if (k >= 42 && k < 48) x = 30.f, y = -20.f;
        if (k == nudged) x += 2.f;
        lms.push_back(300.f + dx + x * std::cos(a) - y * std::sin(a));
        lms.push_back(200.f + dy + x * std::sin(a) + y * std::cos(a));
    }
    return lms;
}

// The crop hold driven frame by frame as the tracker drives it: the crop's landmarks for the frame
// (given whether the face's pixels stayed as they were), then the network's answer on that crop:
// here the face where it is, plus `error` on one key point (the network's own error) and, for a
// face whose answers lean on their crop, `lean` of the crop's offset from the face.
struct hold_driver {
    features::crop_hold_state hold;
    std::vector<float> filtered = crop_face(0.f, 0.f, 0.f);
    float lean = 0.f;
    int cuts = 0; // frames whose crop differed from the last frame's

    const std::vector<float>& frame(const std::vector<float>& face, bool still, float error = 0.f) {
        const std::vector<float> before = hold.cut;
        const std::vector<float> crop = crop_landmarks(hold, filtered, still);
        if (crop != before) ++cuts;
        std::vector<float> answer = face;
        for (std::size_t i = 0; i < answer.size(); ++i)
            answer[i] += lean * (crop[i] - face[i]) + (i % 2 ? 0.f : 3.f * lean);
        answer[2 * 8] += error;
        crop_hold_answer(hold, answer);
        filtered = answer;
        return hold.cut;
    }
};

TEST(face_tracker_rules, a_still_face_keeps_its_crop_and_a_moving_one_is_cropped_where_it_goes) {
    // Still pixels: once settled, the crop stays whatever the network answers on it.
    hold_driver d;
    for (int t = 0; t < 40; ++t) d.frame(crop_face(0.f, 0.f, 0.f), true, d.cuts % 2 ? 1.5f : -1.5f);
    const std::vector<float> settled = d.hold.cut;
    EXPECT_EQ(d.cuts, features::crop_hold::settle_cuts);
    for (int t = 0; t < 40; ++t) d.frame(crop_face(float(t % 3), 0.f, 0.f), true, t % 2 ? 2.f : -2.f);
    EXPECT_EQ(d.hold.cut, settled);
    EXPECT_EQ(d.cuts, features::crop_hold::settle_cuts);

    // Changed pixels: a face moving at 1 px per frame, and a turning one, are cropped on every frame
    // where they will be (found on the last frame, moved on as they moved between the last two).
    struct motion {
        const char* name;
        float dx, degrees; // per frame
    };
    for (const motion& m : {motion{"shifting", 1.f, 0.f}, motion{"turning", 0.f, 0.5f}}) {
        hold_driver h;
        for (int t = 0; t < 10; ++t) h.frame(crop_face(0.f, 0.f, 0.f), true);
        for (int t = 1; t <= 20; ++t) {
            const std::vector<float>& cut = h.frame(crop_face(m.dx * float(t), 0.f, m.degrees * float(t)), false);
            const float at = float(t >= 2 ? t : t - 1);
            const std::vector<float> expected = crop_face(m.dx * at, 0.f, m.degrees * at);
            for (std::size_t i = 0; i < cut.size(); ++i)
                ASSERT_NEAR(cut[i], expected[i], 2e-3f) << m.name << ", frame " << t << ", value " << i;
        }
        // It stops: its crop follows the answers on its first still frames, then it is kept.
        const std::vector<float> at_rest = crop_face(m.dx * 20.f, 0.f, m.degrees * 20.f);
        std::vector<float> last;
        for (int t = 1; t < features::crop_hold::settle_cuts; ++t) last = h.frame(at_rest, true);
        EXPECT_EQ(h.frame(at_rest, true), last) << m.name;
        EXPECT_EQ(h.frame(at_rest, true), last) << m.name;
    }

    // A jump (or a cut to another picture): the answer on the crop of the frame before lies part of the
    // way back towards that crop, so the crop follows the answers on the still frames after it until it
    // is on the face again, and only then is kept.
    hold_driver jump;
    jump.lean = 0.5f;
    for (int t = 0; t < 10; ++t) jump.frame(crop_face(0.f, 0.f, 0.f), true);
    const std::vector<float> jumped = crop_face(40.f, 0.f, 0.f);
    jump.frame(jumped, false);
    for (int t = 0; t < 20; ++t) jump.frame(jumped, true);
    float off = 0.f; // the answer's largest offset from the face, in pixels (the eyes are 60 px apart)
    for (std::size_t i = 0; i < jumped.size(); ++i) off = std::max(off, std::abs(jump.hold.answer[i] - jumped[i]));
    EXPECT_LE(off, 4.f) << "the crop was kept where the face jumped from";

    // A face whose answers lean on their crop (found 3 px, 0.05 eye distances, from where its crop
    // was cut, and half way to the crop's offset) is cropped where it was last found, not moved on.
    hold_driver leaning;
    leaning.lean = 1.f;
    for (int t = 0; t < 10; ++t) leaning.frame(crop_face(0.f, 0.f, 0.f), true);
    EXPECT_GT(leaning.hold.leaning, features::crop_hold::max_leaning);
    std::vector<float> answer = leaning.hold.answer;
    for (int t = 1; t <= 10; ++t) {
        EXPECT_EQ(leaning.frame(crop_face(float(t), 0.f, 0.f), false), answer) << "frame " << t;
        answer = leaning.hold.answer;
    }

    // Nothing held yet (a new face or a reset slot): cropped where it is, still or not.
    for (const bool still : {true, false}) {
        features::crop_hold_state none;
        EXPECT_EQ(crop_landmarks(none, crop_face(5.f, 0.f, 0.f), still), crop_face(5.f, 0.f, 0.f));
    }
}

// A textured face-sized patch (smooth blobs of light and dark, like a face at a camera's size) on a
// grey frame, shifted by (dx, dy) pixels, turned by `degrees` and grown by `growth` about its centre,
// with the camera's noise of `sigma` levels (fixed seed); `other`: another patch of the same size.
cv::Mat textured_frame(float dx, float dy, float sigma, unsigned seed = 1, float degrees = 0.f, float growth = 0.f,
                       bool other = false) {
    cv::Mat frame(360, 480, CV_32FC3, cv::Scalar(90, 90, 90));
    const float a = degrees * std::numbers::pi_v<float> / 180.f, size = 1.f + growth;
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x) {
            const float px = float(x) + 0.5f - 300.f - dx, py = float(y) + 0.5f - 200.f - dy;
            const float u = (std::cos(a) * px + std::sin(a) * py) / size / 60.f;
            const float v = (-std::sin(a) * px + std::cos(a) * py) / size / 75.f;
            if (u * u + v * v > 1.2f) continue;
            const float shade =
                other ? 140.f + 60.f * std::cos(5.f * u + 1.f) * std::sin(4.f * v + 2.f) +
                            30.f * std::cos(7.f * v - 4.f * u)
                      : 150.f + 60.f * std::sin(4.f * u) * std::cos(3.f * v) + 30.f * std::sin(9.f * u + 5.f * v);
            frame.at<cv::Vec3f>(y, x) = cv::Vec3f(shade + 20.f, shade, shade - 20.f);
        }
    cv::Mat noise(frame.size(), CV_32FC3);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(double(sigma)));
    cv::Mat out;
    cv::Mat(frame + noise).convertTo(out, CV_8UC3);
    return out;
}

TEST(face_tracker_rules, a_face_stands_still_while_its_pixels_change_by_the_camera_noise_only) {
    struct pixels_case {
        const char* name;
        float dx, dy, sigma;
        bool still;
    };
    const std::vector<pixels_case> cases{
        {"the same frame", 0.f, 0.f, 0.f, true},
        {"the camera's noise, sigma 2", 0.f, 0.f, 2.f, true},
        {"the camera's noise, sigma 3", 0.f, 0.f, 3.f, true},
        {"moved by 1 px", 1.f, 0.f, 0.f, false},
        {"moved by 1 px down, with noise", 0.f, 1.f, 2.f, false},
        {"moved by 5 px", 5.f, 0.f, 0.f, false},
    };
    features::appearance_scratch scratch;
    for (const test::layout layout : {test::layout::rgb, test::layout::nv12}) {
        const full_image_t first = test::camera_image(textured_frame(0.f, 0.f, 0.f), layout);
        const features::face_pixels reference = features::face_pixels_of(first, crop_face(0.f, 0.f, 0.f), scratch);
        ASSERT_TRUE(reference.valid);
        for (const pixels_case& c : cases) {
            const full_image_t now = test::camera_image(textured_frame(c.dx, c.dy, c.sigma, 7), layout);
            const float change = features::face_pixels_change(now, reference, scratch);
            std::printf("%s%s: %.3f\n", c.name, layout == test::layout::nv12 ? " (NV12)" : "", change);
            EXPECT_EQ(change <= features::crop_hold::still_luma, c.still)
                << c.name << (layout == test::layout::nv12 ? " (NV12)" : " (RGB)") << ": " << change;
        }
        // No reference yet: never still.
        EXPECT_FALSE(features::face_pixels_change(first, features::face_pixels{}, scratch) <=
                     features::crop_hold::still_luma);
        // A face at the frame's edge, whose box leaves no room for the motion's samples, still
        // stands still; its pixels give no motion.
        const features::face_pixels edge = features::face_pixels_of(first, crop_face(292.f, 0.f, 0.f), scratch);
        std::printf("at the edge: region %d px wide\n", edge.region[2]);
        ASSERT_TRUE(edge.valid);
        EXPECT_EQ(edge.region[2], 0);
        EXPECT_LE(features::face_pixels_change(first, edge, scratch), features::crop_hold::still_luma);
        EXPECT_FALSE(features::face_pixels_motion(first, edge, scratch).has_value());
    }
}

// How a face's pixels moved is read from them: a textured face shifted by parts of a pixel, turned
// and grown, with the camera's noise, in RGB and NV12; another face in its place, or the face gone,
// gives no motion.
TEST(face_tracker_rules, a_face_is_followed_where_its_pixels_go) {
    struct motion_case {
        const char* name;
        float dx, dy, degrees, growth, sigma;
        bool other = false;
        bool found = true;
    };
    const std::vector<motion_case> cases{
        {"a fifth of a pixel to the right", 0.2f, 0.f, 0.f, 0.f, 0.f},
        {"1.5 px left and 1 px down, with the camera's noise", -1.5f, 1.f, 0.f, 0.f, 2.f},
        {"4 px up", 0.f, -4.f, 0.f, 0.f, 0.f},
        {"turned by 2 degrees", 0.f, 0.f, 2.f, 0.f, 0.f},
        {"grown by 3 %, with the camera's noise", 0.f, 0.f, 0.f, 0.03f, 2.f},
        {"shifted, turned and shrunk at once", 1.f, 0.5f, -1.5f, -0.02f, 0.f},
        {"another face in its place", 0.f, 0.f, 0.f, 0.f, 0.f, true, false},
    };
    features::appearance_scratch scratch;
    const std::vector<float> face = crop_face(0.f, 0.f, 0.f);
    for (const test::layout layout : {test::layout::rgb, test::layout::nv12}) {
        const char* in = layout == test::layout::nv12 ? " (NV12)" : " (RGB)";
        const full_image_t first = test::camera_image(textured_frame(0.f, 0.f, 0.f), layout);
        const features::face_pixels reference = features::face_pixels_of(first, face, scratch);
        ASSERT_TRUE(reference.valid);
        for (const motion_case& c : cases) {
            const full_image_t now =
                test::camera_image(textured_frame(c.dx, c.dy, c.sigma, 7, c.degrees, c.growth, c.other), layout);
            const std::optional<transformation> motion = features::face_pixels_motion(now, reference, scratch);
            ASSERT_EQ(motion.has_value(), c.found) << c.name << in;
            if (!motion) continue;
            // Each point of the face where the patch's motion takes it.
            const float a = c.degrees * std::numbers::pi_v<float> / 180.f, size = 1.f + c.growth;
            float worst = 0.f;
            for (std::size_t k = 0; k < face.size(); k += 2) {
                const point2d moved = *motion * point2d{face[k], face[k + 1]};
                const float px = face[k] - 300.f, py = face[k + 1] - 200.f;
                const float ex = 300.f + c.dx + size * (std::cos(a) * px - std::sin(a) * py);
                const float ey = 200.f + c.dy + size * (std::sin(a) * px + std::cos(a) * py);
                worst = std::max(worst, std::hypot(moved.x - ex, moved.y - ey));
            }
            std::printf("%s%s: off by %.3f px at most\n", c.name, in, worst);
            EXPECT_LE(worst, 0.25f) << c.name << in;
        }
        // No reference, or a frame without the face: no motion.
        EXPECT_FALSE(features::face_pixels_motion(first, features::face_pixels{}, scratch));
        const full_image_t empty = test::camera_image(cv::Mat(360, 480, CV_8UC3, cv::Scalar(90, 90, 90)), layout);
        EXPECT_FALSE(features::face_pixels_motion(empty, reference, scratch)) << in;
    }
}

// A face whose answers lean on their crop, moving where its pixels go: its crop moves with them, and
// once the face stops the crop is kept at once, the motion having been followed (no new settling as
// after a jump). A sharp face's crop follows its answers whatever its pixels say.
TEST(face_tracker_rules, a_leaning_face_s_crop_moves_with_its_pixels) {
    for (const float lean : {0.f, 1.f}) {
        SCOPED_TRACE(lean > 0.f ? "a face whose answers lean on their crop" : "a sharp face");
        hold_driver h;
        h.lean = lean;
        for (int t = 0; t < 10; ++t) h.frame(crop_face(0.f, 0.f, 0.f), true);
        EXPECT_EQ(h.hold.leaning > features::crop_hold::max_leaning, lean > 0.f);
        const int settled_cuts = h.cuts;
        for (int t = 1; t <= 10; ++t) {
            // The pixels moved by 2 px to the right since the crop was cut (a frame ago).
            const transformation motion(1.f, 1.f, 2.f, 0.f, transformation::rotate_t::deg_0, false, false);
            std::vector<float> expected = h.hold.cut;
            for (std::size_t i = 0; i < expected.size(); i += 2) expected[i] += 2.f;
            if (lean == 0.f) {
                features::crop_hold_state without = h.hold;
                expected = crop_landmarks(without, h.filtered, false);
            }
            const std::vector<float> crop = crop_landmarks(h.hold, h.filtered, false, &motion);
            for (std::size_t i = 0; i < crop.size(); ++i) ASSERT_NEAR(crop[i], expected[i], 1e-3f) << "frame " << t;
            std::vector<float> answer = crop_face(2.f * float(t), 0.f, 0.f);
            for (std::size_t i = 0; i < answer.size(); ++i)
                answer[i] += lean * (crop[i] - answer[i]) + (i % 2 ? 0.f : 3.f * lean);
            crop_hold_answer(h.hold, answer);
            h.filtered = answer;
        }
        if (lean == 0.f) continue;
        const std::vector<float> moved = h.hold.cut;
        for (int t = 0; t < 5; ++t) EXPECT_EQ(h.frame(crop_face(20.f, 0.f, 0.f), true), moved) << "still frame " << t;
        EXPECT_EQ(h.cuts, settled_cuts) << "cut anew after the motion stopped";
    }
}

// A fit is kept while every landmark lies within a hundredth of a pixel of where it was fitted.
TEST(face_tracker_rules, a_fit_is_kept_while_the_landmarks_rest) {
    const std::vector<float> fitted = crop_face(0.f, 0.f, 0.f);
    struct rest_case {
        const char* name;
        std::vector<float> fitted, now;
        bool rests;
    };
    std::vector<float> one_point = fitted;
    one_point[2 * 30 + 1] += 0.012f;
    std::vector<float> all_points = fitted;
    for (float& v : all_points) v += 0.006f;
    const std::vector<rest_case> cases{
        {"the same landmarks", fitted, fitted, true},
        {"every point 0.008 px away", fitted, all_points, true},
        {"one point 0.012 px away", fitted, one_point, false},
        {"moved by a pixel", fitted, crop_face(1.f, 0.f, 0.f), false},
        {"no landmarks fitted yet", {}, fitted, false},
    };
    for (const rest_case& c : cases) EXPECT_EQ(features::landmarks_rest(c.fitted, c.now), c.rests) << c.name;
}

TEST(face_check_rules, a_face_passes_or_fails_by_score_motion_and_the_detector_box) {
    // A face of eye distance 60 px with its eyes' centre at (300, 200), and the detector's box of
    // such a face: 2.3 eye distances wide, the eyes 0.28 of its width below its top.
    const face_geometry face{300.f, 200.f, 60.f};
    const auto box_of = [](const face_geometry& f) {
        const float w = 2.3f * f.eye_distance;
        return pixel_rect(int32_t(f.x - w / 2.f), int32_t(f.y - 0.28f * w), int32_t(w), int32_t(w));
    };
    struct check_case {
        const char* name;
        face_geometry now;
        float lost_score;
        float elapsed_s;
        std::vector<pixel_rect> boxes;
        face_verdict by_motion, by_boxes;
    };
    const face_geometry small_right{520.f, 240.f, 36.f};
    const face_geometry on_the_chin{300.f, 262.f, 38.f};
    const face_geometry past_the_edge{20.f, 200.f, 60.f};
    const std::vector<check_case> cases{
        {"a good face, moved a little",
         {306.f, 203.f, 61.f},
         -25.f,
         0.033f,
         {box_of(face)},
         face_verdict::trusted,
         face_verdict::trusted},
        {"a face moving fast, 100 ms later",
         {345.f, 200.f, 52.f},
         -22.f,
         0.1f,
         {box_of({345.f, 200.f, 52.f})},
         face_verdict::trusted,
         face_verdict::trusted},
        {"shifted by 1.5 eye distances in one frame",
         {390.f, 200.f, 60.f},
         -25.f,
         0.033f,
         {box_of(face)},
         face_verdict::jumped,
         face_verdict::unseen},
        {"shrunk to 70 % in one frame",
         {300.f, 210.f, 42.f},
         -25.f,
         0.033f,
         {box_of(face)},
         face_verdict::shrunk,
         face_verdict::off_detection},
        {"grown by 40 % in one frame",
         {300.f, 200.f, 84.f},
         -25.f,
         0.033f,
         {box_of(face)},
         face_verdict::grown,
         face_verdict::off_detection},
        {"a swapped slot: another, smaller face across the frame",
         small_right,
         -30.f,
         0.1f,
         {box_of(face), box_of(small_right)},
         face_verdict::shrunk,
         face_verdict::trusted},
        {"a miniature face on the chin, grown into over frames",
         on_the_chin,
         -30.f,
         0.1f,
         {box_of(face)},
         face_verdict::shrunk,
         face_verdict::off_detection},
        {"a partial face the landmark network doubts",
         {302.f, 201.f, 60.f},
         -6.f,
         0.033f,
         {box_of(face)},
         face_verdict::lost_score,
         face_verdict::trusted},
        {"a face partly past the frame's left edge",
         past_the_edge,
         -20.f,
         0.2f,
         {box_of(past_the_edge)},
         face_verdict::jumped,
         face_verdict::trusted},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_face(c.now, c.lost_score, face, c.elapsed_s), c.by_motion) << face_verdict_name(c.by_motion);
        EXPECT_EQ(check_against_boxes(c.now, c.boxes), c.by_boxes) << face_verdict_name(c.by_boxes);
    }
    // A new face has no last good frame: only its score counts.
    EXPECT_EQ(check_face(past_the_edge, -20.f, std::nullopt, 0.f), face_verdict::trusted);
    EXPECT_EQ(check_face(past_the_edge, -5.f, std::nullopt, 0.f), face_verdict::lost_score);
    EXPECT_EQ(check_face(face, std::numeric_limits<float>::quiet_NaN(), std::nullopt, 0.f), face_verdict::lost_score);
}

TEST_F(face_tracking, a_swap_of_two_faces_is_found_again_from_the_detector_in_the_same_frame_with_fresh_history) {
    // A large face on the left, a small one on the right; both slots full, so only the detector's
    // check looks for faces. Then they swap places: each slot's landmarks follow the face now under
    // them, which changed size far more than a face can in 100 ms.
    const std::vector<float> big_left = scripted_latents(-1.f, 0.f, 0.35f);
    const std::vector<float> small_right = scripted_latents(1.2f, 0.f, 0.2f);
    const std::vector<float> big_right = scripted_latents(1.f, 0.f, 0.35f);
    const std::vector<float> small_left = scripted_latents(-1.2f, 0.f, 0.2f);
    scene.faces = {big_left, small_right};
    options.max_faces = 2;
    auto meta = make_meta();
    for (int i = 0; i < 3; ++i) {
        clock_ms += 100;
        run(*meta);
    }
    ASSERT_EQ(meta->tracker()->slots()[0].frame_counter, 3);
    ASSERT_EQ(meta->tracker()->slots()[1].frame_counter, 3);
    const int detections = scene.counts.detections;
    test::log_recording logs;
    scene.faces = {big_right, small_left};
    clock_ms += 100;
    auto frame = run(*meta);
    EXPECT_EQ(scene.counts.detections, detections + 1) << "the detector runs for the failed faces";
    const auto& faces = result_of(*frame)->faces;
    ASSERT_EQ(faces.size(), 2u);
    // Both faces are where they are now, each from a fresh start.
    for (const std::size_t shown : {0u, 1u}) {
        const bool found = std::any_of(faces.begin(), faces.end(), [&](const face_data& f) {
            return max_difference(f.landmarks, scene.landmarks_of(shown)) < 1e-3f;
        });
        EXPECT_TRUE(found) << "face " << shown;
    }
    for (const face_slot& slot : meta->tracker()->slots()) EXPECT_EQ(slot.frame_counter, 1);
    EXPECT_EQ(logs.count("face_tracker", "not drawn until the detector finds it again", severity_level::info), 2);
    // The episode is logged once: the faces pass from then on.
    for (int i = 0; i < 3; ++i) {
        clock_ms += 100;
        run(*meta);
    }
    EXPECT_EQ(logs.count("face_tracker", "not drawn until the detector finds it again", severity_level::info), 2);
}

TEST_F(face_tracking, two_faces_of_one_size_that_swap_places_fail_by_their_appearance_in_the_frame_of_the_swap) {
    // Two faces of one size, each painted in its own colours and layout (light above dark, dark
    // above light). They swap places: every landmark stays where it was, only the pixels tell.
    scene.faces = {scripted_latents(-1.f, 0.f, 0.3f), scripted_latents(1.f, 0.f, 0.3f)};
    options.max_faces = 2;
    auto meta = make_meta();
    const std::array<unsigned char, 3> skin{230, 180, 150}, red{90, 20, 20}, blue{150, 180, 230}, navy{20, 20, 70};
    const auto painted = [&](bool swapped) {
        std::vector<painted_box> boxes;
        for (std::size_t i = 0; i < 2; ++i) {
            const bool first = (i == 0) != swapped;
            boxes.push_back({scene.box_of(i), first ? red : blue, first ? skin : navy});
        }
        return boxes;
    };
    for (int i = 0; i < 3; ++i) {
        clock_ms += 100;
        run(*meta, painted(false));
    }
    ASSERT_EQ(meta->tracker()->slots()[0].frame_counter, 3);
    ASSERT_EQ(meta->tracker()->slots()[1].frame_counter, 3);
    test::log_recording logs;
    const int detections = scene.counts.detections;
    clock_ms += 100;
    const auto frame = run(*meta, painted(true));
    EXPECT_EQ(scene.counts.detections, detections + 1) << "the detector runs for the failed faces";
    // Both found again in that frame, from a fresh start.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(meta->tracker()->slots()[i].frame_counter, 1) << i;
        EXPECT_EQ(result_of(*frame)->faces[i].landmarks.size(), 136u) << i;
    }
    const auto lines = logs.entries("face_tracker");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& e) {
                                return e.level == severity_level::info &&
                                       e.line.find("failed its check (looks like another face)") != std::string::npos;
                            }),
              2);
    // The same pictures again: the faces pass.
    clock_ms += 100;
    run(*meta, painted(true));
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(meta->tracker()->slots()[i].frame_counter, 2) << i;
}

// The appearance check on crops made cell by cell: a face's cells (dark hair and eyes, light skin),
// and what a later frame's crop of it shows. A lamp's cast moves every cell's colour alike; a
// sleeve or the background of a lagging crop changes some cells and keeps the others; another
// face's hat in the crop changes every cell's colour, each its own way, even where the layout of dark
// and light still half matches (a correlation above 0.6, which alone passed).
TEST(face_appearance_rule, another_face_under_the_crop_fails_a_light_cover_or_lag_does_not) {
    constexpr int cells = face_appearance::cells;
    const std::array<float, cells> layout{60, 55, 58, 62, 150, 70, 72, 148, 170, 160, 158, 172, 140, 110, 112, 138};
    const auto make = [](const std::array<float, cells>& brightness, const auto& colour_of) {
        face_appearance a;
        for (int c = 0; c < cells; ++c) {
            const std::size_t i = std::size_t(c);
            a.brightness[i] = brightness[i];
            a.colour_weight[i] = std::min(1.f, brightness[i] / 48.f);
            const auto [r, g] = colour_of(c, brightness[i]);
            a.colour[2 * i] = r, a.colour[2 * i + 1] = g;
        }
        a.informative = true;
        return a;
    };
    // Skin (light cells) and hair (dark ones), in hundredths of chromaticity.
    const auto own = [](int, float b) { return b > 100.f ? std::pair{45.f, 32.f} : std::pair{38.f, 33.f}; };
    const face_appearance face = make(layout, own);
    std::array<float, cells> sleeve_layout = layout, lag_layout = layout, hat_layout{};
    for (int c = 0; c < cells; c += 4) sleeve_layout[std::size_t(c)] = 45.f;
    for (int c = 0; c < 8; ++c) lag_layout[std::size_t(c)] = 80.f; // the upper half on a grey wall
    // A hat's brim over a forehead: dark above, light below, but not the face's eyes and cheeks.
    const std::array<float, cells> hat{40, 45, 50, 42, 110, 150, 60, 120, 175, 120, 165, 150, 150, 165, 90, 150};
    hat_layout = hat;
    struct rule_case {
        const char* name;
        face_appearance now;
        face_verdict verdict;
    };
    const std::vector<rule_case> cases{
        {"the same crop", face, face_verdict::trusted},
        {"a warm lamp switched on",
         make(layout,
              [&](int c, float b) {
                  const auto [r, g] = own(c, b);
                  return std::pair{r + 5.2f, g - 0.6f};
              }),
         face_verdict::trusted},
        {"half behind a dark sleeve",
         make(sleeve_layout,
              [&](int c, float b) {
                  return c % 4 == 0 ? std::pair{32.f, 30.f} : own(c, b);
              }),
         face_verdict::trusted},
        {"a lagging crop half on the wall",
         make(lag_layout,
              [&](int c, float b) {
                  return c < 8 ? std::pair{33.f, 33.5f} : own(c, b);
              }),
         face_verdict::trusted},
        {"another face's hat, its layout half kept",
         make(hat_layout,
              [&](int c, float) {
                  const float k = float(c % 5) - 2.f;
                  return std::pair{39.f + 2.5f * k, 31.f - 1.5f * float(c % 3)};
              }),
         face_verdict::other_face},
        {"another face",
         make(hat_layout,
              [&](int c, float) {
                  return std::pair{35.f + float(c % 2) * 4.f, 35.f - float(c % 3)};
              }),
         face_verdict::other_face},
    };
    for (const rule_case& c : cases) {
        const appearance_change change = compare_appearance(face, c.now);
        SCOPED_TRACE(std::string(c.name) + ": layout " + std::to_string(change.layout_correlation) + ", colour " +
                     std::to_string(change.colour_change) + ", cast removed " + std::to_string(change.colour_residual) +
                     ", kept " + std::to_string(change.kept_share));
        EXPECT_EQ(check_appearance(face, c.now), c.verdict);
    }
    // The hat's layout half matches the face's, as a crop left on a hat after a cut did (0.60).
    EXPECT_GE(compare_appearance(face, cases[4].now).layout_correlation, 0.6f);
}
