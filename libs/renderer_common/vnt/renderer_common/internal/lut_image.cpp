/*
 * Derives N from the pixel count, then copies the picture so that each N x N tile becomes one
 * contiguous slice.
 */
#include "vnt/renderer_common/internal/lut_image.hpp"

#include <cstddef>
#include <cstring>

namespace vnt {

uint32_t lut_image_to_3d(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination,
                         uint32_t bytes_per_pixel) {
    uint32_t n = 0;
    // Multiplied in 64 bits: 2147483652 x 2 would wrap to 8 in 32.
    switch (uint64_t(width) * height) {
    case 8:
        n = 2;
        break;
    case 64:
        n = 4;
        break;
    case 512:
        n = 8;
        break;
    case 4096:
        n = 16;
        break;
    case 32768:
        n = 32;
        break;
    case 262144:
        n = 64;
        break;
    default:
        return 0;
    }
    // 4096 x 1 has the count for N = 16 but no whole tile.
    if (width % n != 0 || height % n != 0) return 0;
    const std::size_t row = std::size_t(n) * bytes_per_pixel;
    const std::size_t stride = std::size_t(width) * bytes_per_pixel;
    uint8_t* out = destination;
    for (uint32_t tile_y = 0; tile_y < height / n; ++tile_y)
        for (uint32_t tile_x = 0; tile_x < width / n; ++tile_x)
            for (uint32_t k = 0; k < n; ++k) {
                // In a 512 x 512 picture (N = 64), row k of tile (1, 2) starts at source row 64 +
                // k, pixel 128.
                std::memcpy(out, source + (std::size_t(tile_y) * n + k) * stride + tile_x * row, row);
                out += row;
            }
    return n;
}

} // namespace vnt
