// The face feature on photos as the photo path runs it (offline mode, the same picture several
// passes in a row, 33 ms apart on the real-face set-up's test clock): an upright portrait
// (grace_hopper.jpg, 512x600, as it is) reaches the detector upright and is found with its
// landmarks near the committed fixture's (its inner landmarks within 5 % of the eye distance), and
// a small turned face (messi5.jpg, a face of about 37 px) does not drift from pass to pass: its
// landmarks after 5 and after 10 passes are no further from the fixture's than after the best of
// the first five passes, and within 15 % of the eye distance.
// VNT_FACE_PHOTO_TRACE=1 prints each pass's error, lost score and the fitted mesh's residual.
// Skipped without the models or the stills; VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make a
// missing file fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "frx.reproject/include/FRXLMSolver.h"
#include "vnt/head_model/landmark_tables.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/recognizer/testing/real_faces.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/testing/camera_frame.hpp"
#include "vnt/types/full_image.hpp"

namespace {

using namespace vnt;

class face_photos : public ::testing::Test {
protected:
    void SetUp() override {
        VNT_REAL_FACES_OR_SKIP(faces);
        options.use_offline_mode = true;
    }
    void TearDown() override { faces.tear_down(); }

    // The landmarks' RMS distance from the fixture's, in eye distances (outer eye corners), after
    // each of `passes` passes over the picture; -1 for a pass without a face. `inner_median` is the
    // last pass's median over the inner landmarks.
    std::vector<float> errors_over_passes(const test::face_still& still, int passes) {
        features::frx_meta meta(options);
        std::vector<float> errors;
        const float iod = std::hypot(still.landmarks[2 * 45] - still.landmarks[2 * 36],
                                     still.landmarks[2 * 45 + 1] - still.landmarks[2 * 36 + 1]);
        const cv::Mat picture(still.height, still.width, CV_8UC3, const_cast<std::uint8_t*>(still.rgb.data()));
        for (int pass = 0; pass < passes; ++pass) {
            test::real_faces::clock_ms += 33;
            frame_data frame;
            frame.add_new_data<full_image_t>(test::camera_image(picture, test::layout::rgb));
            meta.process_impl(frame);
            frame_data newer;
            meta.postprocess_impl(frame, newer);
            const auto& faces = frame.get_data<frx_recognition_result>().faces;
            if (faces.empty() || faces[0].landmarks.size() != 136) {
                errors.push_back(-1.f);
                continue;
            }
            double sum = 0;
            for (std::size_t i = 0; i < 136; ++i)
                sum += std::pow(double(faces[0].landmarks[i] - still.landmarks[i]), 2);
            errors.push_back(float(std::sqrt(sum / 68.0)) / iod);
            // The median distance of the inner landmarks (brows, nose, eyes, mouth: 17-67): the jaw
            // line's points slide along it between landmarkers.
            std::vector<float> d;
            for (std::size_t k = 17; k < 68; ++k)
                d.push_back(std::hypot(faces[0].landmarks[2 * k] - still.landmarks[2 * k],
                                       faces[0].landmarks[2 * k + 1] - still.landmarks[2 * k + 1]));
            std::nth_element(d.begin(), d.begin() + long(d.size() / 2), d.end());
            inner_median = d[d.size() / 2] / iod;
            if (std::getenv("VNT_FACE_PHOTO_TRACE")) {
                const face_data& f = faces[0];
                double r = 0;
                for (int k = 0; k < 68; ++k) {
                    const int v = frx::landmark_vertices[std::size_t(k)];
                    const float p[4] = {f.vertices[std::size_t(3 * v)], f.vertices[std::size_t(3 * v + 1)],
                                        f.vertices[std::size_t(3 * v + 2)], 1.f};
                    float eye[4] = {0, 0, 0, 0}, clip[4] = {0, 0, 0, 0};
                    for (int a = 0; a < 4; ++a)
                        for (int b = 0; b < 4; ++b)
                            eye[a] += f.camera_position.model_view_m[std::size_t(4 * b + a)] * p[b];
                    for (int a = 0; a < 4; ++a)
                        for (int b = 0; b < 4; ++b)
                            clip[a] += f.camera_position.projection_m[std::size_t(4 * b + a)] * eye[b];
                    const float x = (clip[0] / clip[3] * 0.5f + 0.5f) * float(still.width);
                    const float y = (0.5f - clip[1] / clip[3] * 0.5f) * float(still.height);
                    r += std::pow(double(x - f.landmarks[std::size_t(2 * k)]), 2) +
                         std::pow(double(y - f.landmarks[std::size_t(2 * k + 1)]), 2);
                }
                std::printf("trace pass %d error %.3f score %.2f residual %.3f\n", pass, errors.back(),
                            meta.tracker()->slots()[0].face.lost_score, std::sqrt(r / 68.0) / iod);
            }
        }
        return errors;
    }

    test::real_faces faces;
    features::options_storage& options = faces.options;
    float inner_median = -1.f;
};

std::string listed(const std::vector<float>& errors) {
    std::string text;
    for (const float e : errors) text += (text.empty() ? "" : " ") + std::to_string(int(std::lround(100.f * e)));
    return text;
}

TEST_F(face_photos, an_upright_portrait_is_found_as_it_is) {
    VNT_FACE_STILL_OR_SKIP(still, "grace_hopper");
    const std::vector<float> errors = errors_over_passes(still, 5);
    std::printf("grace_hopper 512x600, landmark error per pass (%% of the eye distance): %s\n", listed(errors).c_str());
    std::printf("  inner landmarks' median error after the last pass: %.1f %%\n", 100.f * inner_median);
    ASSERT_GE(errors.front(), 0.f) << "no face on the first pass";
    // As on a square canvas (face_tracker_slow_test): the jaw line differs most between landmarkers.
    EXPECT_LE(errors.back(), 0.1f);
    EXPECT_LE(inner_median, 0.05f);
}

TEST_F(face_photos, a_small_turned_face_does_not_drift_over_passes) {
    VNT_FACE_STILL_OR_SKIP(still, "messi5");
    const std::vector<float> errors = errors_over_passes(still, 10);
    std::printf("messi5, landmark error per pass (%% of the eye distance): %s\n", listed(errors).c_str());
    const auto first = std::find_if(errors.begin(), errors.end(), [](float e) { return e >= 0.f; });
    ASSERT_NE(first, errors.end()) << "never found";
    // The first pass that found the face, and the best of the first five, are what more passes must
    // keep.
    float best = 1e9f;
    for (int pass = 0; pass < 5; ++pass)
        if (errors[std::size_t(pass)] >= 0.f) best = std::min(best, errors[std::size_t(pass)]);
    EXPECT_LE(errors[4], best + 0.01f) << "after 5 passes";
    EXPECT_LE(errors[9], best + 0.01f) << "after 10 passes";
    EXPECT_LT(errors[4], 0.15f);
}

} // namespace
