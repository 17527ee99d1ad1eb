#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "vnt/renderer_common/internal/io/skm.hpp"

namespace vnt::skm {

namespace {

[[noreturn]] void refuse(const std::string& reason) {
    throw std::invalid_argument("Cannot bake the first frame: " + reason);
}

// The packed-vector rules of the file format (three 10-bit two's-complement components standing for
// q / 511), here inline for the vertex loop.
inline float unpack_component(uint32_t bits) { return float(int32_t(bits << 22) >> 22) * (1.f / 511.f); }

inline uint32_t pack_component(float v) {
    v = v == v ? v : 0.f; // NaN packs as 0
    v = std::min(1.f, std::max(-1.f, v));
    const float scaled = v * 511.f + std::copysign(0.5f, v);
    return uint32_t(int32_t(scaled)) & 0x3FFu;
}

// The packed direction through the three rows of m without translation, renormalised (a zero or
// non-finite result is packed as it comes), packed again with bits 30-31 clear.
inline uint32_t turn(const float* m, uint32_t packed) {
    const float x = unpack_component(packed), y = unpack_component(packed >> 10), z = unpack_component(packed >> 20);
    float rx = m[0] * x + m[1] * y + m[2] * z;
    float ry = m[4] * x + m[5] * y + m[6] * z;
    float rz = m[8] * x + m[9] * y + m[10] * z;
    const float len2 = rx * rx + ry * ry + rz * rz;
    if (len2 > 0.f && len2 < std::numeric_limits<float>::infinity()) {
        const float inv = 1.f / std::sqrt(len2);
        rx *= inv;
        ry *= inv;
        rz *= inv;
    }
    return pack_component(rx) | pack_component(ry) << 10 | pack_component(rz) << 20;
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

    const bone_key* k = first.keys_.data();
    for (auto& v : g.vertices_) {
        const auto& b = v.bone_indices_;
        const auto& w = v.bone_weights_;
        // M = K[b0] x w0 + K[b1] x w1 (+ K[b2] x w2 (+ K[b3] x w3)), element-wise over the twelve
        // floats, or K[b0] alone.
        const float* k0 = k[b[0]].data();
        float m[12];
        if (w[1] == 0) {
            for (int e = 0; e < 12; ++e) m[e] = k0[e];
        } else {
            const float* k1 = k[b[1]].data();
            const float w0 = float(w[0]) / 255.f, w1 = float(w[1]) / 255.f;
            for (int e = 0; e < 12; ++e) m[e] = k0[e] * w0 + k1[e] * w1;
            if (w[2] != 0) {
                const float* k2 = k[b[2]].data();
                const float w2 = float(w[2]) / 255.f;
                for (int e = 0; e < 12; ++e) m[e] += k2[e] * w2;
                if (w[3] != 0) {
                    const float* k3 = k[b[3]].data();
                    const float w3 = float(w[3]) / 255.f;
                    for (int e = 0; e < 12; ++e) m[e] += k3[e] * w3;
                }
            }
        }
        const auto& p = v.position_;
        v.position_ = {m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3], m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7],
                       m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11]};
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
