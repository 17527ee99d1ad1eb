#include "vnt/renderer_common/internal/gltf/tangents.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <glm/geometric.hpp>

namespace vnt::gltf {

namespace {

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
    constexpr uint32_t none = UINT32_MAX;
    // Each used vertex's attributes, read at its first corner; weld[v] marks a vertex as seen.
    std::vector<uint32_t> corner_vertex(corners);
    std::vector<glm::vec3> positions(source.vertex_count), normals(source.vertex_count);
    std::vector<glm::vec2> uvs(source.vertex_count);
    std::vector<uint32_t> weld(source.vertex_count, none);
    std::vector<uint32_t> used;
    for (size_t f = 0; f < source.face_count; ++f)
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = source.vertex(f, c);
            if (v >= source.vertex_count) return false;
            corner_vertex[3 * f + size_t(c)] = v;
            if (weld[v] != none) continue;
            weld[v] = v;
            used.push_back(v);
            positions[v] = source.position(f, c);
            normals[v] = source.normal(f, c);
            uvs[v] = source.uv(f, c);
            if (!finite(positions[v]) || !finite(normals[v]) || !std::isfinite(uvs[v].x) || !std::isfinite(uvs[v].y))
                return false;
        }

    // Vertices with equal position, normal and uv are one: each gets the first such vertex.
    {
        size_t capacity = 16;
        while (capacity < used.size() * 2) capacity *= 2;
        std::vector<uint32_t> slots(capacity, none);
        const float_key_hash<8> hash;
        const auto key_of = [&](uint32_t v) {
            const glm::vec3& p = positions[v];
            const glm::vec3& n = normals[v];
            return float_key<8>{{p.x, p.y, p.z, n.x, n.y, n.z, uvs[v].x, uvs[v].y}};
        };
        for (uint32_t v : used) {
            const auto key = key_of(v);
            size_t slot = hash(key) & (capacity - 1);
            while (slots[slot] != none && !(key_of(slots[slot]) == key)) slot = (slot + 1) & (capacity - 1);
            if (slots[slot] == none) slots[slot] = v;
            weld[v] = slots[slot];
        }
    }

    // Each face's unit tangent (the direction of increasing u) and handedness (the sign of its
    // texture-space area). Corners of one welded vertex and one handedness form a group and sum
    // their faces' tangents; the sum is made orthogonal to the normal below.
    std::vector<uint32_t> group_of_weld[2] = {std::vector<uint32_t>(source.vertex_count, none),
                                              std::vector<uint32_t>(source.vertex_count, none)};
    std::vector<int8_t> negative(source.face_count);
    std::vector<glm::vec3> sums;
    std::vector<uint32_t> group_vertex; // the welded vertex of each group
    sums.reserve(used.size());
    group_vertex.reserve(used.size());
    for (size_t f = 0; f < source.face_count; ++f) {
        const uint32_t* v = &corner_vertex[3 * f];
        const glm::vec3 e1 = positions[v[1]] - positions[v[0]];
        const glm::vec3 e2 = positions[v[2]] - positions[v[0]];
        const glm::vec2 d1 = uvs[v[1]] - uvs[v[0]];
        const glm::vec2 d2 = uvs[v[2]] - uvs[v[0]];
        const float area = d1.x * d2.y - d2.x * d1.y;
        negative[f] = area < 0.f;
        const glm::vec3 t = (e1 * d2.y - e2 * d1.y) * (area < 0.f ? -1.f : 1.f);
        const float length = glm::length(t);
        const glm::vec3 unit = area != 0.f && length > 0.f && std::isfinite(length) ? t / length : glm::vec3(0.f);
        for (int c = 0; c < 3; ++c) {
            const uint32_t w = weld[v[c]];
            uint32_t& group = group_of_weld[negative[f]][w];
            if (group == none) {
                group = uint32_t(sums.size());
                sums.emplace_back(0.f);
                group_vertex.push_back(w);
            }
            sums[group] += unit;
        }
    }

    for (size_t g = 0; g < sums.size(); ++g) {
        const glm::vec3& n = normals[group_vertex[g]];
        const float n_length = glm::length(n);
        const glm::vec3 unit_n = n_length > 0.f ? n / n_length : glm::vec3(0.f);
        const glm::vec3 t = sums[g] - unit_n * glm::dot(unit_n, sums[g]);
        const float length = glm::length(t);
        sums[g] = length > 1e-6f && std::isfinite(length) ? t / length : any_orthogonal(unit_n);
    }
    for (size_t k = 0; k < corners; ++k) {
        const size_t f = k / 3;
        const uint32_t group = group_of_weld[negative[f]][weld[corner_vertex[k]]];
        source.set_tangent(sums[group], negative[f] ? -1.f : 1.f, f, int(k % 3));
    }
    return true;
}

} // namespace vnt::gltf
