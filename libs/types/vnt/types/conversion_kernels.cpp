#include "vnt/types/conversion_kernels.hpp"

namespace vnt::conversion_kernels {

namespace {

using interfaces::pixel_format;

#define VNT_INLINE inline __attribute__((always_inline))

// Round half away from zero of a value that is at least 0 (truncation toward zero and the fraction
// are exact below 2^23); negative values give at most 0, which the callers clamp anyway.
VNT_INLINE int round_nonnegative(float v) {
    const int t = static_cast<int>(v);
    return t + ((v - static_cast<float>(t)) >= 0.5f ? 1 : 0);
}
VNT_INLINE long round_nonnegative(double v) {
    const long t = static_cast<long>(v);
    return t + ((v - static_cast<double>(t)) >= 0.5 ? 1 : 0);
}

template <int B, int RO, int GO, int BO>
VNT_INLINE void y_rows(const unsigned char* __restrict src, unsigned char* __restrict dst, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const float r = src[i * B + RO], g = src[i * B + GO], b = src[i * B + BO];
        const float y = 0.299f * r + 0.587f * g + 0.114f * b;
        int v = round_nonnegative(y);
        v = v > 255 ? 255 : v;
        dst[i] = static_cast<unsigned char>(v);
    }
}

struct uv_coefficients {
    float ur, ug, ub, vr, vg, vb;
};
constexpr uv_coefficients ycbcr_set{-0.169f, -0.331f, 0.5f, 0.5f, -0.419f, -0.081f};
constexpr uv_coefficients analog_set{-0.147f, -0.289f, 0.436f, 0.615f, -0.515f, -0.1f};

// The U and V kernels of every pixel of one row.
template <int B, int RO, int GO, int BO>
VNT_INLINE void uv_kernels(const unsigned char* __restrict src, std::size_t width, const uv_coefficients& c,
                           float* __restrict u, float* __restrict v) {
    const float ur = c.ur, ug = c.ug, ub = c.ub, vr = c.vr, vg = c.vg, vb = c.vb;
    for (std::size_t i = 0; i < width; ++i) {
        const float r = src[i * B + RO], g = src[i * B + GO], b = src[i * B + BO];
        u[i] = ur * r + ug * g + ub * b;
        v[i] = vr * r + vg * g + vb * b;
    }
}

VNT_INLINE unsigned char uv_byte(float sum) {
    int value = round_nonnegative(sum / 4.f + 128.f);
    value = value > 255 ? 255 : value;
    value = value < 0 ? 0 : value;
    return static_cast<unsigned char>(value);
}

// Sums the kernels of each 2x2 block in the order (y, x), (y, x+1), (y+1, x), (y+1, x+1).
VNT_INLINE void uv_blocks(const float* __restrict u0, const float* __restrict v0, const float* __restrict u1,
                          const float* __restrict v1, std::size_t width, unsigned char* __restrict dst) {
    const std::size_t blocks = width / 2;
    for (std::size_t j = 0; j < blocks; ++j) {
        const float su = u0[2 * j] + u0[2 * j + 1] + u1[2 * j] + u1[2 * j + 1];
        const float sv = v0[2 * j] + v0[2 * j + 1] + v1[2 * j] + v1[2 * j + 1];
        dst[2 * j] = uv_byte(su);
        dst[2 * j + 1] = uv_byte(sv);
    }
    if (width % 2) {
        const std::size_t x = width - 1;
        dst[2 * blocks] = uv_byte(u0[x] + u0[x] + u1[x] + u1[x]);
        dst[2 * blocks + 1] = uv_byte(v0[x] + v0[x] + v1[x] + v1[x]);
    }
}

template <int B, int RO, int GO, int BO>
VNT_INLINE void uv_rows(bool ycbcr, const unsigned char* row0, const unsigned char* row1, std::size_t width,
                        unsigned char* dst, float* scratch) {
    const uv_coefficients& c = ycbcr ? ycbcr_set : analog_set;
    float* u0 = scratch;
    float* v0 = scratch + width;
    float* u1 = scratch + 2 * width;
    float* v1 = scratch + 3 * width;
    uv_kernels<B, RO, GO, BO>(row0, width, c, u0, v0);
    uv_kernels<B, RO, GO, BO>(row1, width, c, u1, v1);
    uv_blocks(u0, v0, u1, v1, width, dst);
}

VNT_INLINE void bgr_y_rows(const unsigned char* __restrict src, unsigned char* __restrict dst, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const float b = src[3 * i], g = src[3 * i + 1], r = src[3 * i + 2];
        const float y = 0.298355f * r + 0.587478f * g + 0.114167f * b;
        dst[i] = static_cast<unsigned char>(round_nonnegative(y) & 0xff);
    }
}

// Each channel of a row as floats (small integers, so the block sums below are exact).
VNT_INLINE void split_bgr(const unsigned char* __restrict src, std::size_t width, float* __restrict b,
                          float* __restrict g, float* __restrict r) {
    for (std::size_t i = 0; i < width; ++i) {
        b[i] = src[3 * i];
        g[i] = src[3 * i + 1];
        r[i] = src[3 * i + 2];
    }
}

VNT_INLINE unsigned char bgr_uv_byte(float sr, float sg, float sb, float cr, float cg, float cb) {
    const float sum = cr * sr + cg * sg + cb * sb;
    long value = round_nonnegative(static_cast<double>(sum) + 127.5);
    value = value > 255 ? 255 : value;
    value = value < 0 ? 0 : value;
    return static_cast<unsigned char>(value);
}

VNT_INLINE void bgr_uv_rows(const unsigned char* row0, const unsigned char* row1, std::size_t width,
                            unsigned char* __restrict dst, float* scratch) {
    // The coefficients of a 2x2 sum, R, G, B order.
    constexpr float ur = -0.16904f / 4.f, ug = -0.332849f / 4.f, ub = 0.501888f / 4.f;
    constexpr float vr = 0.501175f / 4.f, vg = -0.419627f / 4.f, vb = -0.0815479f / 4.f;
    float* __restrict b0 = scratch;
    float* __restrict g0 = scratch + width;
    float* __restrict r0 = scratch + 2 * width;
    float* __restrict b1 = scratch + 3 * width;
    float* __restrict g1 = scratch + 4 * width;
    float* __restrict r1 = scratch + 5 * width;
    split_bgr(row0, width, b0, g0, r0);
    split_bgr(row1, width, b1, g1, r1);
    const std::size_t blocks = width / 2;
    for (std::size_t j = 0; j < blocks; ++j) {
        const float sb = b0[2 * j] + b0[2 * j + 1] + b1[2 * j] + b1[2 * j + 1];
        const float sg = g0[2 * j] + g0[2 * j + 1] + g1[2 * j] + g1[2 * j + 1];
        const float sr = r0[2 * j] + r0[2 * j + 1] + r1[2 * j] + r1[2 * j + 1];
        dst[2 * j] = bgr_uv_byte(sr, sg, sb, ur, ug, ub);
        dst[2 * j + 1] = bgr_uv_byte(sr, sg, sb, vr, vg, vb);
    }
    if (width % 2) {
        const std::size_t x = width - 1;
        const float sb = b0[x] + b0[x] + b1[x] + b1[x];
        const float sg = g0[x] + g0[x] + g1[x] + g1[x];
        const float sr = r0[x] + r0[x] + r1[x] + r1[x];
        dst[2 * blocks] = bgr_uv_byte(sr, sg, sb, ur, ug, ub);
        dst[2 * blocks + 1] = bgr_uv_byte(sr, sg, sb, vr, vg, vb);
    }
}

// Each entry point is compiled twice, for AVX2 and for the baseline; `flavour` only makes the two
// copies distinct functions.
template <int flavour>
VNT_INLINE void y_from_bpc8_impl(pixel_format format, const unsigned char* src, unsigned char* dst, std::size_t n) {
    switch (format) {
    case pixel_format::rgb: y_rows<3, 0, 1, 2>(src, dst, n); break;
    case pixel_format::bgr: y_rows<3, 2, 1, 0>(src, dst, n); break;
    case pixel_format::rgba: y_rows<4, 0, 1, 2>(src, dst, n); break;
    case pixel_format::bgra: y_rows<4, 2, 1, 0>(src, dst, n); break;
    case pixel_format::argb: y_rows<4, 1, 2, 3>(src, dst, n); break;
    }
}

template <int flavour>
VNT_INLINE void uv_from_bpc8_impl(pixel_format format, bool ycbcr, const unsigned char* row0,
                                  const unsigned char* row1, std::size_t width, unsigned char* dst, float* scratch) {
    switch (format) {
    case pixel_format::rgb: uv_rows<3, 0, 1, 2>(ycbcr, row0, row1, width, dst, scratch); break;
    case pixel_format::bgr: uv_rows<3, 2, 1, 0>(ycbcr, row0, row1, width, dst, scratch); break;
    case pixel_format::rgba: uv_rows<4, 0, 1, 2>(ycbcr, row0, row1, width, dst, scratch); break;
    case pixel_format::bgra: uv_rows<4, 2, 1, 0>(ycbcr, row0, row1, width, dst, scratch); break;
    case pixel_format::argb: uv_rows<4, 1, 2, 3>(ycbcr, row0, row1, width, dst, scratch); break;
    }
}

__attribute__((target("avx2"))) void y_from_bpc8_avx2(pixel_format f, const unsigned char* s, unsigned char* d,
                                                      std::size_t n) {
    y_from_bpc8_impl<1>(f, s, d, n);
}
void y_from_bpc8_base(pixel_format f, const unsigned char* s, unsigned char* d, std::size_t n) {
    y_from_bpc8_impl<0>(f, s, d, n);
}
__attribute__((target("avx2"))) void uv_from_bpc8_avx2(pixel_format f, bool ycbcr, const unsigned char* r0,
                                                       const unsigned char* r1, std::size_t w, unsigned char* d,
                                                       float* scratch) {
    uv_from_bpc8_impl<1>(f, ycbcr, r0, r1, w, d, scratch);
}
void uv_from_bpc8_base(pixel_format f, bool ycbcr, const unsigned char* r0, const unsigned char* r1, std::size_t w,
                       unsigned char* d, float* scratch) {
    uv_from_bpc8_impl<0>(f, ycbcr, r0, r1, w, d, scratch);
}
__attribute__((target("avx2"))) void y_from_bgr_avx2(const unsigned char* s, unsigned char* d, std::size_t n) {
    bgr_y_rows(s, d, n);
}
void y_from_bgr_base(const unsigned char* s, unsigned char* d, std::size_t n) { bgr_y_rows(s, d, n); }
__attribute__((target("avx2"))) void uv_from_bgr_avx2(const unsigned char* r0, const unsigned char* r1,
                                                      std::size_t w, unsigned char* d, float* scratch) {
    bgr_uv_rows(r0, r1, w, d, scratch);
}
void uv_from_bgr_base(const unsigned char* r0, const unsigned char* r1, std::size_t w, unsigned char* d,
                      float* scratch) {
    bgr_uv_rows(r0, r1, w, d, scratch);
}

bool has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

} // namespace

void y_from_bpc8(pixel_format format, const unsigned char* src, unsigned char* dst, std::size_t count) {
    has_avx2() ? y_from_bpc8_avx2(format, src, dst, count) : y_from_bpc8_base(format, src, dst, count);
}

void uv_from_bpc8(pixel_format format, bool ycbcr, const unsigned char* row0, const unsigned char* row1,
                  std::size_t width, unsigned char* dst, float* scratch) {
    has_avx2() ? uv_from_bpc8_avx2(format, ycbcr, row0, row1, width, dst, scratch)
               : uv_from_bpc8_base(format, ycbcr, row0, row1, width, dst, scratch);
}

void y_from_bgr(const unsigned char* src, unsigned char* dst, std::size_t count) {
    has_avx2() ? y_from_bgr_avx2(src, dst, count) : y_from_bgr_base(src, dst, count);
}

void uv_from_bgr(const unsigned char* row0, const unsigned char* row1, std::size_t width, unsigned char* dst,
                 float* scratch) {
    has_avx2() ? uv_from_bgr_avx2(row0, row1, width, dst, scratch) : uv_from_bgr_base(row0, row1, width, dst, scratch);
}

} // namespace vnt::conversion_kernels
