#include "vnt/recognizer/internal/features/face/face_acne_warp.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

#include <immintrin.h>

#include "vnt/utils/error.hpp"

namespace vnt::features {

namespace {

// Bilinear positions carry 5 fraction bits; the weights of the four neighbours are products of the
// fractions, (32 - fx)(32 - fy) and so on, 1024 in all (OpenCV's 15-bit weights are these times 32,
// and its one weight table entry that differs, for fraction 0, gives the same bytes).
constexpr int fraction_bits = 5;
constexpr int fractions = 1 << fraction_bits;
constexpr int fraction_mask = fractions - 1;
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
        double w = w0 + m[6] * i;
        w = w != 0 ? scale / w : 0;
        const double fx = std::max(double(INT_MIN), std::min(double(INT_MAX), (x0 + m[0] * i) * w));
        const double fy = std::max(double(INT_MIN), std::min(double(INT_MAX), (y0 + m[3] * i) * w));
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
    const int grouped = count - count % vector_group;
    int i = 0;
    for (; i < grouped; i += 2) {
        __m128d w = _mm_add_pd(_mm_mul_pd(m6, k), vw0);
        w = _mm_andnot_pd(_mm_cmpeq_pd(w, zero), _mm_div_pd(factor, w));
        const __m128d fx = _mm_max_pd(low, _mm_min_pd(high, _mm_mul_pd(_mm_add_pd(vx0, _mm_mul_pd(m0, k)), w)));
        const __m128d fy = _mm_max_pd(low, _mm_min_pd(high, _mm_mul_pd(_mm_add_pd(vy0, _mm_mul_pd(m3, k)), w)));
        k = _mm_add_pd(k, two);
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
    return has_avx && avx_allowed.load(std::memory_order_relaxed) ? block_positions_avx : block_positions;
}

template <int cn>
void sample_nearest(const cv::Mat& src, const int32_t* xs, const int32_t* ys, int count, uint8_t fill, uint8_t* out) {
    const auto cols = unsigned(src.cols), rows = unsigned(src.rows);
    for (int i = 0; i < count; ++i, out += out_bytes(cn)) {
        const auto sx = unsigned(xs[i]), sy = unsigned(ys[i]);
        if (cn == 3) out[3] = 0;
        if (sx < cols && sy < rows) {
            const uint8_t* p = src.ptr<uint8_t>(int(sy)) + std::size_t(sx) * cn;
            for (int c = 0; c < cn; ++c) out[c] = p[c];
        } else {
            for (int c = 0; c < cn; ++c) out[c] = fill;
        }
    }
}

// One pixel by the formula, any neighbour outside the source counting as the fill value.
template <int cn>
void linear_pixel(const cv::Mat& src, int32_t x, int32_t y, uint8_t fill, uint8_t* out) {
    const int cols = src.cols, rows = src.rows;
    const int sx = x >> fraction_bits, sy = y >> fraction_bits;
    const int fx = x & fraction_mask, fy = y & fraction_mask;
    if (cn == 3) out[3] = 0;
    if (sx >= cols || sx + 1 < 0 || sy >= rows || sy + 1 < 0) {
        for (int c = 0; c < cn; ++c) out[c] = fill;
        return;
    }
    const bool left = sx >= 0, right = sx + 1 < cols, up = sy >= 0, down = sy + 1 < rows;
    const uint8_t* p = up ? src.ptr<uint8_t>(sy) : nullptr;
    const uint8_t* q = down ? src.ptr<uint8_t>(sy + 1) : nullptr;
    const auto at = [&](const uint8_t* row, bool inside, int column, int c) -> int {
        return row && inside ? row[std::size_t(column) * cn + std::size_t(c)] : fill;
    };
    for (int c = 0; c < cn; ++c) {
        const int top = (fractions - fx) * at(p, left, sx, c) + fx * at(p, right, sx + 1, c);
        const int bottom = (fractions - fx) * at(q, left, sx, c) + fx * at(q, right, sx + 1, c);
        out[c] = uint8_t(((fractions - fy) * top + fy * bottom + 512) >> 10);
    }
}

// The neighbour weights of four pixels, two 16-bit weights in each 32-bit lane: the top pair
// (32 - fx)(32 - fy), fx (32 - fy) and the bottom pair (32 - fx) fy, fx fy.
inline void pair_weights(__m128i x, __m128i y, __m128i& top, __m128i& bottom) {
    const __m128i mask = _mm_set1_epi32(fraction_mask), whole = _mm_set1_epi32(fractions);
    const __m128i fx = _mm_and_si128(x, mask), fy = _mm_and_si128(y, mask);
    const __m128i gx = _mm_sub_epi32(whole, fx), gy = _mm_sub_epi32(whole, fy);
    // The products stay below 2^15, so 16-bit multiplications of the 32-bit lanes give them.
    top = _mm_or_si128(_mm_mullo_epi16(gx, gy), _mm_slli_epi32(_mm_mullo_epi16(fx, gy), 16));
    bottom = _mm_or_si128(_mm_mullo_epi16(gx, fy), _mm_slli_epi32(_mm_mullo_epi16(fx, fy), 16));
}

// Whether all four source positions (whole pixels) lie in [0, limit).
inline bool all_below(__m128i v, int limit) {
    const __m128i inside =
        _mm_and_si128(_mm_cmpgt_epi32(v, _mm_set1_epi32(-1)), _mm_cmpgt_epi32(_mm_set1_epi32(limit), v));
    return _mm_movemask_epi8(inside) == 0xffff;
}

// Whether all four pixels lie wholly outside the source: none of their neighbours inside, the
// left or upper one (whole pixels) below -1 or at least the extent.
inline bool all_outside(__m128i sx, __m128i sy, int cols, int rows) {
    const __m128i before = _mm_set1_epi32(-1);
    const __m128i outside =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi32(sx, before), _mm_cmpgt_epi32(sx, _mm_set1_epi32(cols - 1))),
                     _mm_or_si128(_mm_cmplt_epi32(sy, before), _mm_cmpgt_epi32(sy, _mm_set1_epi32(rows - 1))));
    return _mm_movemask_epi8(outside) == 0xffff;
}

// Four pixels of the fill value.
template <int cn>
inline void fill_pixels(uint8_t* out, uint8_t fill) {
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < cn; ++c) out[k * out_bytes(cn) + c] = fill;
        if (cn == 3) out[k * 4 + 3] = 0;
    }
}

// Up to four channels of one pixel whose four neighbours lie inside: eight bytes read at the
// neighbour on the left in both rows, each channel next to its right neighbour, the top and bottom
// pairs weighed and summed in 32 bits (not yet rounded).
template <int cn>
inline __m128i weighed_pixel(const uint8_t* p, std::size_t step, __m128i top, __m128i bottom) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i rows = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + step)));
    const __m128i right = _mm_srli_epi64(rows, 8 * cn);
    const __m128i upper = _mm_unpacklo_epi8(_mm_unpacklo_epi8(rows, right), zero);
    const __m128i lower = _mm_unpacklo_epi8(_mm_unpackhi_epi8(rows, right), zero);
    return _mm_add_epi32(_mm_madd_epi16(upper, top), _mm_madd_epi16(lower, bottom));
}

// One pixel of four, weighed with lane `lane` of the weights and rounded (the 10 fraction bits
// dropped).
template <int cn, int lane>
inline __m128i rounded_pixel(const uint8_t* p, std::size_t step, __m128i top, __m128i bottom, __m128i round) {
    constexpr int pick = lane * 0x55;
    return _mm_srai_epi32(
        _mm_add_epi32(weighed_pixel<cn>(p, step, _mm_shuffle_epi32(top, pick), _mm_shuffle_epi32(bottom, pick)), round),
        10);
}

template <int cn>
void sample_linear(const cv::Mat& src, const int32_t* xs, const int32_t* ys, int count, uint8_t fill, uint8_t* out) {
    const std::size_t step = src.step[0];
    const uint8_t* base = src.ptr<uint8_t>(0);
    // Eight bytes are read from the left neighbour on: the last columns take the formula.
    const int column_limit = cn == 1 ? src.cols - 1 : src.cols - (8 + cn - 1) / cn;
    const int row_limit = src.rows - 1;
    const __m128i round = _mm_set1_epi32(512);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xs + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + i));
        const __m128i sx = _mm_srai_epi32(x, fraction_bits), sy = _mm_srai_epi32(y, fraction_bits);
        uint8_t* o = out + std::size_t(i) * out_bytes(cn);
        if (!all_below(sx, column_limit) || !all_below(sy, row_limit)) {
            if (all_outside(sx, sy, src.cols, src.rows))
                fill_pixels<cn>(o, fill);
            else
                for (int k = 0; k < 4; ++k) linear_pixel<cn>(src, xs[i + k], ys[i + k], fill, o + k * out_bytes(cn));
            continue;
        }
        __m128i top, bottom;
        pair_weights(x, y, top, bottom);
        const uint8_t* p[4];
        for (int k = 0; k < 4; ++k)
            p[k] = base + std::size_t(ys[i + k] >> fraction_bits) * step +
                   std::size_t(xs[i + k] >> fraction_bits) * std::size_t(cn);
        if constexpr (cn == 1) {
            // The two neighbours of each row are one 16-bit word; each pixel's four make a lane.
            const auto pair = [](const uint8_t* at) {
                uint16_t w;
                std::memcpy(&w, at, 2);
                return int(w);
            };
            __m128i v = _mm_cvtsi32_si128(pair(p[0]));
            v = _mm_insert_epi16(v, pair(p[0] + step), 1);
            v = _mm_insert_epi16(v, pair(p[1]), 2);
            v = _mm_insert_epi16(v, pair(p[1] + step), 3);
            v = _mm_insert_epi16(v, pair(p[2]), 4);
            v = _mm_insert_epi16(v, pair(p[2] + step), 5);
            v = _mm_insert_epi16(v, pair(p[3]), 6);
            v = _mm_insert_epi16(v, pair(p[3] + step), 7);
            const __m128i zero = _mm_setzero_si128();
            const __m128i m01 = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi32(top, bottom));
            const __m128i m23 = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi32(top, bottom));
            const __m128 a = _mm_castsi128_ps(m01), b = _mm_castsi128_ps(m23);
            const __m128i sum = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                              _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
            const __m128i r = _mm_srai_epi32(_mm_add_epi32(sum, round), 10);
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r, r), _mm_setzero_si128());
            const int32_t word = _mm_cvtsi128_si32(bytes);
            std::memcpy(o, &word, 4);
        } else {
            const __m128i r[4] = {rounded_pixel<cn, 0>(p[0], step, top, bottom, round),
                                  rounded_pixel<cn, 1>(p[1], step, top, bottom, round),
                                  rounded_pixel<cn, 2>(p[2], step, top, bottom, round),
                                  rounded_pixel<cn, 3>(p[3], step, top, bottom, round)};
            __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[3]));
            if constexpr (cn == 3) {
                bytes = _mm_and_si128(bytes, _mm_set1_epi32(0x00ffffff));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
            } else if constexpr (cn == 4) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
            } else {
                // Two channels: the first 16 bits of each 32-bit lane.
                const __m128i low =
                    _mm_shufflehi_epi16(_mm_shufflelo_epi16(bytes, _MM_SHUFFLE(3, 3, 2, 0)), _MM_SHUFFLE(3, 3, 2, 0));
                const __m128i packed = _mm_shuffle_epi32(low, _MM_SHUFFLE(3, 3, 2, 0));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), packed);
            }
        }
    }
    for (; i < count; ++i) linear_pixel<cn>(src, xs[i], ys[i], fill, out + std::size_t(i) * out_bytes(cn));
}

using sampler = void (*)(const cv::Mat&, const int32_t*, const int32_t*, int, uint8_t, uint8_t*);

sampler sampler_for(bool linear, int channels) {
    switch (channels) {
    case 1:
        return linear ? sample_linear<1> : sample_nearest<1>;
    case 2:
        return linear ? sample_linear<2> : sample_nearest<2>;
    case 3:
        return linear ? sample_linear<3> : sample_nearest<3>;
    case 4:
        return linear ? sample_linear<4> : sample_nearest<4>;
    default:
        VNT_THROW("The crop warp samples 1 to 4 channels, got " + std::to_string(channels));
    }
}

} // namespace

bool perspective_rows::allow_avx(bool allowed) { return avx_allowed.exchange(allowed); }

int perspective_rows::pixel_bytes(int channels) { return out_bytes(channels); }

bool perspective_rows::takes(const cv::Mat& src) {
    return src.depth() == CV_8U && src.channels() >= 1 && src.channels() <= 4 && src.dims == 2 && src.cols < SHRT_MAX &&
           src.rows < SHRT_MAX;
}

perspective_rows::perspective_rows(const cv::Matx33f& m, bool linear, int width, int height)
    : m_linear(linear), m_width(width) {
    VNT_CHECK(width > 0 && height > 0);
    // As cv::warpPerspective: the matrix in double, inverted by LU decomposition.
    cv::Matx33d inverse;
    cv::invert(cv::Matx33d(m), inverse, cv::DECOMP_LU);
    for (int i = 0; i < 9; ++i) m_inverse[i] = inverse.val[i];
    m_block = std::min(block_pixels / std::min(block_rows, height), width);
}

void perspective_rows::sample(const cv::Mat& src, int y, uint8_t fill, uint8_t* out) const {
    VNT_CHECK(takes(src));
    const int cn = src.channels();
    const sampler run = sampler_for(m_linear, cn);
    const double* m = m_inverse;
    const double scale = m_linear ? fractions : 1;
    int32_t xs[block_pixels], ys[block_pixels];
    const int bytes = pixel_bytes(cn);
    const positions block_positions_here = positions_for_this_processor();
    for (int x = 0; x < m_width; x += m_block) {
        const int count = std::min(m_block, m_width - x);
        const double x0 = m[0] * x + m[1] * y + m[2];
        const double y0 = m[3] * x + m[4] * y + m[5];
        const double w0 = m[6] * x + m[7] * y + m[8];
        block_positions_here(m, x0, y0, w0, count, scale, xs, ys);
        run(src, xs, ys, count, fill, out + std::size_t(x) * std::size_t(bytes));
    }
}

} // namespace vnt::features
