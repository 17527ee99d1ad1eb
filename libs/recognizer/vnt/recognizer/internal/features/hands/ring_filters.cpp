/*
 * Steadies values over time in two separate ways. The Kalman part expects predict, then update,
 * per measurement: predict grows the uncertainty P by Q, update pulls x towards the measurement
 * and retunes Q for the next predict. The averager keeps the previous list itself and takes the
 * next one from its caller.
 */
#include "vnt/recognizer/internal/features/hands/ring_filters.hpp"

#include <Eigen/LU>

namespace vnt::features {

kalman_filter::kalman_filter(int n, float p0, float q0, float threshold)
    : n(n), m(n), P(p0 * Eigen::MatrixXf::Identity(n, n)), Q(q0 * Eigen::MatrixXf::Identity(n, n)),
      F(Eigen::MatrixXf::Identity(n, n)), H(Eigen::MatrixXf::Identity(n, n)), R(Eigen::MatrixXf::Identity(n, n)),
      I(Eigen::MatrixXf::Identity(n, n)), x(Eigen::VectorXf::Zero(n)), threshold(threshold) {}

void kalman_filter::predict() {
    x = F * x;
    P = F * P * F.transpose() + Q;
}

void kalman_filter::update(const Eigen::VectorXf& z) {
    y = z - H * x;
    S = H * P * H.transpose() + R;
    S_inv = S.inverse();
    K = P * H.transpose() * S_inv;
    x = x + K * y;
    const Eigen::MatrixXf A = I - K * H;
    // The Joseph form keeps P symmetric and positive semi-definite under rounding, which the
    // shorter (I - K H) P does not guarantee.
    P = A * P * A.transpose() + K * R * K.transpose();
    const float e = (y.transpose() * S_inv * y)(0, 0);
    if (e > threshold) {
        Q *= factor;
        ++boost_count;
    } else if (boost_count > 0) {
        Q /= factor;
        --boost_count;
    }
}

std::vector<float> three_frame_average::apply(const std::vector<float>& current, const std::vector<float>& next) {
    std::vector<float> result = current;
    if (current.size() != next.size()) return result;
    if (history.size() == current.size())
        for (std::size_t i = 0; i < current.size(); ++i)
            result[i] = weights[0] * history[i] + weights[1] * current[i] + weights[2] * next[i];
    // Keeps the raw values, not the mean, so smoothing does not pile up from call to call.
    history = current;
    return result;
}

} // namespace vnt::features
