#include "vnt/renderer_common/internal/gltf/tangents.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <glm/geometric.hpp>

namespace vnt::gltf {

namespace {

// The attributes that decide whether two corners share a tangent: position, normal, uv, sign.
using corner_key = float_key<9>;

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A unit vector orthogonal to n (any, when n has no length).
glm::vec3 any_orthogonal(const glm::vec3& n) {
    const glm::vec3 axis = std::fabs(n.x) < 0.9f ? glm::vec3(1.f, 0.f, 0.f) : glm::vec3(0.f, 1.f, 0.f);
    const glm::vec3 t = glm::cross(n, axis);
    const float length = glm::length(t);
    return length > 0.f ? t / length : glm::vec3(1.f, 0.f, 0.f);
}

} // namespace

bool generate_tangent_space(const tangent_space_source& source) {
    const size_t corners = source.face_count * 3;
    std::vector<glm::vec3> positions(corners), normals(corners);
    std::vector<glm::vec2> uvs(corners);
    for (size_t f = 0; f < source.face_count; ++f)
        for (int c = 0; c < 3; ++c) {
            const size_t k = 3 * f + size_t(c);
            positions[k] = source.position(f, c);
            normals[k] = source.normal(f, c);
            uvs[k] = source.uv(f, c);
            if (!finite(positions[k]) || !finite(normals[k]) || !std::isfinite(uvs[k].x) || !std::isfinite(uvs[k].y))
                return false;
        }

    // Each face's unit tangent (the direction of increasing u) and handedness.
    std::vector<glm::vec3> face_tangents(source.face_count);
    std::vector<float> signs(source.face_count);
    for (size_t f = 0; f < source.face_count; ++f) {
        const size_t k = 3 * f;
        const glm::vec3 e1 = positions[k + 1] - positions[k];
        const glm::vec3 e2 = positions[k + 2] - positions[k];
        const glm::vec2 d1 = uvs[k + 1] - uvs[k];
        const glm::vec2 d2 = uvs[k + 2] - uvs[k];
        const float area = d1.x * d2.y - d2.x * d1.y;
        signs[f] = area < 0.f ? -1.f : 1.f;
        glm::vec3 t = (e1 * d2.y - e2 * d1.y) * signs[f];
        const float length = glm::length(t);
        face_tangents[f] = area != 0.f && length > 0.f && std::isfinite(length) ? t / length : glm::vec3(0.f);
    }

    // Corners with equal position, normal, uv and handedness form one group and sum their faces'
    // tangents, each made orthogonal to the corner's normal.
    std::unordered_map<corner_key, size_t, float_key_hash<9>> groups;
    groups.reserve(corners);
    std::vector<size_t> group_of(corners);
    std::vector<glm::vec3> sums;
    std::vector<glm::vec3> group_normals;
    for (size_t k = 0; k < corners; ++k) {
        const glm::vec3& p = positions[k];
        const glm::vec3& n = normals[k];
        const corner_key key{{p.x, p.y, p.z, n.x, n.y, n.z, uvs[k].x, uvs[k].y, signs[k / 3]}};
        const auto [it, added] = groups.try_emplace(key, sums.size());
        if (added) {
            sums.emplace_back(0.f);
            group_normals.push_back(n);
        }
        group_of[k] = it->second;
        const glm::vec3 t = face_tangents[k / 3];
        glm::vec3 projected = t - n * glm::dot(n, t);
        const float length = glm::length(projected);
        if (length > 0.f && std::isfinite(length)) sums[it->second] += projected / length;
    }

    std::vector<glm::vec3> results(sums.size());
    for (size_t g = 0; g < sums.size(); ++g) {
        const glm::vec3& n = group_normals[g];
        const float n_length = glm::length(n);
        const glm::vec3 unit_n = n_length > 0.f ? n / n_length : glm::vec3(0.f);
        const glm::vec3 t = sums[g] - unit_n * glm::dot(unit_n, sums[g]);
        const float length = glm::length(t);
        results[g] = length > 1e-6f && std::isfinite(length) ? t / length : any_orthogonal(unit_n);
    }
    for (size_t k = 0; k < corners; ++k) source.set_tangent(results[group_of[k]], signs[k / 3], k / 3, int(k % 3));
    return true;
}

} // namespace vnt::gltf
