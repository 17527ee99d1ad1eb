#pragma once
// A uniform source of floats in [lower, upper), seeded once from the random device.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <random>

namespace vnt::random_engine {

class simple {
public:
    // The lower bound must not exceed the upper one.
    simple(float lower, float upper);
    float value();

private:
    std::random_device m_device;
    std::mt19937 m_engine;
    std::uniform_real_distribution<float> m_distribution;
};

} // namespace vnt::random_engine
