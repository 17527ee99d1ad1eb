#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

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
// q / 511), here inline for the vertex loop.
inline float unpack_component(uint32_t bits) { return float(int32_t(bits << 22) >> 22) * (1.f / 511.f); }

inline f4 unpack(uint32_t packed) {
    return f4{unpack_component(packed), unpack_component(packed >> 10), unpack_component(packed >> 20), 0.f};
}

// Lane by lane: NaN packs as 0, the rest clamps to [-1, 1] and rounds half away from zero.
inline uint32_t pack(f4 v) {
    v = v == v ? v : f4{};
    v = f4{-1.f, -1.f, -1.f, -1.f} < v ? v : f4{-1.f, -1.f, -1.f, -1.f};
    v = v < f4{1.f, 1.f, 1.f, 1.f} ? v : f4{1.f, 1.f, 1.f, 1.f};
    i4 bits;
    std::memcpy(&bits, &v, sizeof bits);
    const i4 half_bits = (bits & int32_t(0x80000000u)) | 0x3F000000; // copysign(0.5, v)
    f4 half;
    std::memcpy(&half, &half_bits, sizeof half);
    const i4 q = __builtin_convertvector(v * 511.f + half, i4) & 0x3FF;
    return uint32_t(q[0]) | uint32_t(q[1]) << 10 | uint32_t(q[2]) << 20;
}

// The packed direction through m without translation, renormalised (a zero or non-finite result is
// packed as it comes), packed again with bits 30-31 clear.
inline uint32_t turn(const f4* m, uint32_t packed) {
    const f4 d = unpack(packed);
    f4 r = m[0] * d[0] + m[1] * d[1] + m[2] * d[2];
    const float len2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    if (len2 > 0.f && len2 < std::numeric_limits<float>::infinity()) r *= 1.f / std::sqrt(len2);
    return pack(r);
}

} // namespace

void bake_first_frame(mesh_data& mesh) {
    auto& [g, animations, h] = mesh;
    if (animations.empty()) return;
    try {
        check_values(mesh, "bake");
    } catch (const std::runtime_error&) {
        refuse("the mesh's values do not match its counts");
    }
    auto& first = animations.front().second;
    if (first.frames_size_ == 0 || first.keys_.empty()) refuse("the first animation has no frame");
    // check_values has made keys_ frames x bones, so frame 0 holds bones_size_ keys.
    const uint32_t keys = g.bones_size_;
    for (const auto& v : g.vertices_)
        for (const uint8_t b : v.bone_indices_)
            if (b >= keys)
                refuse("bone " + std::to_string(b) + " has no key in frame 0 (" + std::to_string(keys) + " keys)");

    // Each key once as columns, and the 256 weights as fractions, before the vertex loop.
    std::vector<columns> key_columns(keys);
    for (uint32_t i = 0; i < keys; ++i) {
        const bone_key& k = first.keys_[i];
        for (int c = 0; c < 4; ++c)
            key_columns[i].c[c] = f4{k[std::size_t(c)], k[std::size_t(4 + c)], k[std::size_t(8 + c)], 0.f};
    }
    float fraction[256];
    for (int w = 0; w < 256; ++w) fraction[w] = float(w) / 255.f;

    const columns* k = key_columns.data();
    for (auto& v : g.vertices_) {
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
        v.normal_ = turn(m, v.normal_);
        v.tangent_ = turn(m, v.tangent_) | (v.tangent_ & 0xC0000000u);
        v.bone_indices_ = {0, 0, 0, 0};
        v.bone_weights_ = {255, 0, 0, 0};
    }

    g.bones_size_ = 1;
    animations.resize(1);
    first.duration_ = 0;
    first.frames_size_ = 1;
    first.keys_.assign(1, bone_key{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
}

} // namespace vnt::skm
