#pragma once
// A speed-adaptive low-pass filter over a vector of floats (of the One Euro kind): each value moves
// towards its new input by c / (1 + c) of the way, with c = min_cutoff + beta x (previous step)^2,
// so values at rest are damped strongly and fast changes pass almost unchanged. The face tracker
// smooths a face's latent vector with it (min_cutoff 0.4, beta 5).
//
// The first call after construction or reset passes its input and primes the filter; a call with
// another value count than the primed one restarts it the same way. Not thread-safe; held by value.
//
// vnt::filters::one_euro_filter<T> (float or double) is the classic One Euro filter of one scalar
// over time stamps: a first-order low pass whose cutoff is min_cutoff + beta x |smoothed speed|,
// the speed measured against the previous raw input and smoothed by a low pass of its own at
// d_cutoff. The sampling frequency comes from the constructor and is replaced by 1 / (t - last t)
// whenever two successive inputs carry distinct time stamps; -1 means no time stamp. The float
// filter keeps the rounding of single-precision code: te and tau are computed in double and
// rounded to float before their quotient, the speed is rounded to float and so is the cutoff.
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace vnt::utils {

class one_euro_filter {
public:
    one_euro_filter(float min_cutoff, float beta) : m_min_cutoff(min_cutoff), m_beta(beta) {}

    void filter(std::vector<float>& vals) {
        if (m_speed.empty() || m_speed.size() != vals.size() || m_prev.size() != vals.size()) {
            m_speed.assign(vals.size(), 0.f);
            m_prev = vals;
            return;
        }
        for (std::size_t i = 0; i < vals.size(); ++i) {
            const float c = m_min_cutoff + m_beta * m_speed[i] * m_speed[i];
            const float a = 1.f / (1.f / c + 1.f);
            const float d = (vals[i] - m_prev[i]) * a;
            m_speed[i] = d;
            m_prev[i] += d;
            vals[i] = m_prev[i];
        }
    }

    void reset() {
        m_speed.clear();
        m_prev.clear();
    }

    float min_cutoff() const { return m_min_cutoff; }
    float beta() const { return m_beta; }

private:
    float m_min_cutoff;
    float m_beta;
    std::vector<float> m_speed;
    std::vector<float> m_prev;
};

} // namespace vnt::utils

namespace vnt::filters {

template <typename T>
struct low_pass_filter {
    static_assert(std::is_floating_point_v<T>);
    T filtered = 0;
    T raw = 0;
    bool initialised = false;

    // The first input passes unchanged; later ones move alpha of the way from the last output.
    T filter_with_alpha(T value, T alpha) {
        T out = value;
        if (initialised) {
            out = alpha * value + (T(1) - alpha) * filtered;
        } else {
            initialised = true;
        }
        filtered = out;
        raw = value;
        return out;
    }
};

template <typename T>
class one_euro_filter {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);

public:
    one_euro_filter(double frequency, T min_cutoff, T beta, T d_cutoff)
        : m_frequency(frequency), m_min_cutoff(min_cutoff), m_beta(beta), m_d_cutoff(d_cutoff) {}

    // timestamp: seconds, or -1 for none.
    T filter(T value, T timestamp) {
        if (m_last_time != T(-1) && timestamp != T(-1) && timestamp != m_last_time)
            m_frequency = 1.0 / double(timestamp - m_last_time);
        m_last_time = timestamp;
        T speed = 0;
        if (m_x.initialised) speed = T(double(value - m_x.raw) * m_frequency);
        const T smooth_speed = m_dx.filter_with_alpha(speed, alpha(m_d_cutoff));
        const T cutoff = T(double(m_min_cutoff) + double(m_beta) * double(std::abs(smooth_speed)));
        return m_x.filter_with_alpha(value, alpha(cutoff));
    }

    // The smoothing factor of a cutoff at the current frequency.
    T alpha(T cutoff) const {
        constexpr double two_pi = 6.283185307179586;
        const double te = 1.0 / m_frequency;
        const double tau = 1.0 / (two_pi * double(cutoff));
        if constexpr (std::is_same_v<T, float>) {
            const float quotient = float(tau) / float(te);
            return float(1.0 / (1.0 + double(quotient)));
        } else {
            return 1.0 / (1.0 + tau / te);
        }
    }

    void set_frequency(double frequency) { m_frequency = frequency; }
    void set_min_cutoff(T min_cutoff) { m_min_cutoff = min_cutoff; }
    void set_beta(T beta) { m_beta = beta; }
    // Forgets the last time stamp; the frequency and both low-pass states stay.
    void reset() { m_last_time = T(-1); }

    double frequency() const { return m_frequency; }
    const low_pass_filter<T>& value_filter() const { return m_x; }
    const low_pass_filter<T>& speed_filter() const { return m_dx; }

private:
    double m_frequency;
    T m_min_cutoff;
    T m_beta;
    T m_d_cutoff;
    T m_last_time = T(-1);
    low_pass_filter<T> m_x;
    low_pass_filter<T> m_dx;
};

} // namespace vnt::filters
