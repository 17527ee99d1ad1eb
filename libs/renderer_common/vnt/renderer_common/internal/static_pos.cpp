/*
 * Builds a vertex and index list from a mesh and adds a band of triangles along its border.
 * find_boundary_loops cancels edges shared by two triangles and chains the rest into loops;
 * process_static_pos requires exactly one closed loop and duplicates its vertices with texture
 * coordinates pushed outwards. The band has no width in position, only in texture space.
 */
#include "vnt/renderer_common/internal/static_pos.hpp"

#include <set>

#include "vnt/utils/error.hpp"

namespace vnt {

std::vector<std::vector<uint16_t>> find_boundary_loops(const uint16_t* triangles, std::size_t triangle_count) {
    // Directed edges a -> b as (a << 16) | b; an edge whose opposite is already there is shared by two
    // triangles and leaves the set with it.
    std::set<uint32_t> edges;
    const auto offer = [&edges](uint32_t a, uint32_t b) {
        // Cancelling needs neighbours to run along a shared edge in opposite directions. Triangles
        // (0,1,2) and (2,1,3) drop 1-2 and leave 0->1, 1->3, 2->0 and 3->2, giving the loop
        // 0,1,3,2,0.
        if (edges.erase((b << 16) | a) == 0) edges.insert((a << 16) | b);
    };
    for (std::size_t t = 0; t < triangle_count; ++t) {
        const uint32_t i = triangles[3 * t], j = triangles[3 * t + 1], k = triangles[3 * t + 2];
        offer(i, j);
        offer(j, k);
        offer(k, i);
    }

    std::vector<std::vector<uint16_t>> loops;
    while (!edges.empty()) {
        uint32_t edge = *edges.begin();
        edges.erase(edges.begin());
        std::vector<uint16_t> loop{static_cast<uint16_t>(edge >> 16)};
        for (;;) {
            const auto current = static_cast<uint16_t>(edge & 0xFFFFu);
            loop.push_back(current);
            if (current == loop.front()) break;
            // The start vertex is in the high bits, so this finds the edge from current with the
            // smallest end. If there is none, the loop stays open, with different first and last
            // entries.
            const auto next = edges.lower_bound(uint32_t(current) << 16);
            if (next == edges.end() || (*next >> 16) != current) break;
            edge = *next;
            edges.erase(next);
        }
        loops.push_back(std::move(loop));
    }
    return loops;
}

namespace {

// Equals 2t - 0.5, doubling the distance from the centre: 0 becomes -0.5, 0.5 stays and 1 becomes
// 1.5.
float ring_coordinate(float t) { return ((t * 2.f - 1.f) * 2.f) * 0.5f + 0.5f; }

} // namespace

static_pos_mesh process_static_pos(const static_mesh_data& mesh) {
    VNT_CHECK(mesh.positions.size() % 3 == 0);
    const std::size_t n = mesh.positions.size() / 3;
    VNT_CHECK(mesh.tex_coords.size() == 2 * n);
    VNT_CHECK(mesh.triangles.size() % 3 == 0);
    for (uint16_t index : mesh.triangles) VNT_CHECK(index < n);

    const auto loops = find_boundary_loops(mesh.triangles.data(), mesh.triangles.size() / 3);
    VNT_CHECK(loops.size() == 1 && !loops[0].empty() && loops[0].front() == loops[0].back());
    const auto& loop = loops[0];
    // The loop repeats its first vertex at the end, so it has one edge fewer than entries.
    const std::size_t l = loop.size() - 1;
    // Keeps the highest new index, n + l - 1, within 16 bits.
    VNT_CHECK(n + l <= 65536);

    const auto vertex = [&mesh](std::size_t i) {
        return static_pos_vertex{
            {mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]},
            {float(mesh.tex_coords[2 * i]) / 65535.f, float(mesh.tex_coords[2 * i + 1]) / 65535.f}};
    };

    std::vector<static_pos_vertex> vertices;
    vertices.reserve(n + l);
    for (std::size_t i = 0; i < n; ++i) vertices.push_back(vertex(i));
    for (std::size_t j = 0; j < l; ++j) {
        auto v = vertex(loop[j]);
        v.uv = {ring_coordinate(v.uv[0]), ring_coordinate(v.uv[1])};
        vertices.push_back(v);
    }

    std::vector<uint16_t> indices;
    indices.reserve(mesh.triangles.size() + 6 * l);
    indices.assign(mesh.triangles.begin(), mesh.triangles.end());
    for (std::size_t k = 0; k < l; ++k) {
        const uint16_t a = loop[k], b = loop[k + 1];
        // The modulo joins the last quad to the first new vertex: with n = 4 and l = 4, k = 3
        // gives c = 7 and d = 4.
        const auto c = static_cast<uint16_t>(n + k), d = static_cast<uint16_t>(n + (k + 1) % l);
        indices.insert(indices.end(), {a, b, c, c, b, d});
    }
    return {std::move(vertices), std::move(indices)};
}

} // namespace vnt
