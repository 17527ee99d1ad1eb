// The makeup engine on a real face: grace_hopper tracked by the face feature at 5 degrees (derived
// networks from $VNT_MODEL_DIR/flow/, the committed head model, the test clock and a fixed fit
// seed), masks drawn from the tracked landmarks, beauty preprocessing, then the engine with skin
// smoothing and red lips on the EGL fixture. The made-up picture is written to
// makeup_grace_hopper.png in the working folder. Skipped without the models or the still;
// VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make a missing file fail.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vnt/neuro_beauty/makeup.hpp"
#include "vnt/recognizer/internal/features/face/beauty_preproc.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/recognizer/internal/features/other/activators.hpp"
#include "vnt/recognizer/testing/beauty_frames.hpp"
#include "vnt/recognizer/testing/real_faces.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/types/not_owning_shared.hpp"
#include "vnt/utils/gl/loader.hpp"

namespace {

using namespace vnt;

std::atomic<int64_t>& clock_ms = test::real_faces::clock_ms;

double laplacian_variance(const cv::Mat& rgb, const cv::Rect& r, double pre_blur = 0) {
    cv::Mat grey, lap;
    cv::cvtColor(rgb(r), grey, cv::COLOR_RGB2GRAY);
    if (pre_blur > 0) cv::GaussianBlur(grey, grey, cv::Size(0, 0), pre_blur);
    cv::Laplacian(grey, lap, CV_64F);
    cv::Scalar mean, dev;
    cv::meanStdDev(lap, mean, dev);
    return dev[0] * dev[0];
}

class real_makeup : public test::gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        gl::load_functions();
        VNT_REAL_FACES_OR_SKIP(faces);
    }
    void TearDown() override {
        faces.tear_down();
        faces.resources.reset();
        gl_test::TearDown();
    }

    test::real_faces faces;
    features::options_storage& options = faces.options;
};

TEST_F(real_makeup, grace_hopper_gets_smooth_skin_and_red_lips_on_the_face_only) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    features::frx_meta meta(options);
    features::eyes_correction_activator eyes;
    features::lips_correction_activator lips_activator;
    features::beauty_preproc beauty;
    frame_data frame;
    std::shared_ptr<unsigned char> pixels(new unsigned char[still.rgb.size()], std::default_delete<unsigned char[]>());
    std::memcpy(pixels.get(), still.rgb.data(), still.rgb.size());
    frame.add_new_data<full_image_t>(full_image_t(bpc8_image_t(
        pixels, interfaces::pixel_format::rgb,
        image_format(uint32_t(still.width), uint32_t(still.height), camera_orientation::deg_0, false, 0, 5.0f))));
    clock_ms += 33;
    eyes.process_impl(frame);
    lips_activator.process_impl(frame);
    meta.process_impl(frame);
    frame_data newer;
    meta.postprocess_impl(frame, newer);
    const auto* result = frame.try_get_data<frx_recognition_result>();
    ASSERT_NE(result, nullptr);
    const std::vector<float> l = result->faces.front().landmarks;
    ASSERT_EQ(l.size(), 136u) << "no face tracked";
    // The masks drawn from the landmarks: the lips without the mouth opening, the face, brows, eyes.
    test::add_masks(frame, l, {.neck = false, .opening_scale = 1.0f});
    beauty.postprocess(not_owning_shared(&frame), std::make_shared<frame_data>());
    ASSERT_NE(frame.try_get_data<neuro_beauty_data>(), nullptr);

    neuro_beauty_lib::makeup engine;
    engine.parse_preproc_results(frame);
    const cv::Mat before = engine.target_mat().clone();
    neuro_beauty_lib::makeup::input_mats_t inputs;
    const cv::Mat out = engine.apply_textures(inputs, 1.0f, 0.0f, false, false, false, true, 1.0f, 0.0f, 0.0f);
    cv::Mat bgr;
    cv::cvtColor(out, bgr, cv::COLOR_RGB2BGR);
    cv::imwrite("makeup_grace_hopper.png", bgr);

    // Nothing changes outside the face rectangle (no lashes are drawn here).
    const auto& t = engine.target();
    const cv::Rect face(t.face_bounds[0], t.face_bounds[2], t.face_bounds[1] - t.face_bounds[0],
                        t.face_bounds[3] - t.face_bounds[2]);
    cv::Mat outside(out.size(), CV_8U, cv::Scalar(255));
    outside(face & cv::Rect(0, 0, out.cols, out.rows)).setTo(0);
    cv::Mat diff;
    cv::absdiff(out, before, diff);
    cv::cvtColor(diff, diff, cv::COLOR_RGB2GRAY);
    EXPECT_EQ(cv::countNonZero(diff & outside), 0);

    // The lips take a red hue (8-bit HSV: within 10 of 0 or 180) where their mask is firm.
    cv::Mat hsv;
    cv::cvtColor(out(t.lips_rect), hsv, cv::COLOR_RGB2HSV);
    int lips_px = 0, red = 0;
    for (int y = 0; y < hsv.rows; ++y)
        for (int x = 0; x < hsv.cols; ++x) {
            if (!(t.lips_mask.at<float>(y, x) > 0.9f)) continue;
            ++lips_px;
            const int h = hsv.at<cv::Vec3b>(y, x)[0];
            red += (h <= 10 || h >= 170) ? 1 : 0;
        }
    ASSERT_GT(lips_px, 50);
    EXPECT_GE(red, int(0.9 * lips_px)) << red << " of " << lips_px;

    // A cheek (between jaw point 3 and the nose's side 31) loses at least a fifth of its skin texture
    // at the scale the smoothing works on (a face-sized band-pass: the finest pixel grain, which a
    // Laplacian of the raw picture mostly measures, is kept by design; measured 32 % here).
    const cv::Point2f c = (test::mean_of(l, 3, 4) + test::mean_of(l, 31, 32)) * 0.5f;
    const int side = std::max(8, int(0.08f * float(face.width)));
    const cv::Rect cheek(int(c.x) - side / 2, int(c.y) - side / 2, side, side);
    ASSERT_GT(t.mask_smoothing_tone.at<float>(cvRound(c.y), cvRound(c.x)), 0.5f);
    const double v0 = laplacian_variance(before, cheek, 1.0), v1 = laplacian_variance(out, cheek, 1.0);
    std::printf("cheek texture (Laplacian variance after a 1-pixel blur) %.1f -> %.1f; %d of %d lip pixels red\n", v0,
                v1, red, lips_px);
    EXPECT_LE(v1, 0.8 * v0);
}

} // namespace
