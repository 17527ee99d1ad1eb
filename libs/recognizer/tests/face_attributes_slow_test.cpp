// The face-attribute features on real faces tracked by the face recognition feature with the
// derived networks ($VNT_MODEL_DIR/flow/, scripts/fetch-models): on the two frontal stills the eye
// axis matches the committed landmarks' eye-centre distance, the ruler gives a plausible camera
// distance, the eyes are open and the mouth closed, the smiling astronaut smiles more than Grace
// Hopper, and a lips mask drawn from the tracked mouth landmarks gives lips shine a ring over the
// lips with a brightness range. Skipped without the models or the stills; VNT_REQUIRE_MODELS=1 and
// VNT_REQUIRE_TEST_DATA=1 make a missing file fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "frx.reproject/include/FRXLMSolver.h"
#include "vnt/recognizer/internal/features/face/actionunits.hpp"
#include "vnt/recognizer/internal/features/face/eyes.hpp"
#include "vnt/recognizer/internal/features/face/lips_shine.hpp"
#include "vnt/recognizer/internal/features/face/ruler.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/recognizer/internal/features/other/activators.hpp"
#include "vnt/recognizer/internal/features/other/triggers.hpp"
#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/recognizer/testing/lips_mask.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/test/model_dir.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;

std::atomic<int64_t> clock_ms{1000};
utils::steady_time test_clock() { return utils::steady_time(std::chrono::milliseconds(clock_ms.load())); }

// The still on a square black canvas (top left): the detector's model looks for upright faces.
full_image_t canvas_of(const test::face_still& still) {
    const int side = std::max(still.width, still.height);
    std::shared_ptr<unsigned char> pixels(new unsigned char[std::size_t(side) * std::size_t(side) * 3](),
                                          std::default_delete<unsigned char[]>());
    for (int y = 0; y < still.height; ++y)
        std::memcpy(pixels.get() + std::size_t(y) * std::size_t(side) * 3,
                    still.rgb.data() + std::size_t(y) * std::size_t(still.width) * 3, std::size_t(still.width) * 3);
    return bpc8_image_t(
        pixels, interfaces::pixel_format::rgb,
        image_format(uint32_t(side), uint32_t(side), camera_orientation::deg_0, false, 0, std::nullopt));
}

cv::Point2f eye_centre(const std::array<float, 136>& l, int first) {
    cv::Point2f c(0, 0);
    for (int i = first; i < first + 6; ++i) c += cv::Point2f(l[std::size_t(2 * i)], l[std::size_t(2 * i + 1)]);
    return c * (1.f / 6.f);
}

int count_and(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat both;
    cv::bitwise_and(a, b, both);
    return cv::countNonZero(both);
}

// What one still gives after a few frames of tracking.
struct still_result {
    float axis = 0.f, oracle_axis = 0.f;
    float distance = 0.f;
    std::vector<float> weights;
    float ring_coverage = 0.f, ring_inside = 0.f;
    float min_brightness = 0.f, max_brightness = 0.f;
};

class real_face_attributes : public ::testing::Test {
protected:
    void SetUp() override {
        m_models = test::models_with(test::face_tracker_models);
        if (m_models.empty()) GTEST_SKIP() << "the tracker's networks are not available (scripts/fetch-models)";
        const char* source = std::getenv("VNT_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        m_resources = std::make_unique<resource_manager>();
        m_resources->add_url_scheme_handler("file");
        m_resources->add_base_url("file:///");
        m_resources->add_base_url("file://" + m_models + "/");
        m_resources->add_base_url("file://" + std::string(source) + "/resources/");
        options.max_faces = 1;
        options.use_future_filter = false;
        utils::set_clock_source(&test_clock);
    }
    void TearDown() override { utils::set_clock_source(nullptr); }

    // `frames` frames 33 ms apart of one still through the face feature and the attribute features,
    // in the recognizer's order; the last frame's results.
    still_result run_still(const test::face_still& still, int frames) {
        clock_ms = 1000;
        frx::seed_fit_noise(7); // the fit's start noise, fixed so the run repeats
        features::frx_meta meta(options);
        features::eyes_correction_activator eyes_marker;
        features::lips_correction_activator lips_marker;
        features::eyes eyes;
        features::ruler ruler;
        features::actionunits units;
        features::lips_shine shine;
        const full_image_t image = canvas_of(still);
        still_result out;
        for (int t = 0; t < frames; ++t) {
            clock_ms += 33;
            frame_data frame, newer;
            frame.add_new_data<full_image_t>(image);
            eyes_marker.process_impl(frame);
            lips_marker.process_impl(frame);
            meta.process_impl(frame);
            eyes.process_impl(frame);
            ruler.process_impl(frame);
            meta.postprocess_impl(frame, newer);
            units.postprocess_impl(frame, newer);
            const auto* result = frame.try_get_data<frx_recognition_result>();
            if (!result || result->faces.empty() || result->faces[0].landmarks.size() != 136) {
                ADD_FAILURE() << still.image << ": no face at frame " << t;
                return out;
            }
            const auto& landmarks = result->faces[0].landmarks;
            frame.add_new_data<lips_mask_event>(test::lips_mask_from_landmarks(landmarks, image));
            shine.process_impl(frame);
            if (t + 1 < frames) continue;

            const auto* position = frame.try_get_data<eye_position>();
            const auto* distance = frame.try_get_data<ruler_event>();
            const auto* au = frame.try_get_data<action_units_data>();
            const auto* ring = frame.try_get_data<lips_shine_mask>();
            EXPECT_TRUE(position && distance && au && ring) << still.image;
            if (!position || !distance || !au || !ring) return out;
            out.axis = std::hypot(position->axis.x, position->axis.y);
            const cv::Point2f oracle = eye_centre(still.landmarks, 36) - eye_centre(still.landmarks, 42);
            out.oracle_axis = std::hypot(oracle.x, oracle.y);
            out.distance = distance->value;
            if (!au->units.empty()) out.weights = au->units[0].weights;
            const cv::Mat got(ring->height, ring->width, CV_8UC1, const_cast<uint8_t*>(ring->data.data()));
            const auto fine = test::lips_mask_from_landmarks(landmarks, image, 4 * 96);
            const cv::Mat polygon(fine.height, fine.width, CV_8UC1, const_cast<uint8_t*>(fine.data.data()));
            const int overlap = count_and(got, polygon);
            out.ring_coverage = float(overlap) / float(std::max(1, cv::countNonZero(polygon)));
            out.ring_inside = float(overlap) / float(std::max(1, cv::countNonZero(got)));
            out.min_brightness = ring->min_brightness;
            out.max_brightness = ring->max_brightness;
        }
        return out;
    }

    features::options_storage options;

private:
    std::string m_models;
    std::unique_ptr<resource_manager> m_resources;
};

TEST_F(real_face_attributes, eyes_ruler_action_units_and_lips_shine_on_the_stills) {
    std::map<std::string, still_result> results;
    for (const char* name : {"grace_hopper", "astronaut"}) {
        VNT_FACE_STILL_OR_SKIP(still, name);
        const auto r = run_still(still, 5);
        ASSERT_EQ(r.weights.size(), 51u) << name;
        namespace au = features::action_unit;
        const float blink = std::max(r.weights[au::eye_blink_left], r.weights[au::eye_blink_right]);
        const float jaw = r.weights[au::jaw_open];
        const float smile = r.weights[au::mouth_smile_left] + r.weights[au::mouth_smile_right];
        std::printf("%s: eye axis %.1f px (landmarks %.1f), distance %.1f cm, blink %.3f, jaw open %.3f, smile "
                    "%.3f; lips ring covers %.1f %% of the lips, %.1f %% of it inside; brightness %.3f..%.3f\n",
                    name, r.axis, r.oracle_axis, r.distance, blink, jaw, smile, 100.f * r.ring_coverage,
                    100.f * r.ring_inside, r.min_brightness, r.max_brightness);
        EXPECT_NEAR(r.axis, r.oracle_axis, 0.1f * r.oracle_axis) << name;
        EXPECT_GT(r.distance, 20.f) << name;
        EXPECT_LT(r.distance, 200.f) << name;
        EXPECT_LT(blink, 0.4f) << name;
        EXPECT_LT(jaw, 0.3f) << name;
        // The outer lines are pulled 20 % of the way towards the inner ones: about three quarters remain.
        EXPECT_GE(r.ring_coverage, 0.65f) << name;
        EXPECT_GE(r.ring_inside, 0.95f) << name;
        EXPECT_GT(r.min_brightness, 0.f) << name;
        EXPECT_LE(r.min_brightness, r.max_brightness) << name;
        EXPECT_LE(r.max_brightness, 1.15f) << name;
        results[name] = r;
    }
    namespace au = features::action_unit;
    const auto smile = [&](const char* name) {
        const auto& w = results[name].weights;
        return w[au::mouth_smile_left] + w[au::mouth_smile_right];
    };
    EXPECT_GT(smile("astronaut"), smile("grace_hopper"));
}

} // namespace
