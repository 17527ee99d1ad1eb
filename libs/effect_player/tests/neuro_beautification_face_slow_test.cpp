// The effect with a neural beautification texture (libs/scene/tests/fixtures/neuro_beautification:
// skin smoothing at 0.5, red lips) on a real face through the effect player: grace_hopper tracked
// by the face feature (derived networks from $VNT_MODEL_DIR/flow/, the committed head model, the
// test clock and a fixed fit seed), masks drawn from the tracked landmarks and beauty preprocessing
// make the frame data a host hands to the player. The drawn frame's lips turn red and nothing
// changes outside the face against the same effect drawing the camera frame alone. The drawn
// picture is written to neuro_beautification_grace_hopper.png in the working folder. Skipped
// without the models or the still; VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make a missing
// file fail.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "player_testing.hpp"
#include "vnt/effect_player/utility.hpp"
#include "vnt/recognizer/internal/features/face/beauty_preproc.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/recognizer/internal/features/other/activators.hpp"
#include "vnt/recognizer/testing/beauty_frames.hpp"
#include "vnt/recognizer/testing/real_faces.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/not_owning_shared.hpp"

namespace {

using namespace vnt;

std::atomic<int64_t>& clock_ms = test::real_faces::clock_ms;

// The lips ring 48-59 without the mouth opening, filled.
cv::Mat lips_of(const std::vector<float>& l, int width, int height) {
    cv::Mat lips = cv::Mat::zeros(height, width, CV_8U);
    cv::fillPoly(lips, std::vector<std::vector<cv::Point>>{test::points_of(l, 48, 60)}, 255);
    cv::fillPoly(lips, std::vector<std::vector<cv::Point>>{test::points_of(l, 60, 68)}, 0);
    return lips;
}

class neuro_beautification_face : public test::gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        utility::load_gl_functions();
        VNT_REAL_FACES_OR_SKIP(faces);
        fixture = faces.source / "libs/scene/tests/fixtures/neuro_beautification";
    }
    void TearDown() override {
        faces.tear_down();
        if (player) player->surface_destroyed();
        player.reset();
        faces.resources.reset();
        gl_test::TearDown();
    }

    // One frame drawn from the host's frame data: RGB rows from the top at the effect size.
    cv::Mat draw(const std::shared_ptr<frame_data>& frame) {
        EXPECT_GE(player->draw_with_external_frame_data(frame), 0);
        const auto pixels = player->read_pixels();
        EXPECT_EQ(pixels.format, interfaces::pixel_format::rgba);
        cv::Mat rgba(pixels.height, pixels.width, CV_8UC4, pixels.data.data.get());
        cv::Mat rgb;
        cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
        return rgb;
    }

    test::real_faces faces;
    features::options_storage& options = faces.options;
    std::filesystem::path fixture;
    std::unique_ptr<effect_player> player;
};

TEST_F(neuro_beautification_face, grace_hopper_drawn_with_beauty_data_gets_red_lips_on_the_face_only) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    const auto image = [&] {
        std::shared_ptr<unsigned char> pixels(new unsigned char[still.rgb.size()],
                                              std::default_delete<unsigned char[]>());
        std::memcpy(pixels.get(), still.rgb.data(), still.rgb.size());
        return full_image_t(bpc8_image_t(
            pixels, interfaces::pixel_format::rgb,
            image_format(uint32_t(still.width), uint32_t(still.height), camera_orientation::deg_0, false, 0, 5.0f)));
    };

    // The host's frame data: the camera image, the tracked face, the masks and the preprocessing.
    auto frame = std::make_shared<frame_data>();
    frame->add_full_img(image());
    features::frx_meta meta(options);
    features::eyes_correction_activator eyes;
    features::lips_correction_activator lips_activator;
    features::beauty_preproc beauty;
    clock_ms += 33;
    eyes.process_impl(*frame);
    lips_activator.process_impl(*frame);
    meta.process_impl(*frame);
    frame_data newer;
    meta.postprocess_impl(*frame, newer);
    const auto* result = frame->try_get_data<frx_recognition_result>();
    ASSERT_NE(result, nullptr);
    const std::vector<float> l = result->faces.front().landmarks;
    ASSERT_EQ(l.size(), 136u) << "no face tracked";
    // The masks a host's networks would give: the lips without the mouth opening, the face, brows, eyes.
    test::add_masks(*frame, l, {.neck = false, .opening_scale = 1.0f});
    beauty.postprocess(not_owning_shared(frame.get()), std::make_shared<frame_data>());
    const auto* data = frame->try_get_data<neuro_beauty_data>();
    ASSERT_NE(data, nullptr);
    const cv::Rect face(data->face_rect.x, data->face_rect.y, data->face_rect.width, data->face_rect.height);

    player = test::make_player(still.width, still.height);
    player->surface_created(still.width, still.height);
    player->effect_manager()->load(fixture.string());
    ASSERT_EQ(player->effect_manager()->current()->url().rfind(fixture.string(), 0), 0u);
    const cv::Mat camera = draw([&] {
        auto alone = std::make_shared<frame_data>();
        alone->add_full_img(image());
        return alone;
    }());
    const cv::Mat drawn = draw(frame);
    cv::Mat bgr;
    cv::cvtColor(drawn, bgr, cv::COLOR_RGB2BGR);
    cv::imwrite("neuro_beautification_grace_hopper.png", bgr);
    ASSERT_EQ(drawn.size(), cv::Size(still.width, still.height));

    // The camera frame alone is the still as it is.
    const cv::Mat original(still.height, still.width, CV_8UC3, const_cast<std::uint8_t*>(still.rgb.data()));
    cv::Mat diff;
    cv::absdiff(camera, original, diff);
    double worst = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 1);

    // Outside the face nothing changes.
    cv::Mat outside(drawn.size(), CV_8U, cv::Scalar(255));
    outside(face & cv::Rect(0, 0, drawn.cols, drawn.rows)).setTo(0);
    cv::absdiff(drawn, camera, diff);
    cv::Mat changed;
    cv::cvtColor(diff, changed, cv::COLOR_RGB2GRAY);
    cv::threshold(changed, changed, 1, 255, cv::THRESH_BINARY);
    EXPECT_EQ(cv::countNonZero(changed & outside), 0);
    ASSERT_GT(cv::countNonZero(changed), 0) << "nothing was made up";

    // Inside the lips (their drawn mask, a few pixels in from its edge) the hue turns red (8-bit HSV:
    // within 10 of 0 or 180) and the red channel gains on the others.
    cv::Mat lips = lips_of(l, still.width, still.height);
    cv::erode(lips, lips, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    cv::Mat hsv;
    cv::cvtColor(drawn, hsv, cv::COLOR_RGB2HSV);
    int lips_px = 0, red = 0;
    double redness_before = 0, redness_after = 0;
    for (int y = 0; y < lips.rows; ++y)
        for (int x = 0; x < lips.cols; ++x) {
            if (!lips.at<uint8_t>(y, x)) continue;
            ++lips_px;
            const int h = hsv.at<cv::Vec3b>(y, x)[0];
            red += (h <= 10 || h >= 170) ? 1 : 0;
            const cv::Vec3b a = camera.at<cv::Vec3b>(y, x), b = drawn.at<cv::Vec3b>(y, x);
            redness_before += a[0] - (a[1] + a[2]) / 2.0;
            redness_after += b[0] - (b[1] + b[2]) / 2.0;
        }
    ASSERT_GT(lips_px, 50);
    EXPECT_GE(red, int(0.9 * lips_px)) << red << " of " << lips_px;
    EXPECT_GT(redness_after / lips_px, redness_before / lips_px + 10)
        << redness_before / lips_px << " -> " << redness_after / lips_px;
}

} // namespace
