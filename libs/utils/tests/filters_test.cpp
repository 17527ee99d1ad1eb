#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "vnt/utils/internal/filters/averager.hpp"
#include "vnt/utils/internal/filters/one_euro.hpp"
#include "vnt/utils/internal/filters/orientation_filter.hpp"
#include "vnt/utils/internal/filters/track_points.hpp"

namespace {

using vnt::lk::track_type;

// A smooth random texture and the same texture moved by (dx, dy).
struct frames {
    frames(int size, float dx, float dy) {
        cv::Mat noise(size, size, CV_8UC1);
        cv::RNG rng(7);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(noise, prev, cv::Size(0, 0), 3.0);
        cv::normalize(prev, prev, 0, 255, cv::NORM_MINMAX);
        cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
        cv::warpAffine(prev, next, shift, prev.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    }
    cv::Mat prev, next;
};

TEST(track_points, empty_vectors_stay_empty) {
    frames f(64, 1, 0);
    std::vector<float> measured, points;
    EXPECT_NO_THROW(vnt::lk::TrackPoints(f.prev, f.next, measured, points, track_type::type_0));
    EXPECT_TRUE(points.empty());
}

TEST(track_points, a_point_whose_flow_is_not_found_takes_the_measurement) {
    frames f(128, 2, 0);
    const std::vector<float> measured{40.25f, 60.5f, 70.f, 70.f};
    std::vector<float> points{-500.f, -500.f, 68.f, 70.f};
    vnt::lk::TrackPoints(f.prev, f.next, measured, points, track_type::type_1);
    EXPECT_EQ(points[0], 40.25f);
    EXPECT_EQ(points[1], 60.5f);
}

TEST(track_points, a_point_that_did_not_move_keeps_the_tracked_position) {
    frames f(200, 3, 2);
    // The measurements repeat the old positions, so every point gets B = 0 and follows the flow.
    const std::vector<float> measured{60.f, 60.f, 140.f, 80.f, 100.f, 140.f};
    std::vector<float> points = measured;
    vnt::lk::TrackPoints(f.prev, f.next, measured, points, track_type::type_2);
    for (std::size_t i = 0; i < points.size(); i += 2) {
        EXPECT_NEAR(points[i], measured[i] + 3.f, 0.3f);
        EXPECT_NEAR(points[i + 1], measured[i + 1] + 2.f, 0.3f);
    }
}

TEST(track_points, a_point_far_from_its_measurement_takes_the_measurement) {
    frames f(200, 1, 0);
    const std::vector<float> measured{40.f, 40.f, 160.f, 160.f};
    std::vector<float> points{40.f, 40.f, 100.f, 100.f}; // 85 px from its measurement, span 120
    vnt::lk::TrackPoints(f.prev, f.next, measured, points, track_type::type_0);
    EXPECT_NEAR(points[2], 160.f, 1e-3f);
    EXPECT_NEAR(points[3], 160.f, 1e-3f);
}

TEST(track_points, coinciding_measurements_give_no_nan) {
    frames f(128, 2, 0);
    const std::vector<float> measured{64.f, 64.f, 64.f, 64.f};
    std::vector<float> points{64.f, 64.f, 60.f, 64.f};
    vnt::lk::TrackPoints(f.prev, f.next, measured, points, track_type::type_0);
    for (float v : points) EXPECT_FALSE(std::isnan(v));
    EXPECT_NEAR(points[0], 66.f, 0.3f) << "unmoved: the tracked position";
    EXPECT_EQ(points[2], 64.f) << "moved: the measurement";
    EXPECT_EQ(points[3], 64.f);
}

// The window grows with the spread of the measurements: half the extent over the divisor, at least 7.
TEST(track_points, window_and_blend_follow_the_spread_of_the_measurements) {
    frames f(400, 4, -3);
    struct sample {
        float span;
        int window;
    };
    for (const sample& s : {sample{100.f, 7}, sample{300.f, 21}}) {
        const std::vector<float> measured{50.f, 50.f, 50.f + s.span, 50.f + s.span, 120.f, 90.f};
        const std::vector<float> start{47.f, 52.f, 50.f + s.span - 6.f, 48.f + s.span, 117.f, 95.f};
        std::vector<float> points = start;
        vnt::lk::TrackPoints(f.prev, f.next, measured, points, track_type::type_0);

        std::vector<cv::Point2f> from{{start[0], start[1]}, {start[2], start[3]}, {start[4], start[5]}}, to;
        std::vector<unsigned char> status;
        std::vector<float> err;
        cv::calcOpticalFlowPyrLK(f.prev, f.next, from, to, status, err, cv::Size(s.window, s.window), 0,
                                 cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 3, 0.5), 0, 0.001);
        const float sigma = s.span / 2.f * 0.4f;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(status[i]);
            const float dx = start[2 * i] - measured[2 * i], dy = start[2 * i + 1] - measured[2 * i + 1];
            const float b = 1.f - std::exp(-(dx * dx + dy * dy) / sigma);
            EXPECT_FLOAT_EQ(points[2 * i], b * measured[2 * i] + (1 - b) * to[i].x) << s.span << " point " << i;
            EXPECT_FLOAT_EQ(points[2 * i + 1], b * measured[2 * i + 1] + (1 - b) * to[i].y) << s.span;
        }
    }
}

float angle_between(const Eigen::Quaternionf& a, const Eigen::Quaternionf& b) { return a.angularDistance(b); }

TEST(orientation_filter, steps_grow_with_the_angle_of_the_change) {
    const float deg = float(M_PI) / 180.f;
    struct sample {
        float degrees;
        float fraction; // of the way toward the input
    };
    // width 0.4 and center 0.6: from 40 % for a tiny change to 60 % at 90 degrees.
    for (const sample& s : {sample{90.f, 0.6f}, sample{1.f, 0.4f + 0.4f / 180.f}, sample{45.f, 0.5f}}) {
        vnt::filters::orientation_filter filter(0.4f, 0.6f);
        const Eigen::Quaternionf target(Eigen::AngleAxisf(s.degrees * deg, Eigen::Vector3f::UnitZ()));
        filter.run(target);
        EXPECT_NEAR(angle_between(Eigen::Quaternionf::Identity(), filter.get_orientation()),
                    s.fraction * s.degrees * deg, 1e-4f)
            << s.degrees;
    }
}

TEST(orientation_filter, an_unchanged_input_keeps_the_orientation_and_reset_returns_to_identity) {
    vnt::filters::orientation_filter filter(0.4f, 0.6f);
    const Eigen::Quaternionf turned(Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()));
    for (int i = 0; i < 40; ++i) filter.run(turned);
    const Eigen::Quaternionf settled = filter.get_orientation();
    EXPECT_LT(angle_between(settled, turned), 1e-3f);
    filter.run(settled);
    EXPECT_LT(angle_between(filter.get_orientation(), settled), 1e-6f);
    filter.reset();
    EXPECT_EQ(filter.get_orientation().coeffs(), Eigen::Quaternionf::Identity().coeffs());
}

TEST(orientation_filter, bounds_are_clamped_to_zero_and_one) {
    // Lower bound 0: the input is damped to nothing for a tiny change; upper bound 1: a half turn is
    // followed completely.
    vnt::filters::orientation_filter filter(3.f, 0.5f);
    const Eigen::Matrix3f rotation = Eigen::AngleAxisf(0.5f, Eigen::Vector3f::UnitY()).toRotationMatrix();
    const Eigen::Matrix3f result = filter.run(rotation);
    // t = 0.5 / pi: the result turns by 0.5 * 0.5 / pi about the same axis.
    const Eigen::AngleAxisf turned(result);
    EXPECT_NEAR(turned.angle(), 0.5f * 0.5f / float(M_PI), 1e-4f);
    EXPECT_TRUE(turned.axis().isApprox(Eigen::Vector3f::UnitY(), 1e-3f));
}

TEST(averager, moves_a_tenth_of_the_way_per_sample) {
    vnt::averager avg(0.f);
    for (int i = 0; i < 10; ++i) avg.push(1.f);
    EXPECT_NEAR(avg.calc_average(), 1.f - std::pow(0.9f, 10.f), 1e-6f);
    vnt::averager start(1.f / 30.f);
    EXPECT_FLOAT_EQ(start.calc_average(), 1.f / 30.f);
}

// With the tracker's parameters (0.4, 5): the first call primes, a step of 1 from rest moves
// 0.4 / 1.4 of the way, the next call uses the factor the previous step gave, reset and a changed
// value count start afresh.
TEST(one_euro_filter, first_call_passes_then_steps_follow_the_speed) {
    vnt::utils::one_euro_filter f(0.4f, 5.f);
    std::vector<float> v{2.f, -1.f};
    f.filter(v);
    EXPECT_EQ(v, (std::vector<float>{2.f, -1.f}));
    f.filter(v);
    EXPECT_EQ(v, (std::vector<float>{2.f, -1.f})) << "same input, no change";

    std::vector<float> step{3.f, -1.f};
    f.filter(step);
    const float first = 0.4f / 1.4f;
    EXPECT_NEAR(step[0], 2.f + first, 1e-6f);
    EXPECT_FLOAT_EQ(step[1], -1.f);

    std::vector<float> again{3.f, -1.f};
    f.filter(again);
    const float c = 0.4f + 5.f * first * first;
    const float second = c / (1.f + c);
    EXPECT_GT(second, first);
    EXPECT_NEAR(again[0], 2.f + first + (1.f - first) * second, 1e-6f);

    struct restart_case {
        const char* name;
        bool reset;
        std::vector<float> input;
    };
    for (const auto& r : {restart_case{"reset", true, {7.f, 8.f}}, restart_case{"longer", false, {7.f, 8.f, 9.f}},
                          restart_case{"shorter", false, {7.f}}}) {
        vnt::utils::one_euro_filter g(0.4f, 5.f);
        std::vector<float> start{0.f, 0.f};
        g.filter(start);
        if (r.reset) g.reset();
        std::vector<float> v2 = r.input;
        g.filter(v2);
        EXPECT_EQ(v2, r.input) << r.name;
        std::vector<float> v3 = r.input;
        v3[0] += 1.f;
        g.filter(v3);
        EXPECT_NEAR(v3[0], r.input[0] + first, 1e-6f) << r.name << ": primed from the new input";
    }
}

// The scalar One Euro filter: the smoothing factor at 1 Hz and cutoff 1, the single-precision
// rounding rule of the float filter, frequencies from time stamps, and reset.
TEST(scalar_one_euro_filter, alpha_and_the_float_rounding_rule) {
    const vnt::filters::one_euro_filter<double> d(1.0, 1.0, 0.0, 1.0);
    const vnt::filters::one_euro_filter<float> f(1.0, 1.f, 0.f, 1.f);
    EXPECT_NEAR(d.alpha(1.0), 0.8627, 1e-4);
    EXPECT_NEAR(f.alpha(1.f), 0.8627f, 1e-4f);

    // The float filter divides the float-rounded te and tau; plain double arithmetic rounded once
    // at the end differs for some cutoffs. Find one and check the filter follows the float rule.
    bool differs = false;
    for (const double frequency : {30.0, 29.97, 60.0, 7.0}) {
        const vnt::filters::one_euro_filter<float> g(frequency, 1.f, 0.f, 1.f);
        for (float cutoff = 0.05f; cutoff < 5.f; cutoff += 0.05f) {
            const double te = 1.0 / frequency, tau = 1.0 / (6.283185307179586 * double(cutoff));
            const float rule = float(1.0 / (1.0 + double(float(tau) / float(te))));
            const float plain = float(1.0 / (1.0 + tau / te));
            EXPECT_EQ(g.alpha(cutoff), rule) << frequency << " Hz, cutoff " << cutoff;
            differs = differs || rule != plain;
        }
    }
    EXPECT_TRUE(differs) << "no case shows the float rounding; the check above proves nothing";
}

TEST(scalar_one_euro_filter, time_stamps_set_the_frequency_and_reset_keeps_the_state) {
    // First call: the input passes, the speed filter holds 0.
    vnt::filters::one_euro_filter<double> f(1.0, 1.0, 0.1, 1.0);
    EXPECT_EQ(f.filter(5.0, -1.0), 5.0);
    EXPECT_EQ(f.speed_filter().filtered, 0.0);
    // Without time stamps the constructor's frequency stays; the step follows alpha(cutoff).
    const double out = f.filter(6.0, -1.0);
    EXPECT_EQ(f.frequency(), 1.0);
    const double speed = f.alpha(1.0) * 1.0; // the speed filter's second input, 1 unit per second
    const double a = f.alpha(1.0 + 0.1 * speed);
    EXPECT_NEAR(out, a * 6.0 + (1.0 - a) * 5.0, 1e-12);

    struct stamp_case {
        const char* name;
        std::vector<double> stamps;
        double frequency;
    };
    const stamp_case cases[] = {
        {"running stamps at 30 Hz", {0.0, 1.0 / 30.0, 2.0 / 30.0}, 30.0},
        {"a repeated stamp keeps the last frequency", {0.0, 0.5, 0.5}, 2.0},
        {"-1 keeps the frequency", {0.0, -1.0, -1.0}, 1.0},
        {"a stamp after -1 only records itself", {0.0, -1.0, 0.25}, 1.0},
    };
    for (const auto& c : cases) {
        vnt::filters::one_euro_filter<double> g(1.0, 1.0, 0.0, 1.0);
        for (const double t : c.stamps) g.filter(1.0, t);
        EXPECT_NEAR(g.frequency(), c.frequency, 1e-9) << c.name;
    }

    // reset: the next stamp is only recorded, the low-pass states continue from their values.
    vnt::filters::one_euro_filter<float> h(1.0, 1.f, 0.f, 1.f);
    h.filter(0.f, 0.f);
    h.filter(1.f, 0.1f);
    EXPECT_NEAR(h.frequency(), 10.0, 1e-4);
    const auto before = h.value_filter();
    h.reset();
    h.set_frequency(3.0);
    const float after_reset = h.filter(1.f, 5.f);
    EXPECT_EQ(h.frequency(), 3.0) << "the first stamp after reset is only recorded";
    EXPECT_NE(after_reset, 1.f) << "the value filter was not restarted";
    const float alpha = h.alpha(1.f);
    EXPECT_NEAR(after_reset, alpha * 1.f + (1.f - alpha) * before.filtered, 1e-6f);
    h.filter(1.f, 5.5f);
    EXPECT_NEAR(h.frequency(), 2.0, 1e-5) << "1 / 0.5 s";
}

} // namespace
