/*
 * Checks mesh building helpers against small examples worked out by hand and against properties
 * that must hold for larger input. The index list tests run tables of cases through one call each,
 * and the triangle ordering is also tried on a big grid. The lash tests start from synthetic
 * tables: first a single strip entry with known coordinates, then whole strips against a formula
 * for the vector's size. The rest covers the search for a face tracker up the entity tree and the
 * layout of the screen matrix. Each test builds its own input, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene_testing.hpp"
#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/meshes/generator_tables.hpp"
#include "vnt/scene/internal/assets/meshes/lash_builder.hpp"
#include "vnt/scene/internal/assets/meshes/tracking.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"

namespace {

using namespace vnt;
using namespace vnt::assets;
namespace api = vnt::interfaces;

TEST(mesh_builders, wireframe_edges_are_unique_larger_vertex_first_and_sorted) {
    struct edge_case {
        const char* name;
        std::vector<uint16_t> triangles;
        std::vector<uint16_t> lines;
    };
    // Lines are pairs sorted by the larger vertex, then by the smaller. In the first case two
    // triangles have six edges, but 1-2 occurs in both and is written once, which leaves five
    // pairs.
    const edge_case cases[] = {
        {"two triangles sharing 1-2", {0, 1, 2, 2, 1, 3}, {1, 0, 2, 0, 2, 1, 3, 1, 3, 2}},
        {"order of the list, not of the triangles", {5, 4, 3}, {4, 3, 5, 3, 5, 4}},
        {"the degenerate edge 0-0 is never written", {0, 0, 1}, {1, 0}},
        {"a trailing partial triangle is ignored", {0, 1, 2, 7}, {1, 0, 2, 0, 2, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(wireframe_edges(c.triangles.data(), c.triangles.size()), c.lines) << c.name;
}

TEST(mesh_builders, vertex_reuse_order_puts_neighbours_next_and_keeps_every_triangle_as_it_is) {
    struct order_case {
        const char* name;
        std::vector<uint16_t> triangles;
        std::vector<uint16_t> ordered;
    };
    // In the second case, after 0 1 2 the triangle 2 5 6 shares one vertex and 1 2 3 shares two,
    // so 1 2 3 moves ahead. The third case would fail if 3 0 2 were rotated to start at a shared
    // vertex.
    const order_case cases[] = {
        {"a triangle sharing vertices with the last comes next",
         {0, 1, 2, 7, 8, 9, 2, 1, 3},
         {0, 1, 2, 2, 1, 3, 7, 8, 9}},
        {"of two neighbours the one sharing more", {0, 1, 2, 2, 5, 6, 1, 2, 3}, {0, 1, 2, 1, 2, 3, 2, 5, 6}},
        {"each triangle keeps its vertex order", {2, 0, 1, 3, 0, 2}, {2, 0, 1, 3, 0, 2}},
        {"a trailing partial triangle stays at the end", {0, 1, 2, 4, 5, 6, 9}, {0, 1, 2, 4, 5, 6, 9}},
        {"no triangles", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(vertex_reuse_order(c.triangles), c.ordered) << c.name;

    // A grid of 300 x 40 quads, wider than the rasterizer's 256 slots, listed row by row: the same
    // triangles, each as it was, in another order.
    std::vector<uint16_t> grid;
    for (uint16_t y = 0; y < 40; ++y)
        for (uint16_t x = 0; x < 300; ++x) {
            // A row of 300 quads has 301 vertices, hence the stride. The last index is 40 * 301 +
            // 300 = 12340, which fits 16 bits.
            const auto at = [](uint16_t i, uint16_t j) { return uint16_t(j * 301 + i); };
            grid.insert(grid.end(),
                        {at(x, y), at(x + 1, y), at(x, y + 1), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
        }
    const auto ordered = vertex_reuse_order(grid);
    // Sorts the triangles among themselves but not the vertices inside one, so a rotated or
    // flipped triangle would still show as a difference.
    const auto triangles_of = [](const std::vector<uint16_t>& list) {
        std::vector<std::array<uint16_t, 3>> t;
        for (std::size_t i = 0; i + 2 < list.size(); i += 3) t.push_back({list[i], list[i + 1], list[i + 2]});
        std::sort(t.begin(), t.end());
        return t;
    };
    // Without this check, a function that returned its input unchanged would pass the comparison
    // below.
    EXPECT_NE(ordered, grid);
    EXPECT_EQ(triangles_of(ordered), triangles_of(grid));
}

float magnitude(const std::array<float, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

lash_tables synthetic_lash_tables() {
    morph_tables t;
    test::add_synthetic_warp_and_lash_tables(t);
    return t.lashes;
}

// A strip of one entry over a two-point contour: face vertices (0, 0, 0) and (2, 0, 0), weights
// (0.5, 0.5), centre (1, -1, 0): root p = (1, 0, 0), r = (0, 1, 0), tangent (-2, 0, 0) unless turned,
// first normal u = (0, 0, 1), second normal v = (0, -1, 0).
TEST(mesh_builders, one_strip_entry_by_hand) {
    const std::vector<float> face{0, 0, 0, 2, 0, 0};
    const std::vector<uint16_t> contour{0, 1};
    const std::vector<std::array<uint16_t, 2>> pairs{{0, 1}};
    const std::vector<std::array<float, 2>> weights{{0.5f, 0.5f}};
    auto tables = synthetic_lash_tables();
    // s is 0.5 and c about 0.866. With length 2 and curl 1 the entry moves along u by 2 * s + c =
    // 1.866, and its length vector is 2 * c - s = 1.232 along r.
    const float s = std::sin(30.f * 3.14159265f / 180.f), c = std::cos(30.f * 3.14159265f / 180.f);
    struct strip_case {
        const char* name;
        float length, curl, spread;
        std::array<float, 3> direction;
        std::array<float, 3> position, length_vector;
    };
    // The dot products of direction and tangent (-2, 0, 0) are 2, 2, 0 and -2. The last one turns
    // the tangent and u with it, so z changes sign, while v and therefore y stay the same.
    const strip_case cases[] = {
        {"no lash: p + v S, zero vector", 0, 0, 0.5f, {-1, 0, 0}, {1, -0.5f, 0}, {0, 0, 0}},
        {"profile turned by 30 degrees", 2, 1, 0.25f, {-1, 0, 0}, {1, -0.25f, 2 * s + c}, {0, 2 * c - s, 0}},
        {"a dot product of exactly 0 keeps the tangent",
         2,
         1,
         0.25f,
         {0, 0, 1},
         {1, -0.25f, 2 * s + c},
         {0, 2 * c - s, 0}},
        {"a negative dot product turns it", 2, 1, 0.25f, {1, 0, 0}, {1, -0.25f, -(2 * s + c)}, {0, 2 * c - s, 0}},
    };
    for (const auto& k : cases) {
        const uint16_t vertex = 7;
        // All three table values are rewritten for each case, so nothing carries over from the
        // case before.
        tables.length[vertex] = k.length;
        tables.curl[vertex] = k.curl;
        tables.spread[vertex] = k.spread;
        std::vector<lash_vertex> out(700);
        // The strip holds an index into the tables and the output alike, so the result is read
        // from out[7].
        const std::vector<uint16_t> strip{vertex};
        build_lash_strip(face, contour, pairs, weights, {1, -1, 0}, k.direction, out, strip, tables, 30.f);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(out[vertex].position[i], k.position[i], 1e-5f) << k.name << " " << i;
            EXPECT_NEAR(out[vertex].length_vector[i], k.length_vector[i], 1e-5f) << k.name << " " << i;
        }
    }
}

TEST(mesh_builders, paired_strip_entries_have_length_vectors_of_equal_magnitude) {
    const auto tables = synthetic_lash_tables();
    for (float offset : {0.f, 13.f}) {
        std::vector<lash_vertex> out(700);
        build_lashes_vertices(out, test::scattered_face(offset), tables);
        for (std::size_t k = 0; k < 700; ++k) EXPECT_EQ(out[k].uv, tables.uv[k]) << k;
        // One angle in degrees per strip: the first two use 30, the last two 25.
        const float angles[] = {30.f, 30.f, 25.f, 25.f};
        for (std::size_t i = 0; i < lash_tables::strip_length; ++i)
            for (std::size_t s = 0; s < 4; ++s) {
                const std::size_t k = tables.strip_vertices[s][i];
                const double theta = angles[s] * 3.14159265358979 / 180.0;
                // The size depends on the tables and the angle, not on the face, so both offsets
                // must give the same. The absolute value covers entries where the curl term
                // outweighs the length term and the vector points the other way.
                const double expected = std::abs(tables.length[k] * std::cos(theta) - tables.curl[k] * std::sin(theta));
                EXPECT_NEAR(magnitude(out[k].length_vector), expected, 1e-4) << s << " " << i;
                // Catches NaN and infinity, such as normalising a vector of length zero would
                // give.
                for (float p : out[k].position) EXPECT_TRUE(std::isfinite(p)) << s << " " << i;
            }
    }
}

TEST(mesh_builders, the_face_tracker_search_starts_at_the_parent) {
    test::scene_fixture f;
    auto outer = f.face_tracker(3);
    // The chain is outer (face 3), "middle" without a tracker, then inner (face 1). The search
    // from inner has to pass "middle" to reach 3.
    auto inner = f.face_tracker(1, f.make("middle", outer));
    EXPECT_EQ(find_tracked_face_index(*f.make("below inner", inner)), 1);
    EXPECT_EQ(find_tracked_face_index(*inner), 3); // its own tracker does not count
    EXPECT_EQ(find_tracked_face_index(*outer), -1);
    auto faceless = f.make("faceless");
    // This tracker has no face set, and the entity below it must get -1, as if there were no
    // tracker.
    faceless->add_component(api::face_tracker::create()->as_component());
    EXPECT_EQ(find_tracked_face_index(*f.make("below faceless", faceless)), -1);
}

TEST(mesh_builders, screen_matrix_layout) {
    // A result space at twice the image scale, shifted by (10, 20), on a 640 x 480 image filling a
    // 640 x 480 surface: result point (x, y) is image point ((x - 10) / 2, (y - 20) / 2).
    const transformation basis(2.f, 2.f, 10.f, 20.f, transformation::rotate_t::deg_0, false, false);
    const auto t = screen_transformation(basis, pixel_rect(0, 0, 640, 480), 640, 480);
    // Result point (10, 20) is image point (0, 0), the top left corner, which is (-1, 1) on the
    // screen because y points up there.
    const point2d corner = t * point2d(10, 20);
    EXPECT_NEAR(corner.x, -1.f, 1e-6f);
    EXPECT_NEAR(corner.y, 1.f, 1e-6f);
    const auto m = screen_matrix(t);
    const std::vector<float> values = {m.m11, m.m12, m.m13, m.m14, m.m21, m.m22, m.m23, m.m24,
                                       m.m31, m.m32, m.m33, m.m34, m.m41, m.m42, m.m43, m.m44};
    // A result unit is half an image pixel and the screen range is 2 wide, so one unit is 0.5 * 2
    // / 640 = 1 / 640. sy is negative because image y runs downwards.
    const float sx = 1.f / 640.f, sy = -1.f / 480.f;
    // The translation sits in m31 and m32, and the fourth row and column are zero. For x = 10 the
    // sum is -1 - 10 / 640 + 10 / 640 = -1, the left edge.
    const std::vector<float> expected = {sx, 0, 0, 0, 0, sy, 0, 0, -1 - 10 * sx, 1 - 20 * sy, 1, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(values[i], expected[i], 1e-6f) << i;
}

} // namespace
