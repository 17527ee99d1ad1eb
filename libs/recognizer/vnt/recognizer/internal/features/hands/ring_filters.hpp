#pragma once
// The two filters that steady the ring's finger geometry from frame to frame.
//
// kalman_filter: a linear Kalman filter with identity models (F, H, R = I) over a state of n floats,
// whose process noise Q grows five-fold after a surprising measurement (squared normalised
// innovation above the threshold) and shrinks back by one step after each calm one, never below its
// start q0 x I.
//
// three_frame_average: the mean of the previous, the current and the next list of values (weights
// 0.3333333); the first call, and a call whose lists differ in length, returns `current` unchanged.
//
// Plain values; not thread-safe; never reset.
#include <array>
#include <vector>

#include <Eigen/Core>

namespace vnt::features {

class kalman_filter {
public:
    kalman_filter(int n, float p0, float q0, float threshold);

    void predict();
    void update(const Eigen::VectorXf& z);

    const Eigen::VectorXf& state() const { return x; }
    const Eigen::MatrixXf& process_noise() const { return Q; }

private:
    int n;
    int m;
    Eigen::MatrixXf P;
    Eigen::MatrixXf Q;
    Eigen::MatrixXf F;
    Eigen::MatrixXf H;
    Eigen::MatrixXf R;
    Eigen::MatrixXf K;
    Eigen::MatrixXf S;
    Eigen::MatrixXf S_inv;
    Eigen::MatrixXf I;
    Eigen::VectorXf x;
    Eigen::VectorXf y;
    float threshold;
    float factor = 5.f;
    int boost_count = 0;
};

class three_frame_average {
public:
    std::vector<float> apply(const std::vector<float>& current, const std::vector<float>& next);

private:
    std::vector<float> history;
    std::array<float, 3> weights{0.3333333f, 0.3333333f, 0.3333333f};
};

} // namespace vnt::features
