#include "vnt/renderer_common/internal/physics/particle_system.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace vnt {

namespace {

constexpr float no_length = 1e-12f;

uint32_t tick_of(float time_s) {
    const float ticks = time_s / bone_physics::particle_system::step_seconds;
    if (!(ticks >= 0.f) || std::isinf(ticks)) return 0; // NaN, negative or infinite
    return uint32_t(uint64_t(std::fmod(double(ticks), 4294967296.0)));
}

// Moves a and b toward their rest distance by scale of the full correction; coinciding particles
// have no direction and are left alone.
inline void pull(glm::vec3* pos, const float* inv_masses, uint16_t a, uint16_t b, float rest_length, float scale) {
    const float wa = inv_masses[a];
    const float wb = inv_masses[b];
    const float w = wa + wb;
    if (w == 0.f) return;
    glm::vec3 d = pos[a] - pos[b];
    const float len2 = glm::dot(d, d);
    if (len2 < no_length) return;
    const float len = std::sqrt(len2);
    // One division for the correction and both shares.
    d = d * ((len - rest_length) * scale / (len * w));
    pos[a] -= d * wa;
    pos[b] += d * wb;
}

} // namespace

glm::mat3 rotation_between(const glm::vec3& a, const glm::vec3& b) {
    const glm::vec3 v = glm::cross(a, b);
    const float c = glm::dot(a, b);
    if (1.f + c <= 1e-6f) {
        // Opposite: the half turn 2·n·nᵀ − I about a unit axis n perpendicular to a.
        const glm::vec3 helper = std::abs(a.x) < 0.57f   ? glm::vec3(1, 0, 0)
                                 : std::abs(a.y) < 0.57f ? glm::vec3(0, 1, 0)
                                                         : glm::vec3(0, 0, 1);
        const glm::vec3 n = glm::normalize(glm::cross(a, helper));
        glm::mat3 r(-1.f);
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row) r[col][row] += 2.f * n[col] * n[row];
        return r;
    }
    const float k = 1.f / (1.f + c);
    // Column-major: r[col][row].
    glm::mat3 r;
    r[0] = glm::vec3(c + k * v.x * v.x, k * v.x * v.y + v.z, k * v.x * v.z - v.y);
    r[1] = glm::vec3(k * v.y * v.x - v.z, c + k * v.y * v.y, k * v.y * v.z + v.x);
    r[2] = glm::vec3(k * v.z * v.x + v.y, k * v.z * v.y - v.x, c + k * v.z * v.z);
    return r;
}

glm::mat4 rotation_between_4(const glm::vec3& a, const glm::vec3& b) { return glm::mat4(rotation_between(a, b)); }

bone_physics::particle_system::particle_system(const std::vector<glm::vec3>& positions,
                                               const std::vector<float>& inv_masses,
                                               const std::vector<uint16_t>& parents)
    : inv_masses_(inv_masses), positions_{positions, positions} {
    for (std::size_t i = 0; i < parents.size() && i < positions.size(); ++i) {
        const uint16_t p = parents[i];
        if (p == i || p >= positions.size()) continue;
        if (inv_masses[i] == 0.f && inv_masses[p] == 0.f) continue;
        links_.push_back({uint16_t(i), p, glm::length(positions[i] - positions[p])});
    }
    hierarchy_links_count_ = uint32_t(links_.size());
}

void bone_physics::particle_system::place(const std::vector<glm::vec3>& rest_positions, const glm::mat4& transform) {
    if (transform[3][3] == 0.f) return;
    auto& a = positions_[0];
    auto& b = positions_[1];
    for (std::size_t i = 0; i < inv_masses_.size(); ++i) {
        if (!place_all_ && inv_masses_[i] != 0.f) continue;
        const glm::vec3 p = glm::vec3(transform * glm::vec4(rest_positions[i], 1.f));
        a[i] = p;
        b[i] = p;
    }
    place_all_ = false;
}

uint32_t bone_physics::particle_system::step(const glm::mat4& transform, const glm::quat& rotation, float time_s) {
    const glm::vec3 acceleration = glm::conjugate(rotation) * gravity_;
    const uint32_t tick = tick_of(time_s);
    const uint32_t steps = tick > last_tick_ ? std::min(max_steps, tick - last_tick_) : 1u;
    for (uint32_t s = 0; s < steps; ++s) {
        integrate(acceleration);
        solve_constraints(transform);
        solve_constraints(transform);
    }
    last_tick_ = tick;
    return steps;
}

void bone_physics::particle_system::integrate(const glm::vec3& acceleration) {
    const glm::vec3 a = acceleration * 0.00027777781f;
    const auto& cur = positions_[current_];
    auto& prev = positions_[current_ ^ 1u];
    for (std::size_t i = 0; i < inv_masses_.size(); ++i)
        prev[i] = cur[i] + (cur[i] - prev[i]) * damping_ + a * inv_masses_[i];
    current_ ^= 1u;
}

void bone_physics::particle_system::solve_constraints(const glm::mat4& transform) {
    auto& pos = positions_[current_];
    glm::vec3* p_pos = pos.data();
    const float* masses = inv_masses_.data();
    for (const auto& l : links_) pull(p_pos, masses, l.from, l.to, l.rest_length, 1.f);
    for (const auto& c : soft_constraints_) pull(p_pos, masses, c.from, c.to, c.rest_length, c.stiffness);
    for (const auto& s : spheres_) {
        const float r2 = s.radius * s.radius;
        if (!(r2 > 0.f)) continue; // pushes nothing
        const glm::vec3 centre = glm::vec3(transform * glm::vec4(s.center, 1.f));
        for (auto& p : pos) {
            const glm::vec3 d = p - centre;
            const float d2 = glm::dot(d, d);
            if (r2 > d2 && d2 >= no_length) p = centre + d * std::sqrt(r2 / d2);
        }
    }
}

void bone_physics::particle_system::update_bones(const glm::mat4& transform, const std::vector<glm::mat4>& local,
                                                 const std::vector<glm::vec3>& tip_offsets,
                                                 const std::vector<uint16_t>& parents,
                                                 std::vector<glm::mat4>& global) const {
    const auto& cur = positions_[current_];
    for (std::size_t i = 0; i < global.size(); ++i) {
        const uint16_t p = parents[i];
        global[i] = p < i ? global[p] * local[i] : transform * local[i];
        if (inv_masses_[i] == 0.f) continue;
        const glm::vec3 pivot = cur[p];
        const glm::vec3 tip = glm::vec3(global[i] * glm::vec4(tip_offsets[i], 1.f)) - pivot;
        const glm::vec3 target = cur[i] - pivot;
        const float tip2 = glm::dot(tip, tip);
        const float target2 = glm::dot(target, target);
        if (tip2 < no_length || target2 < no_length) continue;
        // translate(pivot) · R · translate(-pivot) · global, column by column: each column's xyz turns
        // about the pivot in proportion to its w.
        const glm::mat3 r = rotation_between(tip / std::sqrt(tip2), target / std::sqrt(target2));
        const glm::vec3 shift = pivot - r * pivot;
        glm::mat4& g = global[i];
        for (int c = 0; c < 4; ++c) {
            const glm::vec3 turned = r * glm::vec3(g[c]) + shift * g[c].w;
            g[c] = glm::vec4(turned, g[c].w);
        }
    }
}

void bone_physics::particle_system::reset() {
    place_all_ = true;
    current_ = 0;
    last_tick_ = 0;
}

} // namespace vnt
