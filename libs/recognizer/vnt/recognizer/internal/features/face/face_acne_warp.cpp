/*
 * Computes a perspective warp one destination row at a time. The constructor fixes the inverse
 * matrix and the width of a column block. For each block of a row, sample works out the start
 * position, has one of two vector loops fill two stack arrays with source positions, and passes
 * them to a sampler that writes the pixels. Both loops leave a block's last columns to the same
 * scalar code. The AVX switch is the only changeable state that objects share, and it is atomic.
 */
#include "vnt/recognizer/internal/features/face/face_acne_warp.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>

#include <immintrin.h>

#include "vnt/types/warp_sampling.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::features {

namespace {

// Bilinear positions carry 5 fraction bits (warp_sampling.hpp).
constexpr int fractions = 1 << warp_fraction_bits;
// Destination rows and pixels of OpenCV's blocks.
constexpr int block_rows = 16, block_pixels = 1024;
// Columns whose positions OpenCV computes with vector instructions, the rest of a block one by one.
constexpr int vector_group = 16;

constexpr int out_bytes(int cn) { return cn == 3 ? 4 : cn; }

// The columns from `from` to `count` one by one (the block's last columns, fewer than a vector
// group).
inline void tail_positions(const double* m, double x0, double y0, double w0, int from, int count, double scale,
                           int32_t* xs, int32_t* ys) {
    for (int i = from; i < count; ++i) {
        // Computed from i instead of by repeated addition, so rounding errors do not build up
        // along the block; the vector loops do the same with k.
        double w = w0 + m[6] * i;
        // A zero w gives a factor of zero, which puts the column at source position (0, 0).
        w = w != 0 ? scale / w : 0;
        // Clamped before the conversion, because a double outside the int range would convert to
        // INT_MIN whatever its sign.
        const double fx = std::max(double(INT_MIN), std::min(double(INT_MAX), (x0 + m[0] * i) * w));
        const double fy = std::max(double(INT_MIN), std::min(double(INT_MAX), (y0 + m[3] * i) * w));
        // Rounds in the processor's current mode, by default to nearest even: 2.5 gives 2 and 3.5
        // gives 4, where a cast would truncate.
        xs[i] = _mm_cvtsd_si32(_mm_set_sd(fx));
        ys[i] = _mm_cvtsd_si32(_mm_set_sd(fy));
    }
}

// Source positions of `count` columns stepping from a block's first column at (x0, y0, w0), times
// `scale` (32 for bilinear, 1 for nearest) and rounded to even, as OpenCV computes them.
void block_positions(const double* m, double x0, double y0, double w0, int count, double scale, int32_t* xs,
                     int32_t* ys) {
    const __m128d m0 = _mm_set1_pd(m[0]), m3 = _mm_set1_pd(m[3]), m6 = _mm_set1_pd(m[6]);
    const __m128d high = _mm_set1_pd(double(INT_MAX)), low = _mm_set1_pd(double(INT_MIN));
    const __m128d factor = _mm_set1_pd(scale), zero = _mm_setzero_pd(), two = _mm_set1_pd(2);
    const __m128d vx0 = _mm_set1_pd(x0), vy0 = _mm_set1_pd(y0), vw0 = _mm_set1_pd(w0);
    __m128d k = _mm_set_pd(1, 0);
    // For 100 columns the vector loop covers 0 to 95 and tail_positions the last 4.
    const int grouped = count - count % vector_group;
    int i = 0;
    for (; i < grouped; i += 2) {
        __m128d w = _mm_add_pd(_mm_mul_pd(m6, k), vw0);
        // Both lanes are divided, then the mask clears a lane whose w was zero, as the scalar
        // branch does.
        w = _mm_andnot_pd(_mm_cmpeq_pd(w, zero), _mm_div_pd(factor, w));
        const __m128d fx = _mm_max_pd(low, _mm_min_pd(high, _mm_mul_pd(_mm_add_pd(vx0, _mm_mul_pd(m0, k)), w)));
        const __m128d fy = _mm_max_pd(low, _mm_min_pd(high, _mm_mul_pd(_mm_add_pd(vy0, _mm_mul_pd(m3, k)), w)));
        k = _mm_add_pd(k, two);
        // The two converted integers sit in the low 64 bits, so this writes just xs[i] and xs[i +
        // 1].
        _mm_storel_epi64(reinterpret_cast<__m128i*>(xs + i), _mm_cvtpd_epi32(fx));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(ys + i), _mm_cvtpd_epi32(fy));
    }
    tail_positions(m, x0, y0, w0, i, count, scale, xs, ys);
}

// The same four columns a step where the processor has AVX (the same operations in the same
// order on wider vectors: the same positions).
__attribute__((target("avx"))) void block_positions_avx(const double* m, double x0, double y0, double w0, int count,
                                                        double scale, int32_t* xs, int32_t* ys) {
    const __m256d m0 = _mm256_set1_pd(m[0]), m3 = _mm256_set1_pd(m[3]), m6 = _mm256_set1_pd(m[6]);
    const __m256d high = _mm256_set1_pd(double(INT_MAX)), low = _mm256_set1_pd(double(INT_MIN));
    const __m256d factor = _mm256_set1_pd(scale), zero = _mm256_setzero_pd(), four = _mm256_set1_pd(4);
    const __m256d vx0 = _mm256_set1_pd(x0), vy0 = _mm256_set1_pd(y0), vw0 = _mm256_set1_pd(w0);
    __m256d k = _mm256_set_pd(3, 2, 1, 0);
    // Groups of 16 here too, although a step is 4, so the same columns go to the scalar tail as in
    // block_positions.
    const int grouped = count - count % vector_group;
    int i = 0;
    for (; i < grouped; i += 4) {
        __m256d w = _mm256_add_pd(_mm256_mul_pd(m6, k), vw0);
        w = _mm256_andnot_pd(_mm256_cmp_pd(w, zero, _CMP_EQ_OQ), _mm256_div_pd(factor, w));
        const __m256d fx =
            _mm256_max_pd(low, _mm256_min_pd(high, _mm256_mul_pd(_mm256_add_pd(vx0, _mm256_mul_pd(m0, k)), w)));
        const __m256d fy =
            _mm256_max_pd(low, _mm256_min_pd(high, _mm256_mul_pd(_mm256_add_pd(vy0, _mm256_mul_pd(m3, k)), w)));
        k = _mm256_add_pd(k, four);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xs + i), _mm256_cvtpd_epi32(fx));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ys + i), _mm256_cvtpd_epi32(fy));
    }
    tail_positions(m, x0, y0, w0, i, count, scale, xs, ys);
}

using positions = void (*)(const double*, double, double, double, int, double, int32_t*, int32_t*);

std::atomic<bool> avx_allowed{true};

positions positions_for_this_processor() {
    static const bool has_avx = __builtin_cpu_supports("avx");
    // Relaxed order is enough: the flag guards no other data, and a row uses the loop it picked to
    // its end.
    return has_avx && avx_allowed.load(std::memory_order_relaxed) ? block_positions_avx : block_positions;
}

} // namespace

bool perspective_rows::allow_avx(bool allowed) { return avx_allowed.exchange(allowed); }

int perspective_rows::pixel_bytes(int channels) { return out_bytes(channels); }

bool perspective_rows::takes(const cv::Mat& src) { return warp_sampler_takes(src); }

perspective_rows::perspective_rows(const cv::Matx33f& m, bool linear, int width, int height)
    : m_linear(linear), m_width(width) {
    // A zero height would divide by zero in the block width below.
    VNT_CHECK(width > 0 && height > 0);
    // As cv::warpPerspective: the matrix in double, inverted by LU decomposition.
    cv::Matx33d inverse;
    cv::invert(cv::Matx33d(m), inverse, cv::DECOMP_LU);
    for (int i = 0; i < 9; ++i) m_inverse[i] = inverse.val[i];
    // Height 256 and width 224 give 1024 / 16 = 64 columns; height 4 and width 300 give 256. The
    // result never exceeds 1024, the size of the position arrays in sample.
    m_block = std::min(block_pixels / std::min(block_rows, height), width);
}

void perspective_rows::sample(const cv::Mat& src, int y, uint8_t fill, uint8_t* out) const {
    VNT_CHECK(takes(src));
    const int cn = src.channels();
    const warp_sampler run = warp_sampler_for(m_linear, cn, true);
    const double* m = m_inverse;
    const double scale = m_linear ? fractions : 1;
    int32_t xs[block_pixels], ys[block_pixels];
    const int bytes = pixel_bytes(cn);
    const positions block_positions_here = positions_for_this_processor();
    for (int x = 0; x < m_width; x += m_block) {
        // The last block may be shorter: width 224 in blocks of 64 ends with 32 columns.
        const int count = std::min(m_block, m_width - x);
        // The block's start is rounded before columns are added to it, so another block width
        // could change the last bits of a position.
        const double x0 = m[0] * x + m[1] * y + m[2];
        const double y0 = m[3] * x + m[4] * y + m[5];
        const double w0 = m[6] * x + m[7] * y + m[8];
        block_positions_here(m, x0, y0, w0, count, scale, xs, ys);
        run(src, xs, ys, count, fill, out + std::size_t(x) * std::size_t(bytes));
    }
}

} // namespace vnt::features
