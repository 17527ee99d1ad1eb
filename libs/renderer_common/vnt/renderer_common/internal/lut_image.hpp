#pragma once
// The tiled picture of a colour look-up table and its three-dimensional order: the weighted LUT of
// the scene and the makeup's LUT pass both upload tables so.
#include <cstdint>

namespace vnt {

// Reorders a LUT picture of width x height pixels (`bytes_per_pixel` each, rows packed) into the
// texel order of a three-dimensional table: tile row by tile row from the top, left to right, each
// tile's rows from the top, so tile (i, j) becomes slice i x (width / N) + j. `destination` holds as
// many bytes as `source`. Returns N, or 0 (and writes nothing) when the pixel count or the sides fit
// no LUT layout.
uint32_t lut_image_to_3d(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination,
                         uint32_t bytes_per_pixel);

} // namespace vnt
