#pragma once
// The per-pixel kernels of the image converters, row by row. Each follows its formula exactly, in
// single precision and evaluated left to right; vector loops for AVX2 are chosen at run time when
// the processor has it.
#include <cstddef>

#include "vnt/types/interfaces/pixel_format.hpp"

namespace vnt::conversion_kernels {

// The vector loops in use: the best the processor has, unless a lower limit is set (tests compare
// the levels).
enum class vector_level { base = 0, avx2 = 1, avx512 = 2 };
// Returns the level in use from now on.
vector_level set_vector_level_limit(vector_level limit);

// Y of `count` packed pixels.
void y_from_bpc8(interfaces::pixel_format format, const unsigned char* src, unsigned char* dst, std::size_t count);

// The U, V pairs of one row of 2x2 blocks from two pixel rows of `width` pixels (`row1` may be
// `row0` for a last odd row; an odd last column counts its pixels twice). `scratch` holds 4 * width
// floats.
void uv_from_bpc8(interfaces::pixel_format format, bool ycbcr, const unsigned char* row0, const unsigned char* row1,
                  std::size_t width, unsigned char* dst, float* scratch);

// Both at once for two rows: Y of row0 into y0 and of row1 into y1 (row1 and y1 may repeat row0
// and y0 for a last odd row), and the U, V pairs of the blocks.
void yuv_from_bpc8(interfaces::pixel_format format, bool ycbcr, const unsigned char* row0, const unsigned char* row1,
                   std::size_t width, unsigned char* y0, unsigned char* y1, unsigned char* dst, float* scratch);

void y_from_bgr(const unsigned char* src, unsigned char* dst, std::size_t count);

// As uv_from_bpc8 for packed B, G, R rows.
void uv_from_bgr(const unsigned char* row0, const unsigned char* row1, std::size_t width, unsigned char* dst);

} // namespace vnt::conversion_kernels
