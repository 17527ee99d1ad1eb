// The ring's point filters: the Kalman filter's first step and its adapting process noise, and the
// three-frame average.
#include <gtest/gtest.h>

#include <vector>

#include "vnt/recognizer/internal/features/hands/ring_filters.hpp"

namespace {

using namespace vnt::features;

TEST(ring_filters, the_first_update_moves_most_of_the_way_to_the_measurement) {
    for (const float q0 : {0.001f, 1.f, 0.0001f}) {
        kalman_filter k(3, 16.f, q0, 0.0001f);
        k.predict();
        k.update(Eigen::Vector3f(1.f, 1.f, 1.f));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(k.state()[i], (16.f + q0) / (17.f + q0), 1e-6f) << q0;
    }
    kalman_filter k(3, 16.f, 0.001f, 0.0001f);
    k.predict();
    k.update(Eigen::Vector3f(1.f, 1.f, 1.f));
    EXPECT_NEAR(k.state()[0], 0.94118f, 1e-5f);
}

TEST(ring_filters, surprising_measurements_raise_the_process_noise_and_calm_ones_bring_it_back) {
    const float q0 = 0.001f;
    kalman_filter k(3, 16.f, q0, 0.01f);
    const auto step = [&](float v) {
        k.predict();
        k.update(Eigen::Vector3f(v, v, v));
    };
    float v = 0.f;
    for (int i = 0; i < 5; ++i) step(v += 100.f);
    EXPECT_NEAR(k.process_noise()(0, 0), 3125.f * q0, 1e-3f);
    EXPECT_FLOAT_EQ(k.process_noise()(0, 1), 0.f);
    // Calm: measure the state itself (no innovation).
    for (int i = 0; i < 5; ++i) {
        k.predict();
        k.update(k.state());
    }
    EXPECT_NEAR(k.process_noise()(0, 0), q0, 1e-7f);
    for (int i = 0; i < 3; ++i) {
        k.predict();
        k.update(k.state());
    }
    EXPECT_NEAR(k.process_noise()(0, 0), q0, 1e-7f);
}

TEST(ring_filters, the_average_passes_the_first_call_and_then_takes_three_frames) {
    three_frame_average a;
    const std::vector<float> c1{1.f, 2.f, 3.f}, c2{4.f, 5.f, 6.f}, d2{7.f, 9.f, 11.f};
    EXPECT_EQ(a.apply(c1, c2), c1);
    // Lists of other lengths come back unchanged and leave the history alone.
    EXPECT_EQ(a.apply({1.f, 2.f}, c1), (std::vector<float>{1.f, 2.f}));
    const auto mean = a.apply(c2, d2);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(mean[i], 0.3333333f * (c1[i] + c2[i] + d2[i]), 1e-5f);
}

} // namespace
