#pragma once
// A speed-adaptive low-pass filter over a vector of floats (of the One Euro kind): each value moves
// towards its new input by c / (1 + c) of the way, with c = min_cutoff + beta x (previous step)^2,
// so values at rest are damped strongly and fast changes pass almost unchanged. The face tracker
// smooths a face's latent vector with it (min_cutoff 0.4, beta 5).
//
// The first call after construction or reset passes its input and primes the filter; a call with
// another value count than the primed one restarts it the same way. Not thread-safe; held by value.
#include <cstddef>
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
