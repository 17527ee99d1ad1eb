// Beauty preprocessing on real faces: the still tracked by the face feature at 5 degrees (derived
// networks from $VNT_MODEL_DIR/flow/, the committed head model, the test clock and a fixed fit seed),
// masks drawn from the tracked landmarks, one frame through the feature. Skipped without the models
// or the stills; VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make a missing file fail.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "vnt/recognizer/testing/beauty_frames.hpp"
#include "vnt/recognizer/testing/real_faces.hpp"
#include "vnt/recognizer/internal/features/face/beauty_preproc.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/recognizer/internal/features/other/activators.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/types/not_owning_shared.hpp"

namespace {

using namespace vnt;

std::atomic<int64_t>& clock_ms = test::real_faces::clock_ms;

class real_beauty : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { VNT_REAL_FACES_OR_SKIP(faces); }
    void TearDown() override { faces.tear_down(); }

    test::real_faces faces;
    features::options_storage& options = faces.options;
};

float lab_lightness(const cv::Vec3b& rgb) {
    cv::Mat lab;
    cv::cvtColor(cv::Mat(1, 1, CV_8UC3, cv::Scalar(rgb[0], rgb[1], rgb[2])), lab, cv::COLOR_RGB2Lab);
    return float(lab.at<cv::Vec3b>(0, 0)[0]);
}

TEST_P(real_beauty, a_tracked_face_gets_its_beauty_data) {
    VNT_FACE_STILL_OR_SKIP(still, GetParam());
    features::frx_meta meta(options);
    features::eyes_correction_activator eyes;
    features::lips_correction_activator lips;
    features::beauty_preproc beauty;

    frame_data frame;
    std::shared_ptr<unsigned char> pixels(new unsigned char[still.rgb.size()], std::default_delete<unsigned char[]>());
    std::memcpy(pixels.get(), still.rgb.data(), still.rgb.size());
    frame.add_new_data<full_image_t>(full_image_t(bpc8_image_t(
        pixels, interfaces::pixel_format::rgb,
        image_format(uint32_t(still.width), uint32_t(still.height), camera_orientation::deg_0, false, 0, 5.0f))));
    clock_ms += 33;
    eyes.process_impl(frame);
    lips.process_impl(frame);
    meta.process_impl(frame);
    frame_data newer;
    meta.postprocess_impl(frame, newer);
    const auto* result = frame.try_get_data<frx_recognition_result>();
    ASSERT_NE(result, nullptr);
    const face_data& face = result->faces.front();
    ASSERT_EQ(face.landmarks.size(), 136u) << "no face tracked";
    test::add_masks(frame, face.landmarks, {});
    beauty.postprocess(not_owning_shared(&frame), std::make_shared<frame_data>());
    const auto* e = frame.try_get_data<neuro_beauty_data>();
    ASSERT_NE(e, nullptr);

    const auto& l = face.landmarks;
    const auto holds = [&](const pixel_rect& r, int first, int end) {
        int out = 0;
        for (int i = first; i < end; ++i) {
            const float x = l[std::size_t(2 * i)], y = l[std::size_t(2 * i + 1)];
            // Boxes are truncated to whole pixels.
            if (x < float(r.x) || x > float(r.x + r.width + 1) || y < float(r.y) || y > float(r.y + r.height + 1))
                ++out;
        }
        return out;
    };
    EXPECT_EQ(holds(e->face_rect, 0, 68), 0);
    EXPECT_EQ(holds(e->lips_rect, 48, 68), 0);

    // The smoothing mask: not on the lips and the eye openings, on the cheeks.
    const int w = still.width;
    const auto tone = [&](cv::Point2f p) {
        return e->mask_smoothing_tone[std::size_t(cvRound(p.y)) * std::size_t(w) + std::size_t(cvRound(p.x))];
    };
    const auto middle = [&](int a, int b) { return (test::mean_of(l, a, a + 1) + test::mean_of(l, b, b + 1)) * 0.5f; };
    EXPECT_EQ(tone(middle(51, 62)), 0.0f); // upper lip
    EXPECT_EQ(tone(middle(57, 66)), 0.0f); // lower lip
    EXPECT_LT(tone(test::mean_of(l, 36, 42)), 0.2f);
    EXPECT_LT(tone(test::mean_of(l, 42, 48)), 0.2f);
    std::vector<cv::Point2f> cheeks;
    for (const auto& [jaw, nose] : {std::pair{2, 31}, std::pair{3, 31}, std::pair{14, 35}, std::pair{13, 35}})
        for (const float t : {0.35f, 0.5f, 0.65f})
            cheeks.push_back(test::mean_of(l, jaw, jaw + 1) * (1 - t) + test::mean_of(l, nose, nose + 1) * t);
    for (const auto& p : cheeks) EXPECT_GT(tone(p), 0.5f) << p;

    // The skin map (in the downscaled frame) on the cheeks and the background corners.
    const auto& skin = e->skin_segmentation_mask;
    ASSERT_GT(skin.width, 0);
    const float s = float(still.width) / float(skin.width);
    const auto skin_at = [&](cv::Point2f p) {
        const int x = std::clamp(int(p.x / s), 0, skin.width - 1), y = std::clamp(int(p.y / s), 0, skin.height - 1);
        return skin.data[std::size_t(y) * std::size_t(skin.width) + std::size_t(x)];
    };
    int skin_cheeks = 0;
    for (const auto& p : cheeks) skin_cheeks += skin_at(p) > 0.5f;
    EXPECT_GE(skin_cheeks, int(0.8 * double(cheeks.size())));
    if (const char* dump = std::getenv("VNT_BEAUTY_DUMP")) {
        FILE* f = std::fopen((std::string(dump) + "/" + GetParam() + "_skin.pgm").c_str(), "wb");
        std::fprintf(f, "P5 %d %d 255\n", skin.width, skin.height);
        for (const float v : skin.data) std::fputc(int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)), f);
        std::fclose(f);
    }
    // Background: a grid over the picture away from the face (its box grown by half on each side).
    const cv::Rect box(e->face_rect.x, e->face_rect.y, e->face_rect.width, e->face_rect.height);
    const cv::Rect near_face(box.x - box.width / 2, box.y - box.height / 2, 2 * box.width, 2 * box.height);
    int background = 0, background_skin = 0;
    for (int gy = 0; gy < 10; ++gy)
        for (int gx = 0; gx < 10; ++gx) {
            const cv::Point2f p((float(gx) + 0.5f) * float(still.width) / 10,
                                (float(gy) + 0.5f) * float(still.height) / 10);
            if (near_face.contains(cv::Point(p))) continue;
            ++background;
            background_skin += skin_at(p) >= 0.2f;
        }
    std::printf("%s: skin map %dx%d, %d of %zu cheek samples above 0.5, %d of %d background samples at 0.2 or more\n",
                GetParam(), skin.width, skin.height, skin_cheeks, cheeks.size(), background_skin, background);
    ASSERT_GE(background, 30);
    // Measured: grace_hopper 2 of 36, astronaut 16 of 80 (the beige wall and the hair come close to
    // the skin's chroma under the widened spread).
    EXPECT_LE(background_skin, int(0.3 * double(background)));

    // The lash points, projected with the tracked face's camera, lie along the lids.
    float worst = 0;
    for (std::size_t i = 0; i < e->lash_points.size(); i += 4) {
        const cv::Vec4f c = (cv::Matx44f(face.camera_position.projection_m.data()).t() *
                             cv::Matx44f(face.camera_position.model_view_m.data()).t()) *
                            cv::Vec4f(e->lash_points[i], e->lash_points[i + 1], e->lash_points[i + 2], 1.0f);
        const cv::Point2f p(float(w / 2) * (c[0] / c[3] + 1), float(still.height / 2) * (1 - c[1] / c[3]));
        float nearest = 1e9f;
        for (int k = 36; k < 48; ++k) nearest = std::min(nearest, float(cv::norm(p - test::mean_of(l, k, k + 1))));
        worst = std::max(worst, nearest);
    }
    std::printf("  lash points at most %.1f px from a lid landmark\n", worst);
    EXPECT_LE(worst, 15.0f);

    // The mean lightness against the cheeks' own Lab L.
    float cheek_l = 0;
    for (const auto& p : cheeks) {
        const std::size_t i = (std::size_t(cvRound(p.y)) * std::size_t(w) + std::size_t(cvRound(p.x))) * 3;
        cheek_l += lab_lightness(cv::Vec3b(still.rgb[i], still.rgb[i + 1], still.rgb[i + 2]));
    }
    cheek_l /= float(cheeks.size());
    std::printf("  mean lightness %.1f, cheeks %.1f\n", e->mean_lightness, cheek_l);
    EXPECT_NEAR(e->mean_lightness, cheek_l, 10.0f);
}

INSTANTIATE_TEST_SUITE_P(stills, real_beauty, ::testing::Values("grace_hopper", "astronaut"));

} // namespace
