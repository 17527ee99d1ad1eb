#pragma once
#include <cstdint>

namespace vnt::kpl {

// The application's buffer formats. The order of the 8-bit layouts differs from the engine's
// pixel format numbering; map them by name.
enum class pixel_buffer_format : std::int32_t {
    bpc8_rgb,
    bpc8_bgr,
    bpc8_rgba,
    bpc8_bgra,
    bpc8_argb,
    nv12_bt601_full,
    nv12_bt601_video,
    nv12_bt709_full,
    nv12_bt709_video,
    i420_bt601_full,
    i420_bt601_video,
    i420_bt709_full,
    i420_bt709_video,
};

// The name printed in messages ("bpc8_rgb", ..., "UNKNOWN IMAGE FORMAT" for other values).
const char* format_name(pixel_buffer_format format);

// Planes a buffer of this format has: 1 for bpc8, 2 for nv12, 3 for i420, 0 for other values.
int plane_count_of(pixel_buffer_format format);

// Bytes per pixel of a plane of this format, 0 past its last plane.
int bytes_per_pixel_of(pixel_buffer_format format, int plane);

bool is_nv12(pixel_buffer_format format);
bool is_i420(pixel_buffer_format format);

} // namespace vnt::kpl
