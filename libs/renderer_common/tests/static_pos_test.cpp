#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vnt/renderer_common/internal/static_pos.hpp"

namespace {

using namespace vnt;
using loops_t = std::vector<std::vector<uint16_t>>;

struct loop_case {
    const char* name;
    std::vector<uint16_t> triangles;
    loops_t loops;
};

TEST(static_pos, boundary_loops) {
    const loop_case cases[] = {
        {"one triangle", {0, 1, 2}, {{0, 1, 2, 0}}},
        {"two triangles sharing 1-2", {0, 1, 2, 2, 1, 3}, {{0, 1, 3, 2, 0}}},
        // A fan of four triangles around vertex 4: only the outer square remains.
        {"closed fan", {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4}, {{0, 1, 2, 3, 0}}},
        // Two separate triangles give two loops, the one with the smaller first edge first.
        {"two islands", {3, 4, 5, 0, 1, 2}, {{0, 1, 2, 0}, {3, 4, 5, 3}}},
        // The same directed edge 0 -> 1 twice is kept once: after the closed loop the walk 1, 3, 0
        // finds no edge leaving 0 and ends open.
        {"inconsistent winding", {0, 1, 2, 0, 1, 3}, {{0, 1, 2, 0}, {1, 3, 0}}},
        // At vertex 2 two boundary edges leave; the walk takes the smaller one (2 -> 1).
        {"two ways out of a vertex", {0, 2, 1, 0, 1, 3, 4, 5, 2}, {{0, 2, 1, 3, 0}, {2, 4, 5, 2}}},
        {"no triangles", {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_boundary_loops(c.triangles.data(), c.triangles.size() / 3), c.loops) << c.name;
}

// Two triangles over a unit square of texture coordinates, positions chosen to tell vertices apart.
struct square {
    std::vector<float> positions{0, 0, 10, 1, 0, 11, 0, 1, 12, 1, 1, 13};
    std::vector<uint16_t> uvs{0, 0, 65535, 0, 0, 65535, 65535, 65535};
    std::vector<uint16_t> triangles{0, 1, 2, 2, 1, 3};
    static_mesh_data record() const { return {positions, uvs, triangles}; }
};

TEST(static_pos, the_skirt_joins_each_boundary_edge_to_the_outer_ring) {
    const square s;
    const auto [vertices, indices] = process_static_pos(s.record());
    // Loop 0, 1, 3, 2, 0: four ring vertices after the four mesh vertices.
    ASSERT_EQ(vertices.size(), 8u);
    ASSERT_EQ(indices.size(), 6u + 6u * 4u);
    EXPECT_EQ(vertices[1].position, (std::array<float, 3>{1, 0, 11}));
    EXPECT_EQ(vertices[1].uv, (std::array<float, 2>{1, 0}));
    const uint16_t loop[] = {0, 1, 3, 2};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(vertices[4 + j].position, vertices[loop[j]].position) << j;
        for (int c = 0; c < 2; ++c) EXPECT_FLOAT_EQ(vertices[4 + j].uv[c], 2 * vertices[loop[j]].uv[c] - 0.5f) << j;
    }
    EXPECT_EQ(std::vector<uint16_t>(indices.begin(), indices.begin() + 6), s.triangles);
    const std::vector<uint16_t> skirt(indices.begin() + 6, indices.end());
    EXPECT_EQ(skirt, (std::vector<uint16_t>{0, 1, 4, 4, 1, 5, 1, 3, 5, 5, 3, 6, 3, 2, 6, 6, 2, 7,
                                            // the last quad closes the ring: 7 then 4
                                            2, 0, 7, 7, 0, 4}));
}

TEST(static_pos, ring_texture_coordinates_move_to_twice_their_distance_from_the_centre) {
    struct uv_case {
        uint16_t u, v;
        float ring_u, ring_v;
    };
    const uv_case cases[] = {{32768, 32768, 0.5f, 0.5f}, {65535, 16384, 1.5f, 0.f}, {0, 61603, -0.5f, 1.38f}};
    for (const auto& c : cases) {
        // One triangle whose vertex 0 carries the case's coordinate; vertex 0 is ring vertex 3.
        const std::vector<float> positions(9, 0.f);
        const std::vector<uint16_t> uvs{c.u, c.v, 0, 0, 0, 0};
        const std::vector<uint16_t> triangles{0, 1, 2};
        const auto [vertices, indices] = process_static_pos({positions, uvs, triangles});
        ASSERT_EQ(vertices.size(), 6u);
        EXPECT_NEAR(vertices[3].uv[0], c.ring_u, 1e-4f) << c.u;
        EXPECT_NEAR(vertices[3].uv[1], c.ring_v, 1e-4f) << c.v;
    }
}

TEST(static_pos, tables_without_one_closed_loop_or_out_of_range_are_refused) {
    const std::vector<float> positions(18, 0.f);
    const std::vector<uint16_t> uvs(12, 0);
    struct bad_case {
        const char* name;
        std::vector<uint16_t> triangles;
        std::size_t uv_count;
    };
    const bad_case cases[] = {
        {"two loops", {0, 1, 2, 3, 4, 5}, 12},
        {"no triangles", {}, 12},
        {"index past the vertices", {0, 1, 6}, 12},
        {"fewer texture coordinates than positions", {0, 1, 2}, 10},
    };
    for (const auto& c : cases)
        EXPECT_THROW(process_static_pos({positions, std::span(uvs).first(c.uv_count), c.triangles}), std::logic_error)
            << c.name;
}

} // namespace
