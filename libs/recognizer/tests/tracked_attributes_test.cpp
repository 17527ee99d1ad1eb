// The face-attribute features on faces tracked by the face recognition feature (scripted face
// networks over the real head model and fitting): what they publish for a real fitted face.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/internal/features/face/actionunits.hpp"
#include "vnt/recognizer/internal/features/face/eyes.hpp"
#include "vnt/recognizer/internal/features/face/pulse.hpp"
#include "vnt/recognizer/internal/features/face/ruler.hpp"
#include "vnt/recognizer/internal/features/frx/face_tracker.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/recognizer/internal/features/other/glasses.hpp"
#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/recognizer/testing/scripted_face_pipeline.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/not_owning_shared.hpp"

namespace {

using namespace vnt;
using namespace vnt::features;

constexpr uint32_t width = 640, height = 480;

std::atomic<int64_t> clock_ms{1000};
utils::steady_time test_clock() { return utils::steady_time(std::chrono::milliseconds(clock_ms.load())); }

class tracked_attributes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!scene.has_model()) GTEST_SKIP() << "the head-model resources are absent";
        options.use_future_filter = false;
        utils::set_clock_source(&test_clock);
    }
    void TearDown() override { utils::set_clock_source(nullptr); }

    std::unique_ptr<frx_meta> make_meta() {
        frx_meta::parts parts{[this](options_storage&) { return scene.make_detector(); },
                              [this](options_storage& o) {
                                  return std::make_unique<face_tracker>(o, test::scripted_face_scene::load_model(),
                                                                        scene.pipeline_factory());
                              }};
        return std::make_unique<frx_meta>(options, std::move(parts));
    }

    // One frame: the image painted `inside` over `box` (grown upwards by half its height, for the
    // forehead) and `outside` elsewhere, then the tracker and the attribute features in registry
    // order, each phase as the recognizer runs them.
    std::shared_ptr<frame_data> run(frx_meta& meta, pixel_rect box, cv::Vec3b inside, cv::Vec3b outside) {
        auto frame = std::make_shared<frame_data>();
        std::shared_ptr<unsigned char> pixels(new unsigned char[width * height * 3],
                                              std::default_delete<unsigned char[]>());
        cv::Mat picture(height, width, CV_8UC3, pixels.get());
        picture.setTo(outside);
        const cv::Rect face(box.x, box.y - box.height / 2, box.width, box.height + box.height / 2);
        picture(face & cv::Rect(0, 0, width, height)).setTo(inside);
        frame->add_new_data<full_image_t>(
            bpc8_image_t(pixels, interfaces::pixel_format::rgb,
                         image_format(width, height, camera_orientation::deg_0, false, 0, std::nullopt)));
        meta.process_impl(*frame);
        eyes_feature.process_impl(*frame);
        ruler_feature.process_impl(*frame);
        glasses_feature.process_impl(*frame);
        frame_data newer;
        meta.postprocess_impl(*frame, newer);
        pulse_feature.postprocess_impl(*frame, newer);
        units_feature.postprocess_impl(*frame, newer);
        clock_ms += 33;
        return frame;
    }

    test::scripted_face_scene scene{width, height};
    options_storage options;
    eyes eyes_feature;
    ruler ruler_feature;
    glasses glasses_feature{options};
    // On the test clock, so the progress after three frames does not follow the build's speed.
    pulse pulse_feature{[] { return clock_ms.load() * 1000; }};
    actionunits units_feature;
};

double lab_hue(cv::Vec3b rgb) {
    cv::Mat lab;
    cv::cvtColor(cv::Mat(1, 1, CV_8UC3, &rgb), lab, cv::COLOR_RGB2Lab);
    const auto p = lab.at<cv::Vec3b>(0, 0);
    return std::atan2(double(p[2]), double(p[1]));
}

TEST_F(tracked_attributes, eyes_ruler_glasses_and_pulse_on_a_fitted_face) {
    const cv::Vec3b skin{200, 140, 110}, wall{40, 90, 200};
    double distance_at[2] = {0, 0};
    const float scales[2] = {0.3f, 0.6f};
    for (int s = 0; s < 2; ++s) {
        scene.faces = {test::scripted_latents(0.f, 0.f, scales[s])};
        ruler_feature.distance = 0.f; // a fresh estimate for this size
        auto meta = make_meta();
        std::shared_ptr<frame_data> frame;
        for (int i = 0; i < 3; ++i) frame = run(*meta, scene.box_of(0), skin, wall);

        const auto& face = frame->get_data<frx_recognition_result>().faces.front();
        const auto& l = face.landmarks;
        const auto& e = frame->get_data<eye_position>();
        cv::Point2f first(0, 0), second(0, 0);
        for (int n = 36; n < 42; ++n) first += cv::Point2f(l[2 * n], l[2 * n + 1]) / 6.f;
        for (int n = 42; n < 48; ++n) second += cv::Point2f(l[2 * n], l[2 * n + 1]) / 6.f;
        EXPECT_NEAR(e.axis.x, (first - second).x, 1e-3);
        EXPECT_NEAR(e.axis.y, (first - second).y, 1e-3);
        EXPECT_GT(cv::norm(e.axis), 10.0);

        const auto* distance = frame->try_get_data<ruler_event>();
        ASSERT_NE(distance, nullptr);
        EXPECT_TRUE(std::isfinite(distance->value) && distance->value > 0.f);
        distance_at[s] = distance->value;

        EXPECT_FALSE(frame->get_data<glasses_event>().value);

        // Every pulse vertex lands on the face's skin, none on the wall behind it.
        const auto* p = frame->try_get_data<pulse_event>();
        ASSERT_NE(p, nullptr);
        EXPECT_LT(p->value.detection_progress, 5); // a few test-clock frames into the ten-second warm-up
        ASSERT_TRUE(pulse_feature.detector);
        EXPECT_NEAR(pulse_feature.detector->mean, lab_hue(skin), 1e-9) << "scale " << scales[s];

        // A neutral face: eyes open, mouth closed.
        const auto& units = frame->get_data<action_units_data>().units;
        ASSERT_EQ(units.size(), 1u);
        ASSERT_EQ(units[0].weights.size(), 51u);
        EXPECT_LT(units[0].weights[37], 0.4f);
        EXPECT_LT(units[0].weights[38], 0.4f);
        EXPECT_LT(units[0].weights[11], 0.3f);
    }
    // Twice the face in the image: half the distance.
    EXPECT_NEAR(distance_at[1] / distance_at[0], 0.5, 0.05);
}

} // namespace
