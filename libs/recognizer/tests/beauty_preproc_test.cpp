// Beauty preprocessing over our head model and masks drawn from the tracked face's landmarks: the
// gate, the eye-mask check, the lips threshold search, the eye cut, the event and its public
// record, and two objects on two threads.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "frx.reproject/include/load_head_model.hpp"
#include "vnt/recognizer/testing/beauty_frames.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/recognizer/internal/features/face/beauty_preproc.hpp"
#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/recognizer/testing/scripted_face_pipeline.hpp"
#include "vnt/recognizer/testing/test_features.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/full_image.hpp"

namespace {

using namespace vnt;
using features::beauty_preproc;
using test::masks_present;
using test::mean_of;
using test::points_of;

// The head model's camera and the drawn frames share this size, so projected points and landmarks
// use the same pixels.
constexpr int width = 640, height = 480;

// The defaults describe a complete frame that passes the gate, so a test changes just the part it
// is about. face_kind ends up in face_rect.valid, and an empty fov means that the image carries no
// field of view.
struct frame_options {
    std::optional<float> fov = 5.0f;
    int face_kind = 1;
    bool face_result = true;
    masks_present masks;
};

// The engine's head model with its camera at the frame and 5 degrees, and a face tracked with it.
struct head {
    head() {
        // Without the resources the constructor stops here and leaves the model null, which
        // REQUIRE_HEAD turns into a skipped test.
        const auto folder = test::engine_head_resources();
        if (!folder) return;
        resources.emplace(*folder);
        model = std::make_unique<frx::Reproject>(features::load_head_model("MoMoFRX"));
        // The 5 degrees match the default fov in frame_options, so the fitted face and the frame
        // agree on the camera.
        model->set_camera(width, height, 5);
        std::vector<float> latents = test::scripted_latents(0.02f, 0.05f, 0.5f, 10.0f);
        latents[6 + 3] = 1.0f; // a shape of its own
        face = test::fitted_face(*model, latents);
    }
    // Members are destroyed in reverse order, so the model goes before the resources it was loaded
    // from.
    std::optional<test::resources_over> resources;
    std::unique_ptr<frx::Reproject> model;
    face_data face;
};

// The resources live only while a test runs: other tests of the program make managers of their own.
class beauty_preproc_test : public ::testing::Test {
protected:
    void SetUp() override { h = std::make_unique<head>(); }
    void TearDown() override { h.reset(); }
    std::unique_ptr<head> h;
};

// Builds one RGB frame with a flat background, the face hull filled in a skin colour, and
// optionally a face result and masks. Parts left out in the options are simply not added, which is
// how the gate cases make incomplete frames.
std::shared_ptr<frame_data> beauty_frame(const face_data& face, const frame_options& o = {}) {
    auto* data = new unsigned char[std::size_t(width) * height * 3];
    // The matrix is only a view on the buffer, so the drawing goes straight into the pixels that
    // the frame's shared pointer takes over below. The buffer comes from new[], hence the array
    // deleter.
    cv::Mat pixels(height, width, CV_8UC3, data);
    pixels.setTo(cv::Scalar(60, 90, 130));
    cv::fillConvexPoly(pixels, test::face_hull(face.landmarks), cv::Scalar(205, 150, 125));
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(full_image_t(bpc8_image_t(
        std::shared_ptr<unsigned char>(data, std::default_delete<unsigned char[]>()), interfaces::pixel_format::rgb,
        image_format(width, height, camera_orientation::deg_0, false, 0, o.fov))));
    if (o.face_result) {
        frx_recognition_result result;
        result.faces.front() = face;
        result.faces.front().face_rect.valid = o.face_kind;
        // Read back from the image just added, so the image has to be in the frame before the face
        // result.
        result.basis_transform = frame->get_data<full_image_t>().basis_transform;
        frame->add_new_data<frx_recognition_result>(std::move(result));
    }
    // The masks follow the landmarks passed in and not the stored face result, so the case without
    // a face result still has its masks.
    test::add_masks(*frame, face.landmarks, o.masks);
    return frame;
}

// The returned pointer belongs to the frame and is valid only as long as the frame lives. It is
// null when the feature wrote no event.
const neuro_beauty_data* run_on(beauty_preproc& feature, frame_data& frame) {
    feature.postprocess(not_owning_shared(&frame), std::make_shared<frame_data>());
    return frame.try_get_data<neuro_beauty_data>();
}

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave only the helper and the test would run on with a null model.
#define REQUIRE_HEAD()                                                                                                 \
    if (!h->model) GTEST_SKIP() << "the head-model resources are absent"

TEST_F(beauty_preproc_test, the_gate_lets_only_complete_frames_at_five_degrees_through) {
    REQUIRE_HEAD();
    // One object goes through all the cases, so the last one, which must pass, also shows that
    // rejected frames do not leave the feature stuck.
    beauty_preproc feature;
    struct gate_case {
        const char* name;
        frame_options options;
        bool event;
    };
    const auto with = [](auto change) {
        frame_options o;
        change(o);
        return o;
    };
    // Each case differs from a complete frame in one point. The field of view has to be 5 very
    // closely, as 5.0001 is already refused, and the neck is the only mask that may be missing.
    const gate_case cases[] = {
        {"complete", {}, true},
        {"no field of view", with([](frame_options& o) { o.fov.reset(); }), false},
        {"field of view 5.0001", with([](frame_options& o) { o.fov = 5.0001f; }), false},
        {"field of view 55", with([](frame_options& o) { o.fov = 55.0f; }), false},
        {"no face result", with([](frame_options& o) { o.face_result = false; }), false},
        {"first face kind 0", with([](frame_options& o) { o.face_kind = 0; }), false},
        {"no brows", with([](frame_options& o) { o.masks.brows = false; }), false},
        {"no lips", with([](frame_options& o) { o.masks.lips = false; }), false},
        {"no face mask", with([](frame_options& o) { o.masks.face = false; }), false},
        {"no eye masks", with([](frame_options& o) { o.masks.eyes = false; }), false},
        {"no neck", with([](frame_options& o) { o.masks.neck = false; }), true},
    };
    for (const auto& c : cases) {
        auto frame = beauty_frame(h->face, c.options);
        const neuro_beauty_data* e = nullptr;
        ASSERT_NO_THROW(e = run_on(feature, *frame)) << c.name;
        EXPECT_EQ(e != nullptr, c.event) << c.name;
    }
}

TEST_F(beauty_preproc_test, the_neck_is_added_to_the_smoothing_mask_when_present) {
    REQUIRE_HEAD();
    beauty_preproc feature;
    // Landmark 8 is the tip of the chin, so 40 pixels below it lies on the neck and outside the
    // face. Its tone can come only from the neck mask: 1 with it, 0 without.
    const cv::Point below_chin = points_of(h->face.landmarks, 8, 9)[0] + cv::Point(0, 40);
    for (const bool neck : {true, false}) {
        frame_options o;
        o.masks.neck = neck;
        auto frame = beauty_frame(h->face, o);
        const auto* e = run_on(feature, *frame);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->mask_smoothing_tone.size(), std::size_t(width) * height);
        EXPECT_FLOAT_EQ(e->mask_smoothing_tone[std::size_t(below_chin.y) * width + std::size_t(below_chin.x)],
                        neck ? 1.0f : 0.0f);
    }
}

TEST_F(beauty_preproc_test, missing_eye_masks_skip_the_frame_with_one_warning_until_a_frame_passes) {
    REQUIRE_HEAD();
    beauty_preproc feature;
    test::log_recording log(severity_level::warning);
    const std::string message = "Beauty preprocessing skipped: eye masks missing";
    frame_options without;
    without.masks.eyes = false;
    // Three skipped frames in a row may log the warning once only, so that a long run without eye
    // masks does not flood the log.
    for (int i = 0; i < 3; ++i) {
        auto frame = beauty_frame(h->face, without);
        EXPECT_EQ(run_on(feature, *frame), nullptr);
    }
    EXPECT_EQ(log.count("Beauty_Preproc", message, severity_level::warning), 1);
    // A frame that passes arms the warning again, so the next skipped frame brings the count to 2.
    auto complete = beauty_frame(h->face);
    EXPECT_NE(run_on(feature, *complete), nullptr);
    auto again = beauty_frame(h->face, without);
    EXPECT_EQ(run_on(feature, *again), nullptr);
    EXPECT_EQ(log.count("Beauty_Preproc", message, severity_level::warning), 2);
}

TEST(beauty_preproc, the_mouth_opening_is_filled_at_the_first_threshold_that_shows_it) {
    // Draws a lip mask as a filled ellipse of the given strength, with an optional hole in its
    // middle for the open mouth.
    const auto ring = [](float value, bool hole) {
        cv::Mat m = cv::Mat::zeros(60, 80, CV_32F);
        cv::ellipse(m, cv::Point(40, 30), cv::Size(30, 18), 0, 0, 360, cv::Scalar(value), cv::FILLED);
        if (hole) cv::ellipse(m, cv::Point(40, 30), cv::Size(15, 5), 0, 0, 360, cv::Scalar(0.0), cv::FILLED);
        return m;
    };
    struct threshold_case {
        const char* name;
        cv::Mat mask;
        float threshold;
    };
    // The search goes from high thresholds to low ones. Lips of strength 0.92 do not show at 0.95
    // and are found at 0.90, and strength 0.56 is found only at 0.55. Strength 0.5 is too weak to
    // be found at all.
    const threshold_case cases[] = {
        {"closed mouth", ring(1.0f, false), 0.0f}, {"open at 0.95", ring(1.0f, true), 0.95f},
        {"open at 0.90", ring(0.92f, true), 0.9f}, {"open at 0.55", ring(0.56f, true), 0.55f},
        {"too faint", ring(0.5f, true), 0.0f},     {"empty", cv::Mat(), 0.0f},
    };
    for (const auto& c : cases) {
        const auto filled = features::fill_mouth_opening(c.mask);
        EXPECT_NEAR(filled.threshold, c.threshold, 1e-6) << c.name;
        // A threshold of 0 stands for no opening found, and then the mask has to come back
        // unchanged.
        if (c.threshold == 0.0f) {
            EXPECT_EQ(cv::norm(filled.mask, c.mask, cv::NORM_INF), 0.0) << c.name;
            continue;
        }
        // The opening takes 1, the lips keep their value, the outside stays 0.
        EXPECT_FLOAT_EQ(filled.mask.at<float>(30, 40), 1.0f) << c.name;
        // Column 15 is 25 pixels left of the centre, beyond the hole's half-width of 15 but within
        // the lips' 30. The tolerance allows for one step of an 8-bit scale.
        EXPECT_NEAR(filled.mask.at<float>(30, 15), c.mask.at<float>(30, 15), 1.0 / 255) << c.name;
        EXPECT_FLOAT_EQ(filled.mask.at<float>(2, 2), 0.0f) << c.name;
    }
}

TEST_F(beauty_preproc_test, the_eye_cut_is_blurred_inside_the_eye_rectangle_only) {
    REQUIRE_HEAD();
    features::preproc_result record;
    const auto r = h->model->camera_matrices(h->face.latents);
    cv::Matx44f m, p;
    // The first 16 numbers form the matrix applied first and the next 16 the one applied after it,
    // which is why p stands on the left in the product.
    std::copy_n(r.begin(), 16, m.val);
    std::copy_n(r.begin() + 16, 16, p.val);
    // Column-major records: transpose into OpenCV's row-major matrices.
    record.mvp = p.t() * m.t();
    // The mask starts at 1 everywhere, so any other value afterwards was written by remove_eyes.
    cv::Mat mask(height, width, CV_32F, cv::Scalar(1.0f));
    features::remove_eyes(height, width, h->face.landmarks, record, mask, h->face);
    // remove_eyes stores the rectangle in the record, so it can be read only after the call.
    const cv::Rect eyes = record.eyes_rect;
    ASSERT_GT(eyes.area(), 0);
    cv::Mat outside = mask.clone();
    // Setting the rectangle back to 1 in a copy leaves only changes made outside it, and there
    // must be none.
    outside(eyes).setTo(1.0f);
    EXPECT_EQ(cv::countNonZero(outside != 1.0f), 0);
    // The openings are cut: the eye centres are near 0; the cut's edge is soft.
    for (const auto& centre : {mean_of(h->face.landmarks, 36, 42), mean_of(h->face.landmarks, 42, 48)})
        EXPECT_LT(mask.at<float>(cv::Point(centre)), 0.2f);
    const cv::Mat inside = mask(eyes);
    // A hard cut would leave just 0 and 1. More than 20 values in between show that the edge was
    // blurred.
    EXPECT_GT(cv::countNonZero((inside > 0.05f) & (inside < 0.95f)), 20);
}

TEST_F(beauty_preproc_test, the_event_holds_the_face_and_its_public_record_matches) {
    REQUIRE_HEAD();
    beauty_preproc feature;
    auto frame = beauty_frame(h->face);
    const auto* e = run_on(feature, *frame);
    ASSERT_NE(e, nullptr);
    const auto& l = h->face.landmarks;
    // Checks landmarks first to end - 1 against a box: 0 to 67 are the whole face, 36 to 47 the
    // eyes and 48 to 67 the lips.
    const auto inside = [&](const pixel_rect& r, int first, int end) {
        for (int i = first; i < end; ++i) {
            const float x = l[std::size_t(2 * i)], y = l[std::size_t(2 * i + 1)];
            // Boxes are truncated to whole pixels.
            if (x < float(r.x) || x > float(r.x + r.width + 1) || y < float(r.y) || y > float(r.y + r.height + 1))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(inside(e->face_rect, 0, 68));
    EXPECT_TRUE(inside(e->lips_rect, 48, 68));
    EXPECT_TRUE(inside(e->eyes_rect, 36, 48));
    EXPECT_EQ(e->lips_rect.width, e->lips_rect.height);
    ASSERT_EQ(e->latents.size(), 36u);
    // Only the first six latents are required to equal the tracked face's; for the others the test
    // fixes no more than their number.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(e->latents[i], h->face.latents[i]);
    // Points are stored as four floats with the last one equal to 1, so a 4x4 matrix can be
    // applied to them directly. That gives 3308 * 4 floats for the mesh and 700 * 4 for the
    // lashes.
    ASSERT_EQ(e->vertices.size(), 3308u * 4);
    ASSERT_EQ(e->lash_points.size(), 700u * 4);
    for (std::size_t i = 3; i < e->vertices.size(); i += 4) ASSERT_EQ(e->vertices[i], 1.0f);
    for (std::size_t i = 3; i < e->lash_points.size(); i += 4) ASSERT_EQ(e->lash_points[i], 1.0f);
    // This image covers the eye rectangle only, with four values for each pixel, so its own (0, 0)
    // is the rectangle's corner and not the frame's.
    EXPECT_EQ(e->target_filtered.width, e->eyes_rect.width);
    EXPECT_EQ(e->target_filtered.height, e->eyes_rect.height);
    EXPECT_EQ(e->target_filtered.data.size(), std::size_t(e->eyes_rect.width) * e->eyes_rect.height * 4);
    EXPECT_EQ(e->face_mask.width, e->face_rect.width);
    EXPECT_EQ(e->face_mask.height, e->face_rect.height);
    EXPECT_FALSE(e->skin_segmentation_mask.data.empty());
    EXPECT_TRUE(e->spare_mask_a.data.empty());
    EXPECT_TRUE(e->spare_mask_b.data.empty());
    EXPECT_TRUE(e->target_image.empty());
    // Skin lightness of the drawn face: Lab L of (205, 150, 125) is about 168 on the 8-bit scale.
    EXPECT_NEAR(e->mean_lightness, 168.0f, 5.0f);

    // The smoothing mask: the cheeks are smoothed, the lips and the eye openings are not.
    const auto tone = [&](cv::Point2f p) {
        // The tone mask covers the whole frame row by row, so a point's index is y * width + x
        // after rounding.
        return e->mask_smoothing_tone[std::size_t(cvRound(p.y)) * width + std::size_t(cvRound(p.x))];
    };
    EXPECT_EQ(tone(mean_of(l, 49, 54)), 0.0f); // upper lip
    EXPECT_EQ(tone(mean_of(l, 60, 68)), 0.0f); // the mouth opening, filled
    EXPECT_LT(tone(mean_of(l, 36, 42)), 0.2f);
    EXPECT_LT(tone(mean_of(l, 42, 48)), 0.2f);
    // Halfway between jaw landmark 2 and nose landmark 31 lies on the cheek, well clear of the
    // lips and the eyes.
    const cv::Point2f cheek = (mean_of(l, 2, 3) + mean_of(l, 31, 32)) * 0.5f;
    EXPECT_GT(tone(cheek), 0.5f);

    // The public record is made from the same frame, so its fields have to equal the event's. For
    // target_filtered only the size is compared.
    const auto record = frame->get_neuro_beauty_data();
    EXPECT_EQ(record.face_rect.x, e->face_rect.x);
    EXPECT_EQ(record.face_rect.width, e->face_rect.width);
    EXPECT_EQ(record.lips_rect.y, e->lips_rect.y);
    EXPECT_EQ(record.brows_rect.height, e->brows_rect.height);
    EXPECT_EQ(record.eyes_rect.width, e->eyes_rect.width);
    EXPECT_EQ(record.latents, e->latents);
    EXPECT_EQ(record.vertices, e->vertices);
    EXPECT_EQ(record.lash_points, e->lash_points);
    EXPECT_EQ(record.mean_lightness, e->mean_lightness);
    EXPECT_EQ(record.skin_segmentation_mask.data, e->skin_segmentation_mask.data);
    EXPECT_EQ(record.face_mask.data, e->face_mask.data);
    EXPECT_EQ(record.target_filtered.data.size(), e->target_filtered.data.size());
}

TEST_F(beauty_preproc_test, two_objects_on_two_threads_give_the_single_thread_answer) {
    REQUIRE_HEAD();
    // The reference comes from an object of its own that has finished before the threads start.
    beauty_preproc reference_feature;
    auto reference_frame = beauty_frame(h->face);
    const auto* reference = run_on(reference_feature, *reference_frame);
    ASSERT_NE(reference, nullptr);

    beauty_preproc a, b;
    std::vector<std::shared_ptr<frame_data>> frames_a, frames_b;
    // All frames are built here, before the threads start, so each thread touches only its own
    // object and its own frames.
    for (int i = 0; i < 3; ++i) {
        frames_a.push_back(beauty_frame(h->face));
        frames_b.push_back(beauty_frame(h->face));
    }
    const auto run_all = [](beauty_preproc& f, std::vector<std::shared_ptr<frame_data>>& frames) {
        for (auto& frame : frames) run_on(f, *frame);
    };
    // std::thread copies its arguments unless they are wrapped, and the lambda takes references,
    // so std::ref is needed for the threads to work on these very objects.
    std::thread ta(run_all, std::ref(a), std::ref(frames_a));
    std::thread tb(run_all, std::ref(b), std::ref(frames_b));
    ta.join();
    tb.join();
    for (auto* frames : {&frames_a, &frames_b})
        for (auto& frame : *frames) {
            const auto* e = frame->try_get_data<neuro_beauty_data>();
            ASSERT_NE(e, nullptr);
            // The values must be exactly equal for all three frames of each object, which also
            // shows that no frame changes the result of the next.
            EXPECT_EQ(e->vertices, reference->vertices);
            EXPECT_EQ(e->lash_points, reference->lash_points);
            EXPECT_EQ(e->mask_smoothing_tone, reference->mask_smoothing_tone);
            EXPECT_EQ(e->face_mask.data, reference->face_mask.data);
        }
}

} // namespace
