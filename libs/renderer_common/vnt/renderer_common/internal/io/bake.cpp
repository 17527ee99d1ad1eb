#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "vnt/renderer_common/internal/io/skm.hpp"

namespace vnt::skm {

namespace {

[[noreturn]] void refuse(const std::string& reason) {
    throw std::invalid_argument("Cannot bake the first frame: " + reason);
}

// dir (no translation) through the three rows of m, renormalised; a zero result stays zero.
glm::vec3 turn(const bone_key& m, const glm::vec3& v) {
    const glm::vec3 r(m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
                      m[8] * v.x + m[9] * v.y + m[10] * v.z);
    const float len2 = r.x * r.x + r.y * r.y + r.z * r.z;
    if (!(len2 > 0.f) || !std::isfinite(len2)) return r;
    return r * (1.f / std::sqrt(len2));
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
        bone_key m = k[b[0]];
        if (w[1] != 0) {
            const float w0 = float(w[0]) / 255.f, w1 = float(w[1]) / 255.f;
            for (int e = 0; e < 12; ++e) m[e] = k[b[0]][e] * w0 + k[b[1]][e] * w1;
            if (w[2] != 0) {
                const float w2 = float(w[2]) / 255.f;
                for (int e = 0; e < 12; ++e) m[e] += k[b[2]][e] * w2;
                if (w[3] != 0) {
                    const float w3 = float(w[3]) / 255.f;
                    for (int e = 0; e < 12; ++e) m[e] += k[b[3]][e] * w3;
                }
            }
        }
        const auto& p = v.position_;
        v.position_ = {m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3], m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7],
                       m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11]};
        v.normal_ = pack_normal(turn(m, unpack_xyz(v.normal_)));
        v.tangent_ = pack_normal(turn(m, unpack_xyz(v.tangent_))) | (v.tangent_ & 0xC0000000u);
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
