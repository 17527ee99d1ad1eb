#pragma once
#include <cstdint>

namespace vnt::interfaces {

// Byte order of an interleaved 8-bit pixel.
enum class pixel_format : int32_t { rgb = 0, rgba = 1, bgr = 2, bgra = 3, argb = 4 };

} // namespace vnt::interfaces
