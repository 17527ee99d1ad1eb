// Far faces through the face feature with the derived networks ($VNT_MODEL_DIR/flow/,
// scripts/fetch-models): a face still shrunk to a small share of a camera frame's width and pasted
// on coffee.png (the astronaut at 10 % and 14.5 % of a 1920x1080 frame, as in the app; grace_hopper
// at 5 % of a 1280x720 frame) is found by the online detector's far turns within two rounds of its
// tiles, and from then on stays tracked on every frame for three seconds, its eyes where the
// still's are, with one slot (the detector then only checks the face, every few hundred
// milliseconds) and with two (it looks for more faces every 100 ms). Skipped without the models or
// the stills; VNT_REQUIRE_MODELS=1 and VNT_REQUIRE_TEST_DATA=1 make a missing file fail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>

#include "far_face_picture.hpp"
#include "vnt/recognizer/internal/features/frx/frx_meta.hpp"
#include "vnt/recognizer/internal/features/other/activators.hpp"
#include "vnt/recognizer/testing/real_faces.hpp"
#include "vnt/test/model_dir.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/types/testing/camera_frame.hpp"

namespace {

using namespace vnt;

struct far_case {
    const char* still;
    int width, height;
    float share, x, y; // the face box's width over the frame's, its centre as shares of the frame
    int max_faces;
};

std::ostream& operator<<(std::ostream& os, const far_case& c) {
    return os << c.still << " at " << c.share * 100.f << " % of " << c.width << "x" << c.height << ", " << c.max_faces
              << " slots";
}

class far_faces_tracked : public ::testing::TestWithParam<far_case> {
protected:
    void SetUp() override {
        if (test::models_with({"flow/face_detector_far.tflite"}).empty())
            GTEST_SKIP() << "flow/face_detector_far.tflite not available";
        VNT_REAL_FACES_OR_SKIP(faces);
    }
    void TearDown() override { faces.tear_down(); }

    test::real_faces faces;
};

TEST_P(far_faces_tracked, are_found_within_two_rounds_of_the_tiles_and_kept) {
    const far_case c = GetParam();
    VNT_FACE_STILL_OR_SKIP(still, c.still);
    VNT_FACELESS_STILL_OR_SKIP(background, "coffee");
    const test::far_face_picture picture =
        test::paste_far_face(still, background, c.width, c.height, c.share, c.x, c.y);
    const auto source = test::camera_frame(picture.rgb, test::layout::nv12);
    // The still's eyes' centre and eye distance in the frame's pixels.
    const auto at = [&](int k, int axis) {
        const double offset = axis == 0 ? picture.left : picture.top;
        return float(offset + picture.scale * double(still.landmarks[std::size_t(2 * k + axis)]));
    };
    const float eyes_x = (at(36, 0) + at(45, 0)) / 2.f, eyes_y = (at(36, 1) + at(45, 1)) / 2.f;
    const float eye_distance = std::hypot(at(45, 0) - at(36, 0), at(45, 1) - at(36, 1));

    faces.options.max_faces = c.max_faces;
    features::frx_meta meta(faces.options);
    features::eyes_correction_activator eyes;
    features::lips_correction_activator lips;
    // A round: the near pass and the far pass over each of the 16 tiles of a landscape frame.
    constexpr int found_by = 2 * 32, frames = found_by + 90;
    int first = -1;
    for (int t = 0; t < frames; ++t) {
        test::real_faces::clock_ms += 33;
        frame_data frame;
        frame.add_new_data<full_image_t>(source->get_data<full_image_t>());
        eyes.process_impl(frame);
        lips.process_impl(frame);
        meta.process_impl(frame);
        frame_data newer;
        meta.postprocess_impl(frame, newer);
        const auto* result = frame.try_get_data<frx_recognition_result>();
        ASSERT_NE(result, nullptr);
        const face_data* face = nullptr;
        for (const face_data& f : result->faces)
            if (f.landmarks.size() == 136u && !face) face = &f;
        if (!face) {
            ASSERT_LT(first, 0) << c << ": the face was lost at frame " << t << ", found at frame " << first;
            continue;
        }
        // The result's landmarks are the upright frame's pixels.
        const point2d left{face->landmarks[2 * 36], face->landmarks[2 * 36 + 1]};
        const point2d right{face->landmarks[2 * 45], face->landmarks[2 * 45 + 1]};
        const float x = (left.x + right.x) / 2.f, y = (left.y + right.y) / 2.f;
        const float tracked_distance = std::hypot(right.x - left.x, right.y - left.y);
        if (first < 0) {
            first = t;
            std::printf("%s: found at frame %d\n", testing::PrintToString(c).c_str(), t);
        }
        ASSERT_LE(std::hypot(x - eyes_x, y - eyes_y), 0.3f * eye_distance) << c << ": frame " << t;
        ASSERT_NEAR(tracked_distance / eye_distance, 1.f, 0.25f) << c << ": frame " << t;
    }
    ASSERT_GE(first, 0) << c << ": never found";
    EXPECT_LT(first, found_by) << c;
}

INSTANTIATE_TEST_SUITE_P(camera, far_faces_tracked,
                         ::testing::Values(far_case{"astronaut", 1920, 1080, 0.10f, 0.3f, 0.4f, 1},
                                           far_case{"astronaut", 1920, 1080, 0.10f, 0.3f, 0.4f, 2},
                                           far_case{"astronaut", 1920, 1080, 0.145f, 0.6f, 0.5f, 1},
                                           far_case{"grace_hopper", 1280, 720, 0.05f, 0.7f, 0.35f, 1},
                                           far_case{"grace_hopper", 1280, 720, 0.05f, 0.7f, 0.35f, 2}));

} // namespace
