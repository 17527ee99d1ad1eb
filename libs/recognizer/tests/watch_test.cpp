// The wrist watch: its geometry helpers on chosen points and angles, and the feature over
// generated stages that answer set key points and angles (the stage-2 mapping, the placement at
// the key-point centre, the size threshold, refused shapes, missing stages).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <vnt/tflite/testing/model_builder.hpp>

#include "vnt/recognizer/internal/features/hands/watch.hpp"
#include "vnt/recognizer/testing/model_folder.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/types/frame_events.hpp"

namespace {

using namespace vnt;
using namespace vnt::features;
using watch_feature = watch<nn::tflite_runner>;

// A model of input w x h x 3 whose output is `values` whatever it sees.
std::vector<uint8_t> constant_model(int w, int h, const std::vector<float>& values) {
    // The output cannot depend on the image: the fully connected layer multiplies the mean by n
    // zero weights and adds `values` as its bias, so 0 * mean + values[i] comes out for each i.
    tfl::test::model_builder b;
    const int in = b.input({1, h, w, 3});
    // Averaging over height, width and channels leaves one number, reshaped to {1, 1} so that it
    // fits the layer's n x 1 weights.
    const int mean = b.reshape(b.mean(in, {1, 2, 3}, false), {1, 1});
    const int n = int(values.size());
    b.output(b.fully_connected(mean, b.constant({n, 1}, std::vector<float>(std::size_t(n), 0.f)),
                               b.constant({n}, values), false));
    return b.finish();
}

std::shared_ptr<frame_data> frame_of(uint32_t w, uint32_t h) {
    // The trailing () zeroes the buffer, so the image is black and the same on every run. The
    // size_t cast keeps the product out of 32-bit arithmetic, and the array deleter matches new[].
    std::shared_ptr<unsigned char> data(new unsigned char[std::size_t(w) * h * 3](),
                                        std::default_delete<unsigned char[]>());
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(full_image_t(bpc8_image_t(
        data, interfaces::pixel_format::rgb, image_format(w, h, camera_orientation::deg_0, false, 0, std::nullopt))));
    return frame;
}

// Points are flat x, y lists. In the coincident case both midpoints are (1, 1), so there is no
// direction to measure and the fixed answer of 90 is expected; in the last case a = (0, 10) and b
// = (10, 0), and atan2(-10, 10) gives -45 degrees.
TEST(watch_geometry, angles_centre_size_and_rotation) {
    // Midpoints a = (0, 0) and b = (10, 0): along +x.
    EXPECT_NEAR(watch_geometry::stage1_angle({-1.f, 0.f, 1.f, 0.f, 9.f, 0.f, 11.f, 0.f}), 0.f, 1e-4f);
    // Coincident midpoints: 90 degrees.
    EXPECT_NEAR(watch_geometry::stage1_angle({0.f, 0.f, 2.f, 2.f, 2.f, 0.f, 0.f, 2.f}), 90.f, 1e-4f);
    // Up and to the right with a below the centre: negative.
    EXPECT_NEAR(watch_geometry::stage1_angle({0.f, 10.f, 0.f, 10.f, 10.f, 0.f, 10.f, 0.f}), -45.f, 1e-3f);

    // Four corners of a 100 x 150 rectangle plus a fifth point at their mean, so the centre is
    // (50, 75) whether or not that point is counted. The size is the longer extent, 150, not the
    // diagonal of about 180.
    const std::vector<float> quad{0.f, 0.f, 100.f, 0.f, 100.f, 150.f, 0.f, 150.f, 50.f, 75.f};
    EXPECT_NEAR(watch_geometry::centre(quad).x(), 50.f, 1e-4f);
    EXPECT_NEAR(watch_geometry::centre(quad).y(), 75.f, 1e-4f);
    EXPECT_NEAR(watch_geometry::size(quad), 150.f, 1e-4f);

    // m1 - m2 = (p0 + p3) / 2 - (p1 + p2) / 2 = (-100, 0): 90 degrees, positive; mirrored negative.
    EXPECT_NEAR(watch_geometry::in_plane_angle(quad), float(std::numbers::pi / 2), 1e-5f);
    // Left and right corners trade places: m1 = (100, 75) and m2 = (0, 75), so the difference is
    // (100, 0) and the sign flips.
    EXPECT_NEAR(watch_geometry::in_plane_angle({100.f, 0.f, 0.f, 0.f, 0.f, 150.f, 100.f, 150.f}),
                -float(std::numbers::pi / 2), 1e-5f);

    // Zero angles do not give the identity: a quarter turn about z remains, taking x to y and y to
    // -x.
    const Eigen::Matrix3f r = watch_geometry::rotation({0.f, 0.f, 0.f}, 0.f);
    Eigen::Matrix3f rz;
    rz << 0.f, -1.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f;
    EXPECT_TRUE(r.isApprox(rz, 1e-6f)) << r;
}

TEST(watch_geometry, the_scale_swaps_width_and_height_once) {
    const float size = 200.f;
    const float t = std::tan(0.47996554f);
    struct row {
        uint32_t w, h;
        camera_orientation o;
        bool landscape;
        float big, small; // W, H after the swap
    };
    // A quarter-turned camera or the landscape flag swaps the sides, but both together still swap
    // only once: the last row expects 720 / 1280, where a double swap would give 1280 / 720.
    const row rows[] = {
        {720, 1280, camera_orientation::deg_0, false, 720.f, 1280.f},
        {1280, 720, camera_orientation::deg_0, true, 720.f, 1280.f},
        {720, 1280, camera_orientation::deg_90, false, 1280.f, 720.f},
        {1280, 720, camera_orientation::deg_90, true, 720.f, 1280.f},
    };
    for (const auto& r : rows) {
        const float s = watch_geometry::scale(size, image_format(r.w, r.h, r.o, false, 0, std::nullopt), r.landscape);
        // For size 200 this is about 0.586 where W / H is 720 / 1280 and about 1.851 where it is
        // 1280 / 720, so a wrong swap misses the tolerance by far.
        EXPECT_NEAR(s, size * 1.1f * t * r.big / (110.f * r.small), 1e-3f) << r.w << " " << int(r.o);
    }
}

// Puts models with fixed answers for the three stages into a model folder. Tests call write()
// before they build the feature, and vary the stage answers through its arguments.
class watch_test : public ::testing::Test {
protected:
    // Stage 2 answers the corners of its input (-1..1): the key points are the crop's corners.
    void write(const std::vector<float>& stage2 = {-1.f, -1.f, 1.f, -1.f, 1.f, 1.f, -1.f, 1.f},
               const std::vector<float>& stage3 = {0.f, 1.f, 0.f, 1.f, 0.f, 1.f}, int stage2_side = 256) {
        // A wrist of about 300 x 200 in a 32 x 32 view of the whole frame.
        models.write("flow/watch/wrist_st1_mv2_a050_clean.h5.tflite",
                     constant_model(32, 32, {10.f, 12.f, 10.f, 18.f, 20.f, 18.f, 20.f, 12.f}));
        models.write("flow/watch/wrist_st2_256p_v2_norm.h5.tflite", constant_model(stage2_side, stage2_side, stage2));
        // The third stage's file is the one named st4. Its six values are read as three (sine,
        // cosine) pairs, one angle each.
        models.write("flow/watch/wrist_st4_a050.h5.tflite", constant_model(32, 32, stage3));
    }
    test::model_folder models;
};

TEST_F(watch_test, a_wrist_gets_a_watch_at_its_key_point_centre) {
    write();
    watch_feature feature;
    auto frame = frame_of(720, 1280);
    feature.process_impl(*frame);
    const auto* result = frame->try_get_data<watch_result>();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->keypoints.size(), 8u);
    const auto& k = result->keypoints;
    // The crop's corners: a square (256 x 256 input), its sides equal.
    const float side01 = std::hypot(k[2] - k[0], k[3] - k[1]), side12 = std::hypot(k[4] - k[2], k[5] - k[3]);
    // Lengths are compared rather than coordinates, so the check holds even if the crop is rotated
    // in the frame.
    EXPECT_NEAR(side01, side12, 0.01f * side01);
    const float cx = (k[0] + k[2] + k[4] + k[6]) / 4.f, cy = (k[1] + k[3] + k[5] + k[7]) / 4.f;
    // Elements 12 to 14 hold the translation of a column-major 4 x 4 matrix: x and y follow the
    // mean of the four key points, while the depth stays at -1000.
    EXPECT_FLOAT_EQ(result->model_view[12], cx);
    EXPECT_FLOAT_EQ(result->model_view[13], cy);
    EXPECT_FLOAT_EQ(result->model_view[14], -1000.f);
    EXPECT_FLOAT_EQ(result->model_view[15], 1.f);
    // Indices 0, 5, 10 and 15 are the diagonal, so this expects the identity.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(result->extra_transform[std::size_t(i)], i % 5 == 0 ? 1.f : 0.f);
    // (sine 0, cosine 1) pairs: angles 0.
    ASSERT_EQ(result->angles.size(), 3u);
    for (const float a : result->angles) EXPECT_NEAR(a, 0.f, 1e-6f);
    EXPECT_EQ(result->rect, pixel_rect(0, 0, 720, 1280));
}

// Stages 1 and 3 answer as in the test above, so only the small key-point spread can be what
// withholds the result.
TEST_F(watch_test, a_small_wrist_gets_no_watch) {
    // Stage 2 answers a point cloud of a twentieth of its input: about 13 of 256 crop pixels.
    write({-0.05f, -0.05f, 0.05f, -0.05f, 0.05f, 0.05f, -0.05f, 0.05f});
    watch_feature feature;
    auto frame = frame_of(720, 1280);
    feature.process_impl(*frame);
    EXPECT_EQ(frame->try_get_data<watch_result>(), nullptr);
}

TEST(watch, missing_or_mismatched_stages_are_refused_with_one_warning_each) {
    const std::vector<float> corners{-1.f, -1.f, 1.f, -1.f, 1.f, 1.f, -1.f, 1.f};
    const std::vector<float> angles{0.f, 1.f, 0.f, 1.f, 0.f, 1.f};
    const std::vector<float> stage1{10.f, 12.f, 10.f, 18.f, 20.f, 18.f, 20.f, 12.f};
    struct row {
        std::vector<float> stage2, stage3;
        int side;
        bool write;
        std::string message;
    };
    // Two values too many: 8 + 2 = 10, which must be refused rather than cut down to the first
    // eight.
    std::vector<float> ten = corners;
    ten.insert(ten.end(), {0.f, 0.f});
    // Each row breaks one thing: the stage 2 output length, the stage 2 input size, the stage 3
    // output length, or, in the last, every file is absent.
    const row rows[] = {
        {ten, angles, 256, true,
         "Model not available: flow/watch/wrist_st2_256p_v2_norm.h5.tflite: output 0 holds 10 values, 8 expected as "
         "from stage 1"},
        {corners, angles, 224, true,
         "Model not available: flow/watch/wrist_st2_256p_v2_norm.h5.tflite: input 0 is 224x224x3, 256x256x3 expected"},
        {corners,
         {0.f, 1.f, 0.f, 1.f},
         256,
         true,
         "Model not available: flow/watch/wrist_st4_a050.h5.tflite: output 0 holds 4 values, 6 or more expected"},
        {corners, angles, 256, false, "Model not available: flow/watch/wrist_st1_mv2_a050_clean.h5.tflite"},
    };
    for (const auto& r : rows) {
        test::model_folder models;
        if (r.write) {
            models.write("flow/watch/wrist_st1_mv2_a050_clean.h5.tflite", constant_model(32, 32, stage1));
            models.write("flow/watch/wrist_st2_256p_v2_norm.h5.tflite", constant_model(r.side, r.side, r.stage2));
            models.write("flow/watch/wrist_st4_a050.h5.tflite", constant_model(32, 32, r.stage3));
        }
        // Made anew for each row and before any feature runs, so the counts below cover this row
        // alone.
        test::log_recording log;
        // A new feature each round: the single warning has to hold across instances, not just
        // within one that remembers its own failure.
        for (int i = 0; i < 3; ++i) {
            watch_feature feature;
            auto frame = frame_of(720, 1280);
            EXPECT_NO_THROW(feature.process_impl(*frame));
            EXPECT_EQ(frame->try_get_data<watch_result>(), nullptr);
        }
        EXPECT_EQ(log.count("TFLiteWatchStage", r.message, severity_level::warning), 1) << r.message;
        if (!r.write) {
            // With no files at all, each of the three stages warns once; repeating it for every
            // feature would give nine entries.
            EXPECT_EQ(log.entries("TFLiteWatchStage").size(), 3u);
        }
    }
}

} // namespace
