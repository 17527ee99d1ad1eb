// The pulse feature and its detector, on faces whose sampled colour the test sets, with the time
// given by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "vnt/recognizer/internal/features/face/pulse.hpp"
#include "vnt/recognizer/internal/nn/color.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/not_owning_shared.hpp"

namespace {

using namespace vnt;

// A 16 x 16 image of one colour and a face whose mesh projects onto its centre.
struct pulse_scene {
    // The feature reads this field through a lambda that captures `this`, so a scene must stay
    // where it was built: a copy would still read the first scene's time.
    int64_t now_us = 0;
    features::pulse feature{[this] { return now_us; }};

    // Runs one frame through the feature and returns the event's value, or nothing when the
    // feature published no event.
    std::optional<pulse_value> frame(cv::Vec3b colour, bool with_face = true) {
        frame_data fd;
        // The array deleter is required because the pointer type is a plain `unsigned char` while
        // the memory comes from `new[]`.
        std::shared_ptr<unsigned char> pixels(new unsigned char[16 * 16 * 3], std::default_delete<unsigned char[]>());
        for (int i = 0; i < 16 * 16; ++i)
            for (int c = 0; c < 3; ++c) pixels.get()[3 * i + c] = colour[c];
        fd.add_new_data<full_image_t>(bpc8_image_t(pixels, interfaces::pixel_format::rgb,
                                                   image_format(16, 16, camera_orientation::deg_0, false, 0, {})));
        if (with_face) {
            frx_recognition_result r;
            auto& f = r.faces.front();
            f.face_rect.valid = 1;
            // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so both matrices become
            // the identity and the zero vertices stay at the origin, the image centre.
            for (int i = 0; i < 4; ++i) {
                f.camera_position.model_view_m[std::size_t(5 * i)] = 1.f;
                f.camera_position.projection_m[std::size_t(5 * i)] = 1.f;
            }
            f.vertices.assign(3308 * 3, 0.f);
            fd.add_new_data<frx_recognition_result>(r);
        }
        // The frame lives on this function's stack, so it is passed through a pointer that does
        // not delete it. The event is copied out before the frame goes away.
        feature.postprocess(not_owning_shared(&fd), std::make_shared<frame_data>());
        const auto* e = fd.try_get_data<pulse_event>();
        if (!e) return std::nullopt;
        return e->value;
    }
};

// A skin tone whose hue follows a sine of `bpm` beats per minute at time t.
cv::Vec3b beating(double bpm, double t_ms) {
    // Time is in milliseconds, so 60000 turns beats per minute into beats per millisecond; 72 bpm
    // gives a period of about 833 ms.
    const double s = std::sin(t_ms * bpm * 2.0 * M_PI / 60000.0);
    // The first and third channels swing in opposite directions with the second fixed: from (195,
    // 120, 75) at the top of the sine to (145, 120, 125) at the bottom.
    return {static_cast<uint8_t>(170 + 25 * s), 120, static_cast<uint8_t>(100 - 25 * s)};
}

TEST(pulse, finds_a_steady_rate_after_the_warm_up) {
    for (const double bpm : {72.0, 58.0, 115.0}) {
        pulse_scene scene;
        std::optional<pulse_value> last;
        // 361 frames at 33.333 ms span 12 seconds, two more than the 10-second window needs.
        for (int i = 0; i <= 12 * 30; ++i) {
            // The clock starts at 1 second, so progress has to count from the first frame and not
            // from time zero.
            scene.now_us = 1'000'000 + int64_t(i) * 33'333;
            last = scene.frame(beating(bpm, i * 33.333));
            ASSERT_TRUE(last);
            if (i == 0) {
                EXPECT_EQ(last->detection_progress, 0);
                EXPECT_EQ(last->pulse, 0.f);
            }
            if (i == 150) {
                // 150 x 33.333 = 4999.95 ms, just under half the window, and progress is cut down
                // to a whole percent, not rounded.
                EXPECT_EQ(last->detection_progress, 49) << "4999.95 ms";
            }
            if (i < 300) {
                EXPECT_LE(last->detection_progress, 99);
            }
        }
        EXPECT_EQ(last->detection_progress, 100) << bpm;
        EXPECT_NEAR(last->pulse, bpm, 1.0) << bpm;
    }
}

TEST(pulse, constant_colour_never_gives_a_rate) {
    pulse_scene scene;
    std::optional<pulse_value> last;
    for (int i = 0; i <= 12 * 30; ++i) {
        scene.now_us = int64_t(i) * 33'333;
        last = scene.frame({180, 120, 100});
    }
    ASSERT_TRUE(last);
    // Twelve seconds have passed, but 100 is reached only together with a rate, so progress is
    // held at 99.
    EXPECT_EQ(last->detection_progress, 99);
    EXPECT_EQ(last->pulse, 0.f);
    ASSERT_TRUE(scene.feature.detector);
    EXPECT_TRUE(scene.feature.detector->window_full);
    // Inside the detector -1 means no estimate; the event reports it as a pulse of 0.
    EXPECT_EQ(scene.feature.detector->estimate, -1.0);
}

TEST(pulse, progress_by_time_and_a_lost_face_restarts) {
    pulse_scene scene;
    scene.now_us = 7'000'000;
    EXPECT_EQ(scene.frame({180, 120, 100})->detection_progress, 0);
    scene.now_us += 5'000'000;
    // 5 of the 10 seconds have passed, hence 50.
    EXPECT_EQ(scene.frame({180, 120, 100})->detection_progress, 50);
    scene.now_us += 1'000'000;
    // A frame without a face publishes no event and drops the detector with its samples.
    EXPECT_FALSE(scene.frame({180, 120, 100}, false));
    EXPECT_EQ(scene.feature.detector, nullptr);
    scene.now_us += 1'000'000;
    // Seven seconds after the first frame progress is 0 again, as the new detector counts from
    // this frame; 2.5 seconds later it reads 25.
    EXPECT_EQ(scene.frame({180, 120, 100})->detection_progress, 0);
    scene.now_us += 2'500'000;
    EXPECT_EQ(scene.frame({180, 120, 100})->detection_progress, 25);
}

// Sets the smoothed spectrum by hand, so `follow_peak` is tested apart from sampling and
// filtering.
TEST(pulse_detector, peak_following) {
    auto with_peaks = [](std::initializer_list<std::pair<int, double>> peaks) {
        features::pulse_detector d(10000, 50, 130, 0.0);
        // One bin per whole bpm from 50 to 130 makes 81, and bpm minus 50 is the index. The low
        // floor keeps a single peak of 1.0 dominant: the bins sum to 1.8 times the peak.
        d.smoothed.assign(81, 0.01);
        for (auto [bpm, v] : peaks) d.smoothed[std::size_t(bpm - 50)] = v;
        return d;
    };
    auto equal = with_peaks({{60, 1.0}, {90, 1.0}});
    // With no earlier estimate the peak is taken directly, without stepping.
    EXPECT_EQ(equal.follow_peak(100.0), 60) << "the lower of two equal peaks";

    auto far = with_peaks({{82, 1.0}});
    far.estimate = 72.0;
    far.last_time = 1000.0;
    EXPECT_EQ(far.follow_peak(2000.0), 77) << "5 per second towards a far peak";
    // Half a second adds 2.5, so the estimate is 79.5 and the returned value drops the fraction.
    EXPECT_EQ(far.follow_peak(2500.0), 79);
    // Two more seconds add 10, which carries 79.5 to 89.5, past the peak at 82.
    EXPECT_EQ(far.follow_peak(4500.0), 89) << "the step is not clamped at the peak";
    EXPECT_DOUBLE_EQ(far.last_time, 4500.0);

    auto lower = with_peaks({{60, 1.0}});
    lower.estimate = 72.0;
    // The step also works downwards: one second from time 0 takes 72 to 67.
    EXPECT_EQ(lower.follow_peak(1000.0), 67);

    auto near = with_peaks({{72, 1.0}});
    near.estimate = 72.2;
    // The distance 0.2 is below the limit of about 0.2236, so the estimate jumps to the peak
    // whatever time has passed.
    EXPECT_EQ(near.follow_peak(100.0), 72) << "within the square root of 0.05: taken at once";
    EXPECT_EQ(near.estimate, 72.0);
    near.estimate = 72.3;
    EXPECT_EQ(near.follow_peak(200.0), 71) << "0.3 away: stepped by 0.5 in 100 ms";
    EXPECT_NEAR(near.estimate, 72.3 - 0.5, 1e-12);

    auto flat = with_peaks({});
    // A flat spectrum has no peak to follow, but the time is still stored, so a later step does
    // not count this interval.
    EXPECT_EQ(flat.follow_peak(300.0), -1) << "81 equal bins: ratio 81";
    EXPECT_EQ(flat.last_time, 300.0);
    auto silent = with_peaks({});
    // An all-zero spectrum must also give -1, although its peak cannot serve as a divisor.
    silent.smoothed.assign(81, 0.0);
    EXPECT_EQ(silent.follow_peak(10.0), -1);
}

// The sampled bytes are those of the whole frame's conversion, on NV12, I420 and RGBA frames.
TEST(pulse, sampled_bytes_equal_the_frame_conversion) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(5);
    auto bytes = [&](std::size_t n) {
        std::shared_ptr<unsigned char> p(new unsigned char[n], std::default_delete<unsigned char[]>());
        for (std::size_t i = 0; i < n; ++i) p.get()[i] = static_cast<unsigned char>(random() & 0xff);
        return p;
    };
    // The odd size tests the rounding of the chroma planes: 97 x 63 needs 49 x 32 chroma samples,
    // rounded up.
    for (const auto& [w, h] : {std::pair{96, 64}, std::pair{97, 63}}) {
        const image_format format(uint32_t(w), uint32_t(h), camera_orientation::deg_0, false, 0, {});
        const std::size_t cw = std::size_t(w + 1) / 2, ch = std::size_t(h + 1) / 2;
        const full_image_t images[] = {
            yuv_image_t(bytes(std::size_t(w * h)), bytes(2 * cw * ch), format),
            yuv_image_t(bytes(std::size_t(w * h)), bytes(cw * ch), bytes(cw * ch), format,
                        {color_range::full, color_std::bt601, yuv_format::i420}),
            bpc8_image_t(bytes(std::size_t(w * h * 4)), interfaces::pixel_format::rgba, format),
        };
        // The sets cover points spread to opposite corners, a tight cluster inside the image, and
        // points at the right edge, where an odd width leaves the last column a chroma sample of
        // its own.
        const std::vector<std::vector<cv::Point>> point_sets = {
            {{0, 0}, {w - 1, h - 1}, {w / 2, h / 3}, {1, h - 2}},
            {{30, 20}, {31, 21}, {44, 29}, {37, 33}},
            {{w - 1, 5}, {w - 2, 6}, {w - 3, 7}},
        };
        for (const auto& image : images) {
            const cv::Mat whole = nn::full_image_to_mat(image);
            for (const auto& points : point_sets) {
                // The result is one row with a column per point, in the order the points were
                // given.
                const cv::Mat got = features::sample_image_rgb(image, points);
                for (std::size_t i = 0; i < points.size(); ++i)
                    EXPECT_EQ(got.at<cv::Vec3b>(0, int(i)), whole.at<cv::Vec3b>(points[i])) << w << " " << points[i];
            }
        }
    }
}

} // namespace
