#pragma once
// Conversion of 32-bit floats to the IEEE 754 half-precision bits that 16-bit float textures and
// vertex data hold: rounded to nearest even, overflow to infinity, NaN stays NaN.
#include <cstdint>

namespace vnt {

uint16_t float_to_half(float value);

} // namespace vnt
