#include <fxr/float_to_half.hpp>

#include <Eigen/Core>

namespace vnt {

uint16_t float_to_half(float value) { return Eigen::numext::bit_cast<uint16_t>(Eigen::half(value)); }

} // namespace vnt
