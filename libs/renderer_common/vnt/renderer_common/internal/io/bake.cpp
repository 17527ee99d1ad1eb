#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "vnt/renderer_common/internal/io/skm.hpp"

namespace vnt::skm {

namespace {

[[noreturn]] void refuse(const std::string& reason) {
    throw std::invalid_argument("Cannot bake the first frame: " + reason);
}

// Four floats in one register; the vertex loop works on a key's columns (x, y, z rows, 0).
using f4 = float __attribute__((vector_size(16)));
using i4 = int32_t __attribute__((vector_size(16)));

struct columns {
    f4 c[4];
};

// The packed-vector rules of the file format (three 10-bit two's-complement components standing for
// q / 511) are here inline, four vertices at a time.

// Lane by lane: NaN packs as 0, the rest clamps to [-1, 1] and rounds half away from zero, to the
// 10-bit component.
inline i4 pack_lanes(f4 v) {
    v = v == v ? v : f4{};
    v = f4{-1.f, -1.f, -1.f, -1.f} < v ? v : f4{-1.f, -1.f, -1.f, -1.f};
    v = v < f4{1.f, 1.f, 1.f, 1.f} ? v : f4{1.f, 1.f, 1.f, 1.f};
    i4 bits;
    std::memcpy(&bits, &v, sizeof bits);
    const i4 half_bits = (bits & int32_t(0x80000000u)) | 0x3F000000; // copysign(0.5, v)
    f4 half;
    std::memcpy(&half, &half_bits, sizeof half);
    return __builtin_convertvector(v * 511.f + half, i4) & 0x3FF;
}

// Lane by lane 1 / sqrt(x) (to about 23 bits) for len2 > 0 and finite, else 1 (a zero or
// non-finite direction is packed as it comes).
inline f4 inverse_length(f4 len2) {
    const f4 one{1.f, 1.f, 1.f, 1.f};
    const f4 inf = one * std::numeric_limits<float>::infinity();
#if defined(__SSE__)
    // The estimate and one Newton step: about 23 bits, far below the 10-bit packing.
    // A subnormal square (a key scaled far down) takes the exact division: the estimate reads it as 0.
    f4 inverse;
    const i4 subnormal = len2 < std::numeric_limits<float>::min();
    if (subnormal[0] | subnormal[1] | subnormal[2] | subnormal[3]) {
        inverse = one / _mm_sqrt_ps(len2);
    } else {
        const f4 y = _mm_rsqrt_ps(len2);
        inverse = y * (1.5f - 0.5f * len2 * y * y);
    }
#else
    f4 inverse;
    for (int i = 0; i < 4; ++i) inverse[i] = 1.f / std::sqrt(len2[i]);
#endif
    return len2 > f4{} && len2 < inf ? inverse : one;
}

// Four vertices' packed directions at once, one vertex a lane: each through the rows of its
// matrix without translation (mx[c], my[c], mz[c]: column c's x, y and z of the four matrices),
// renormalised and packed again with bits 30-31 clear.
inline i4 turn4(const f4* mx, const f4* my, const f4* mz, i4 packed) {
    const f4 scale = f4{1.f, 1.f, 1.f, 1.f} * (1.f / 511.f);
    const f4 x = __builtin_convertvector((packed << 22) >> 22, f4) * scale;
    const f4 y = __builtin_convertvector((packed << 12) >> 22, f4) * scale;
    const f4 z = __builtin_convertvector((packed << 2) >> 22, f4) * scale;
    f4 rx = mx[0] * x + mx[1] * y + mx[2] * z;
    f4 ry = my[0] * x + my[1] * y + my[2] * z;
    f4 rz = mz[0] * x + mz[1] * y + mz[2] * z;
    const f4 inv = inverse_length(rx * rx + ry * ry + rz * rz);
    rx *= inv;
    ry *= inv;
    rz *= inv;
    return pack_lanes(rx) | pack_lanes(ry) << 10 | pack_lanes(rz) << 20;
}

// Every vertex through its blended matrix, four at a time: the position, then the normals and
// tangents turned, renormalised and packed four lanes at once.
__attribute__((always_inline)) inline void bake_vertices(const columns* k, const float* fraction, vertex* vertices,
                                                         std::size_t count) {
    for (std::size_t start = 0; start < count; start += 4) {
        const std::size_t lanes = std::min<std::size_t>(4, count - start);
        // The first three columns of the four vertices' matrices, turned into their x, y and z a
        // vertex a lane; lanes past the end stay zero and are not written back.
        f4 block[3][4];
        if (lanes < 4)
            for (auto& column : block)
                for (auto& lane : column) lane = f4{};
        i4 normals{}, tangents{};
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            auto& v = vertices[start + lane];
            const auto& b = v.bone_indices_;
            const auto& w = v.bone_weights_;
            // M = K[b0] x w0 + K[b1] x w1 (+ K[b2] x w2 (+ K[b3] x w3)), element-wise, or K[b0] alone.
            f4 m[4];
            const f4* k0 = k[b[0]].c;
            if (w[1] == 0) {
                for (int c = 0; c < 4; ++c) m[c] = k0[c];
            } else {
                const f4* k1 = k[b[1]].c;
                const float w0 = fraction[w[0]], w1 = fraction[w[1]];
                for (int c = 0; c < 4; ++c) m[c] = k0[c] * w0 + k1[c] * w1;
                if (w[2] != 0) {
                    const f4* k2 = k[b[2]].c;
                    const float w2 = fraction[w[2]];
                    for (int c = 0; c < 4; ++c) m[c] += k2[c] * w2;
                    if (w[3] != 0) {
                        const f4* k3 = k[b[3]].c;
                        const float w3 = fraction[w[3]];
                        for (int c = 0; c < 4; ++c) m[c] += k3[c] * w3;
                    }
                }
            }
            const auto& p = v.position_;
            const f4 q = m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3];
            v.position_ = {q[0], q[1], q[2]};
            for (int c = 0; c < 3; ++c) block[c][lane] = m[c];
            normals[lane] = int32_t(v.normal_);
            tangents[lane] = int32_t(v.tangent_);
            v.bone_indices_ = {0, 0, 0, 0};
            v.bone_weights_ = {255, 0, 0, 0};
        }
        f4 mx[3], my[3], mz[3];
        for (int c = 0; c < 3; ++c) {
            f4 r0 = block[c][0], r1 = block[c][1], r2 = block[c][2], r3 = block[c][3];
#if defined(__SSE__)
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            mx[c] = r0;
            my[c] = r1;
            mz[c] = r2;
#else
            mx[c] = f4{r0[0], r1[0], r2[0], r3[0]};
            my[c] = f4{r0[1], r1[1], r2[1], r3[1]};
            mz[c] = f4{r0[2], r1[2], r2[2], r3[2]};
#endif
        }
        const i4 n = turn4(mx, my, mz, normals);
        const i4 t = turn4(mx, my, mz, tangents) | (tangents & int32_t(0xC0000000u));
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            vertices[start + lane].normal_ = uint32_t(n[lane]);
            vertices[start + lane].tangent_ = uint32_t(t[lane]);
        }
    }
}

void bake_vertices_default(const columns* k, const float* fraction, vertex* vertices, std::size_t count) {
    bake_vertices(k, fraction, vertices, count);
}

#if defined(__x86_64__)
// The vertex loop on eight lanes where the processor has AVX2 and FMA: a matrix as two halves of
// two columns each (so four keys blend in eight multiply-adds), and the directions of eight
// vertices turned, renormalised and packed at once, with the same rules as above.
#define VNT_BAKE_AVX2 __attribute__((target("avx2,fma")))

VNT_BAKE_AVX2 inline __m256i pack_lanes8(__m256 v) {
    v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q)); // NaN packs as 0
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-1.f)), _mm256_set1_ps(1.f));
    const __m256 half = _mm256_or_ps(_mm256_and_ps(v, _mm256_set1_ps(-0.f)), _mm256_set1_ps(0.5f));
    const __m256i q = _mm256_cvttps_epi32(_mm256_fmadd_ps(v, _mm256_set1_ps(511.f), half));
    return _mm256_and_si256(q, _mm256_set1_epi32(0x3FF));
}

VNT_BAKE_AVX2 inline __m256 inverse_length8(__m256 len2) {
    const __m256 one = _mm256_set1_ps(1.f);
    __m256 inverse;
    if (_mm256_movemask_ps(_mm256_cmp_ps(len2, _mm256_set1_ps(std::numeric_limits<float>::min()), _CMP_LT_OQ))) {
        inverse = _mm256_div_ps(one, _mm256_sqrt_ps(len2));
    } else {
        const __m256 y = _mm256_rsqrt_ps(len2);
        const __m256 h = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), len2), y), y);
        inverse = _mm256_mul_ps(y, _mm256_sub_ps(_mm256_set1_ps(1.5f), h));
    }
    const __m256 usable =
        _mm256_and_ps(_mm256_cmp_ps(len2, _mm256_setzero_ps(), _CMP_GT_OQ),
                      _mm256_cmp_ps(len2, _mm256_set1_ps(std::numeric_limits<float>::infinity()), _CMP_LT_OQ));
    return _mm256_blendv_ps(one, inverse, usable);
}

VNT_BAKE_AVX2 inline __m256i turn8(const __m256* mx, const __m256* my, const __m256* mz, __m256i packed) {
    const __m256 scale = _mm256_set1_ps(1.f / 511.f);
    const __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(packed, 22), 22)), scale);
    const __m256 y = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(packed, 12), 22)), scale);
    const __m256 z = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(packed, 2), 22)), scale);
    __m256 rx = _mm256_fmadd_ps(mx[2], z, _mm256_fmadd_ps(mx[1], y, _mm256_mul_ps(mx[0], x)));
    __m256 ry = _mm256_fmadd_ps(my[2], z, _mm256_fmadd_ps(my[1], y, _mm256_mul_ps(my[0], x)));
    __m256 rz = _mm256_fmadd_ps(mz[2], z, _mm256_fmadd_ps(mz[1], y, _mm256_mul_ps(mz[0], x)));
    const __m256 inv = inverse_length8(_mm256_fmadd_ps(rz, rz, _mm256_fmadd_ps(ry, ry, _mm256_mul_ps(rx, rx))));
    rx = _mm256_mul_ps(rx, inv);
    ry = _mm256_mul_ps(ry, inv);
    rz = _mm256_mul_ps(rz, inv);
    return _mm256_or_si256(_mm256_or_si256(pack_lanes8(rx), _mm256_slli_epi32(pack_lanes8(ry), 10)),
                           _mm256_slli_epi32(pack_lanes8(rz), 20));
}

VNT_BAKE_AVX2 void bake_vertices_avx2(const columns* k, const float* fraction, vertex* vertices, std::size_t count) {
    for (std::size_t start = 0; start < count; start += 8) {
        const std::size_t lanes = std::min<std::size_t>(8, count - start);
        // Column c of each lane's matrix (x, y, z, 0); lanes past the end stay zero, unwritten.
        __m128 block[3][8];
        if (lanes < 8)
            for (auto& column : block)
                for (auto& lane : column) lane = _mm_setzero_ps();
        alignas(32) int32_t normals[8] = {}, tangents[8] = {};
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            auto& v = vertices[start + lane];
            const auto& b = v.bone_indices_;
            const auto& w = v.bone_weights_;
            const float* k0 = reinterpret_cast<const float*>(k[b[0]].c);
            __m256 lo = _mm256_loadu_ps(k0), hi = _mm256_loadu_ps(k0 + 8);
            if (w[1] != 0) {
                const __m256 w0 = _mm256_set1_ps(fraction[w[0]]);
                lo = _mm256_mul_ps(lo, w0);
                hi = _mm256_mul_ps(hi, w0);
                for (int j = 1; j < 4 && w[std::size_t(j)] != 0; ++j) {
                    const float* kj = reinterpret_cast<const float*>(k[b[std::size_t(j)]].c);
                    const __m256 wj = _mm256_set1_ps(fraction[w[std::size_t(j)]]);
                    lo = _mm256_fmadd_ps(_mm256_loadu_ps(kj), wj, lo);
                    hi = _mm256_fmadd_ps(_mm256_loadu_ps(kj + 8), wj, hi);
                }
            }
            const auto& p = v.position_;
            const __m256 p01 = _mm256_setr_ps(p[0], p[0], p[0], p[0], p[1], p[1], p[1], p[1]);
            const __m256 p23 = _mm256_setr_ps(p[2], p[2], p[2], p[2], 1.f, 1.f, 1.f, 1.f);
            const __m256 sum = _mm256_fmadd_ps(hi, p23, _mm256_mul_ps(lo, p01));
            const __m128 q = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
            v.position_ = {_mm_cvtss_f32(q), _mm_cvtss_f32(_mm_shuffle_ps(q, q, 1)),
                           _mm_cvtss_f32(_mm_shuffle_ps(q, q, 2))};
            block[0][lane] = _mm256_castps256_ps128(lo);
            block[1][lane] = _mm256_extractf128_ps(lo, 1);
            block[2][lane] = _mm256_castps256_ps128(hi);
            normals[lane] = int32_t(v.normal_);
            tangents[lane] = int32_t(v.tangent_);
            v.bone_indices_ = {0, 0, 0, 0};
            v.bone_weights_ = {255, 0, 0, 0};
        }
        __m256 mx[3], my[3], mz[3];
        for (int c = 0; c < 3; ++c) {
            __m128 a0 = block[c][0], a1 = block[c][1], a2 = block[c][2], a3 = block[c][3];
            __m128 b0 = block[c][4], b1 = block[c][5], b2 = block[c][6], b3 = block[c][7];
            _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
            _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
            mx[c] = _mm256_set_m128(b0, a0);
            my[c] = _mm256_set_m128(b1, a1);
            mz[c] = _mm256_set_m128(b2, a2);
        }
        const __m256i packed_normals = _mm256_load_si256(reinterpret_cast<const __m256i*>(normals));
        const __m256i packed_tangents = _mm256_load_si256(reinterpret_cast<const __m256i*>(tangents));
        alignas(32) int32_t n[8], t[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(n), turn8(mx, my, mz, packed_normals));
        _mm256_store_si256(reinterpret_cast<__m256i*>(t),
                           _mm256_or_si256(turn8(mx, my, mz, packed_tangents),
                                           _mm256_and_si256(packed_tangents, _mm256_set1_epi32(int32_t(0xC0000000u)))));
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            vertices[start + lane].normal_ = uint32_t(n[lane]);
            vertices[start + lane].tangent_ = uint32_t(t[lane]);
        }
    }
}
#undef VNT_BAKE_AVX2
#endif

} // namespace

void bake_first_frame(mesh_data& mesh, bool portable_only) {
    auto& [g, animations, h] = mesh;
    if (animations.empty()) return;
    try {
        check_values(mesh, "bake");
    } catch (const std::runtime_error&) {
        refuse("the mesh's values do not match its counts");
    }
    auto& first = animations.front().second;
    if (first.frames_size_ == 0 || first.keys_.empty()) refuse("the first animation has no frame");
    // check_values has made keys_ frames x bones, so frame 0 holds bones_size_ keys, and has found
    // every vertex's bone indices below bones_size_.
    const uint32_t keys = g.bones_size_;

    // Each key once as columns, and the 256 weights as fractions, before the vertex loop.
    std::vector<columns> key_columns(keys);
    for (uint32_t i = 0; i < keys; ++i) {
        const bone_key& k = first.keys_[i];
        for (int c = 0; c < 4; ++c)
            key_columns[i].c[c] = f4{k[std::size_t(c)], k[std::size_t(4 + c)], k[std::size_t(8 + c)], 0.f};
    }
    float fraction[256];
    for (int w = 0; w < 256; ++w) fraction[w] = float(w) / 255.f;

#if defined(__x86_64__)
    if (!portable_only && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        bake_vertices_avx2(key_columns.data(), fraction, g.vertices_.data(), g.vertices_.size());
    else
#endif
        bake_vertices_default(key_columns.data(), fraction, g.vertices_.data(), g.vertices_.size());

    g.bones_size_ = 1;
    animations.resize(1);
    first.duration_ = 0;
    first.frames_size_ = 1;
    first.keys_.assign(1, bone_key{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
}

} // namespace vnt::skm
