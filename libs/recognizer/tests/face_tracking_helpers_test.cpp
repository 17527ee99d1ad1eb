// The face tracker's helpers: the oriented fit of a frame into a detector input, the exterior fill
// of letterbox bars, the landmarks prior filter (adaptive smoother and three-frame mean) and the
// optional-model path that steps a network aside with one warning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vnt/recognizer/internal/algorithms/face/landmarks_filter.hpp"
#include "vnt/recognizer/internal/nn/helpers.hpp"
#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/recognizer/testing/model_folder.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
using rotate_t = transformation::rotate_t;

// Where the top-centre of a rectangle lands relative to its centre after a turn: the direction
// "up" of the source in the target.
point2d up_direction(const transformation& t, const pixel_rect& r) {
    const float cx = float(r.x) + float(r.width) / 2.f, cy = float(r.y) + float(r.height) / 2.f;
    const point2d c = t * point2d{cx, cy};
    const point2d top = t * point2d{cx, float(r.y)};
    const float len = std::hypot(top.x - c.x, top.y - c.y);
    return {std::round((top.x - c.x) / len), std::round((top.y - c.y) / len)};
}

TEST(oriented_fit_transformation, turns_by_frame_shape_camera_and_face_orientation) {
    struct turn_case {
        uint32_t w, h;
        camera_orientation camera;
        int32_t face;
        rotate_t turn;
    };
    const turn_case cases[] = {
        {1280, 720, camera_orientation::deg_0, 0, rotate_t::deg_0},
        {1280, 720, camera_orientation::deg_0, 90, rotate_t::deg_180},
        {1280, 720, camera_orientation::deg_0, 450, rotate_t::deg_180},
        {1280, 720, camera_orientation::deg_180, 180, rotate_t::deg_0},
        // A narrow frame from an upright camera is an upright picture (a portrait photo).
        {720, 1280, camera_orientation::deg_0, 0, rotate_t::deg_0},
        {720, 1280, camera_orientation::deg_0, 90, rotate_t::deg_180},
        {512, 600, camera_orientation::deg_0, 0, rotate_t::deg_0},
        {1280, 720, camera_orientation::deg_90, 0, rotate_t::deg_270},
        {1280, 720, camera_orientation::deg_90, 180, rotate_t::deg_90},
        {720, 1280, camera_orientation::deg_270, 0, rotate_t::deg_0},
        {900, 900, camera_orientation::deg_0, 0, rotate_t::deg_0},    // square counts as wide
        {800, 900, camera_orientation::deg_0, 0, rotate_t::deg_0},    // exactly at the limit: wide
        {799, 900, camera_orientation::deg_0, 0, rotate_t::deg_0},    // narrow, upright
        {900, 900, camera_orientation::deg_90, 0, rotate_t::deg_270}, // wide, sideways
        {799, 900, camera_orientation::deg_90, 0, rotate_t::deg_0},   // narrow, sideways
    };
    const pixel_rect probe(0, 0, 64, 64);
    for (const auto& c : cases) {
        const image_format format(c.w, c.h, c.camera, false, c.face, std::nullopt);
        const pixel_rect source(0, 0, int32_t(c.w), int32_t(c.h));
        const auto [fitted, t] = nn::oriented_fit_transformation(format, source, pixel_rect(0, 0, 128, 128));
        const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + " camera " +
                                 std::to_string(int(c.camera)) + " face " + std::to_string(c.face);
        const point2d expected = up_direction(transformation(probe, probe, c.turn, false, false), probe);
        const point2d got = up_direction(t, source);
        EXPECT_EQ(got.x, expected.x) << name;
        EXPECT_EQ(got.y, expected.y) << name;
        // The image covers the fitted part of the input with its own aspect ratio, turned.
        const bool quarter = c.turn == rotate_t::deg_90 || c.turn == rotate_t::deg_270;
        const float image_aspect = quarter ? float(c.h) / float(c.w) : float(c.w) / float(c.h);
        EXPECT_NEAR(float(fitted.width) / float(fitted.height), image_aspect, 0.03f * image_aspect) << name;
        EXPECT_LE(fitted.width, 128) << name;
        EXPECT_LE(fitted.height, 128) << name;
        // Its corners land on the fitted rectangle's corners.
        float min_x = 1e9f, min_y = 1e9f, max_x = -1e9f, max_y = -1e9f;
        for (const point2d p : {point2d{0, 0}, point2d{float(c.w), float(c.h)}}) {
            const point2d q = t * p;
            min_x = std::min(min_x, q.x), max_x = std::max(max_x, q.x);
            min_y = std::min(min_y, q.y), max_y = std::max(max_y, q.y);
        }
        EXPECT_NEAR(min_x, float(fitted.x), 1.5f) << name;
        EXPECT_NEAR(max_y - min_y, float(fitted.height), 1.5f) << name;
    }
}

TEST(fill_mat_exterior, bars_are_black_or_neutral_chroma_around_an_untouched_inside) {
    struct fill_case {
        int channels;
        bool rgb;
        uint8_t outside;
    };
    for (const auto& c :
         {fill_case{3, true, 0}, fill_case{2, false, 128}, fill_case{2, true, 0}, fill_case{1, false, 0}}) {
        cv::Mat mat(6, 8, CV_8UC(c.channels), cv::Scalar::all(77));
        nn::fill_mat_exterior(mat, 2, 1, 4, 3, c.rgb);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
                for (int k = 0; k < c.channels; ++k)
                    ASSERT_EQ(mat.ptr<uint8_t>(y)[x * c.channels + k], inside ? 77 : c.outside)
                        << c.channels << " " << c.rgb << " at " << x << "," << y;
            }
    }
}

// A clock that advances by a fixed step at every reading.
struct stepping_clock {
    int64_t now = 0;
    int64_t step = 33'333;
    landmarks_filter::clock_us fn() {
        return [this] { return now += step; };
    }
};

TEST(landmarks_filter, initialises_warms_up_four_steps_then_smooths) {
    stepping_clock clock;
    landmarks_filter f(clock.fn());
    const std::vector<float> rest{0.f, 0.f, 200.f, 0.f};
    for (int call = 1; call <= 5; ++call) {
        std::vector<float> p = rest;
        p[1] = float(call); // moves, but the first five calls return their input
        f.filter(p);
        EXPECT_EQ(p[1], float(call)) << call;
    }
    std::vector<float> p = rest;
    p[1] = 100.f;
    f.filter(p);
    EXPECT_LT(p[1], 100.f) << "the sixth call smooths";
    EXPECT_GT(p[1], 5.f);

    // A set that does not move keeps its values.
    landmarks_filter still(clock.fn());
    for (int call = 0; call < 8; ++call) {
        std::vector<float> q = rest;
        still.filter(q);
        EXPECT_EQ(q, rest) << call;
    }
}

TEST(landmarks_filter, step_factor_follows_the_previous_speed) {
    // One coordinate of a 200-pixel-wide set at 33 333 us per step: the factor for a previous move
    // of 0, 0.1, 1 and 5 pixels.
    struct alpha_case {
        float previous_move;
        float alpha;
    };
    for (const auto& c :
         {alpha_case{0.f, 1.f / 3.f}, alpha_case{0.1f, 0.375f}, alpha_case{1.f, 0.913f}, alpha_case{5.f, 0.996f}}) {
        stepping_clock clock;
        landmarks_filter f(clock.fn());
        std::vector<float> p{0.f, 0.f, 200.f, 0.f};
        for (int call = 0; call < 6; ++call) {
            std::vector<float> q = p;
            f.filter(q);
        }
        // A move of 3 m at rest gives a smoothed move of m (factor 1/3), then the next step of 10
        // shows the new factor.
        std::vector<float> q = p;
        q[1] = 3.f * c.previous_move;
        f.filter(q);
        EXPECT_NEAR(q[1], c.previous_move, 1e-4f);
        const float before = q[1];
        q[1] = before + 10.f;
        f.filter(q);
        EXPECT_NEAR((q[1] - before) / 10.f, c.alpha, 2e-3f) << c.previous_move;
    }
}

TEST(landmarks_filter, no_nan_without_time_or_extent_and_length_changes_reinitialise) {
    struct edge_case {
        const char* name;
        int64_t step;
        std::vector<float> points;
    };
    for (const auto& c : {edge_case{"dt 0", 0, {0.f, 0.f, 200.f, 10.f}}, edge_case{"one point", 33'333, {5.f, 6.f}},
                          edge_case{"coincident", 33'333, {5.f, 6.f, 5.f, 6.f}}}) {
        stepping_clock clock;
        clock.step = c.step;
        landmarks_filter f(clock.fn());
        for (int call = 0; call < 9; ++call) {
            std::vector<float> q = c.points;
            for (float& v : q) v += float(call % 3);
            f.filter(q);
            for (const float v : q) ASSERT_TRUE(std::isfinite(v)) << c.name << " call " << call;
        }
    }

    stepping_clock clock;
    landmarks_filter f(clock.fn());
    for (int call = 0; call < 6; ++call) {
        std::vector<float> q{0.f, 0.f, 200.f, 0.f};
        f.filter(q);
    }
    for (const std::vector<float>& other :
         {std::vector<float>{1.f, 2.f, 3.f, 4.f, 5.f, 6.f}, std::vector<float>{7.f, 8.f, 9.f, 10.f, 11.f, 12.f}}) {
        std::vector<float> q = other;
        f.filter(q);
        EXPECT_EQ(q, other) << "a new length passes, and so does the call that re-initialises";
    }
    std::vector<float> q{7.f, 8.f, 9.f, 10.f, 11.f, 40.f};
    f.filter(q);
    EXPECT_LT(q[5], 40.f) << "smoothing resumes without a new warm-up";
}

TEST(landmarks_filter, prior_mean_after_three_calls_and_after_reset) {
    landmarks_filter f;
    for (int round = 0; round < 2; ++round) {
        for (int call = 1; call <= 3; ++call) {
            std::vector<float> lms{float(call), float(10 * call)}, lats{float(100 * call)};
            EXPECT_FALSE(f.filter_with_prior(lms, lats)) << round << " " << call;
            EXPECT_EQ(lms, (std::vector<float>{float(call), float(10 * call)}));
            EXPECT_EQ(lats, (std::vector<float>{float(100 * call)}));
        }
        std::vector<float> lms{4.f, 40.f}, lats{400.f};
        EXPECT_TRUE(f.filter_with_prior(lms, lats)) << round;
        EXPECT_FLOAT_EQ(lms[0], 3.f) << "mean of calls 2 to 4";
        EXPECT_FLOAT_EQ(lms[1], 30.f);
        EXPECT_FLOAT_EQ(lats[0], 300.f);
        f.reset();
    }
}

class optional_model_test : public ::testing::Test {
protected:
    void write(const std::string& resource, const std::vector<uint8_t>& bytes) { m_models.write(resource, bytes); }
    test::model_folder m_models;
};

TEST_F(optional_model_test, absent_refused_or_off_contract_models_step_aside_with_one_warning) {
    write("flow/opt_good.tflite", test::linear_model({1, 1, 1, 3}, std::vector<float>(3, 0.f)));
    write("flow/opt_wide.tflite", test::linear_model({1, 1, 1, 3}, std::vector<float>(12, 0.f)));
    write("flow/opt_broken.tflite", {'n', 'o', 'p', 'e'});
    const nn::tensor_contract three{{std::nullopt}, {3}};
    struct optional_case {
        std::string resource;
        bool opens;
        std::string warning;
    };
    for (const auto& c :
         {optional_case{"flow/opt_good.tflite", true, ""},
          optional_case{"flow/opt_absent.tflite", false, "Model not available: flow/opt_absent.tflite"},
          optional_case{"flow/opt_wide.tflite", false,
                        "Model not available: flow/opt_wide.tflite: output 0 holds 12 values, 3 expected"},
          optional_case{"flow/opt_broken.tflite", false, "TFLite model is null"}}) {
        test::log_recording log;
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto runner =
                nn::open_optional_runner(c.resource, "TFLOptional", nn::tflite_runner::mode::xnnpack, 1, three);
            EXPECT_EQ(runner != nullptr, c.opens) << c.resource;
        }
        int warnings = 0;
        for (const auto& e : log.entries("TFLOptional"))
            if (e.level == severity_level::warning) {
                ++warnings;
                const std::string text = test::log_recording::text(e);
                EXPECT_NE(text.find(c.warning), std::string::npos) << text;
                if (c.warning.rfind("Model not available", 0) == 0)
                    EXPECT_EQ(text, c.warning);
                else
                    EXPECT_EQ(text.rfind("Model not available: " + c.resource + ": ", 0), 0u) << text;
            }
        EXPECT_EQ(warnings, c.opens ? 0 : 1) << c.resource << ": one warning for two attempts";
    }
}

} // namespace
