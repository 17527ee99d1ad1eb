/*
 * Draws floats from a Mersenne Twister whose state advances without a lock.
 */
#include "vnt/utils/random.hpp"

namespace vnt::random_engine {

simple::simple(float lower, float upper) : m_engine(m_device()), m_distribution(lower, upper) {}

float simple::value() { return m_distribution(m_engine); }

} // namespace vnt::random_engine
