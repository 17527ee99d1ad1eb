#pragma once
// Conversion of 32-bit floats to the IEEE 754 half-precision bits that 16-bit float textures and
// vertex data hold: rounded to nearest even, overflow to infinity, NaN stays NaN.
#include <cstddef>
#include <cstdint>

namespace vnt {

uint16_t float_to_half(float value);

// Converts count values into halves, each as float_to_half does; for whole textures.
void float_to_half(const float* values, uint16_t* halves, std::size_t count);

} // namespace vnt
