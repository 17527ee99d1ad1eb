// The engine's own face mesh as committed under resources/face_mesh/: the whole mesh is checked the
// way every table keyed by its vertex ids relies on it (counts, one closed surface with a single
// outline, the mirror numbering, the bounds, the frontal texture projection).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vnt/head_model/action_unit_tables.hpp"
#include "vnt/head_model/beauty_tables.hpp"
#include "vnt/head_model/eye_brow_tables.hpp"
#include "vnt/head_model/landmark_tables.hpp"
#include "vnt/head_model/lip_tables.hpp"
#include "vnt/head_model/pulse_tables.hpp"
#include "vnt/head_model/tables.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"

namespace {

using namespace vnt;
namespace data = head_model_data;

// A signed copy, since the id arithmetic below mixes ints and loops over int ids.
constexpr int vertex_count = int(data::vertex_count);
// The numbering has three blocks: 1611 ids on one side, 86 on the midline and 1611 on the other,
// 3308 together.
constexpr int midline_first = 1611, midline_last = 1696;
// The mirror image of vertex v; a midline vertex is its own.
constexpr int mirror_of(int v) { return v >= midline_first && v <= midline_last ? v : vertex_count - 1 - v; }

// Loads a table by its registered name. T must have the element type of the registered table,
// because the size check uses that table's type and not T.
template <typename T>
std::vector<T> read_table(const std::filesystem::path& resources, std::string_view name) {
    const auto* table = data::find(name);
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. The code therefore runs on with a null table, and the size check below guards against
    // it.
    EXPECT_NE(table, nullptr) << name;
    std::ifstream in(resources / std::string(name), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size(), table ? table->values * data::bytes_of(table->type) : 0) << name;
    std::vector<T> values(bytes.size() / sizeof(T));
    // Skipped for an empty table, whose data() may be null.
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

struct face_mesh {
    // x, y and z per vertex id; y grows towards the forehead and x is positive for the ids below
    // the midline block.
    std::vector<std::array<double, 3>> p;
    std::vector<std::array<int, 3>> triangles;
    // 16-bit fractions: 65535 stands for 1, with v growing downwards.
    std::vector<std::array<uint16_t, 2>> uv;
    std::vector<std::array<uint8_t, 4>> colors;
};

std::optional<face_mesh> committed_mesh() {
    const auto folder = test::engine_head_resources();
    if (!folder) return std::nullopt;
    face_mesh m;
    const auto positions = read_table<float>(*folder, "face_mesh/reference_vertices.bin");
    const auto indices = read_table<uint16_t>(*folder, "face_mesh/triangles.bin");
    const auto uv = read_table<uint16_t>(*folder, "face_mesh/tex_coords.bin");
    const auto colors = read_table<uint8_t>(*folder, "face_mesh/region_colors.bin");
    // Comparing i + 2 with the size drops an incomplete last triple and also works for an empty
    // table, where size() - 2 would wrap around.
    for (std::size_t i = 0; i + 2 < positions.size(); i += 3)
        m.p.push_back({positions[i], positions[i + 1], positions[i + 2]});
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3)
        m.triangles.push_back({indices[i], indices[i + 1], indices[i + 2]});
    for (std::size_t i = 0; i + 1 < uv.size(); i += 2) m.uv.push_back({uv[i], uv[i + 1]});
    for (std::size_t i = 0; i + 3 < colors.size(); i += 4)
        m.colors.push_back({colors[i], colors[i + 1], colors[i + 2], colors[i + 3]});
    return m;
}

// A macro, so that the skip and the assertions leave the test itself; `m` refers into `loaded`.
// The counts are fatal because the tests index positions by vertex id.
#define COMMITTED_MESH(m)                                                                                              \
    const auto loaded = committed_mesh();                                                                              \
    if (!loaded) GTEST_SKIP() << "resources/face_mesh/ holds no head-model tables";                                    \
    const face_mesh& m = *loaded;                                                                                      \
    ASSERT_EQ(m.p.size(), data::vertex_count);                                                                         \
    ASSERT_EQ(m.triangles.size(), data::triangle_count)

// Twice the signed area of abc, positive when the corners run counter-clockwise with y up: (0, 0),
// (1, 0), (0, 1) gives 1, an area of 0.5.
double cross_z(const std::array<double, 2>& a, const std::array<double, 2>& b, const std::array<double, 2>& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

std::array<double, 2> xy(const face_mesh& m, int v) { return {m.p[std::size_t(v)][0], m.p[std::size_t(v)][1]}; }

// The texture picture seen upright: u to the right, v downwards.
std::array<double, 2> picture(const face_mesh& m, int v) {
    // v is negated so that up is positive, as in the positions; otherwise each triangle would
    // appear with its orientation reversed.
    return {m.uv[std::size_t(v)][0] / 65535.0, -m.uv[std::size_t(v)][1] / 65535.0};
}

TEST(head_mesh, is_one_surface_with_a_single_outline_of_136_edges) {
    COMMITTED_MESH(m);
    // Counts how often each edge is run in each direction, which is enough to find neighbours and
    // the border without an adjacency structure.
    std::map<std::pair<int, int>, int> directed;
    std::vector<int> uses(data::vertex_count, 0);
    for (const auto& t : m.triangles) {
        EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
        for (int k = 0; k < 3; ++k) {
            ++directed[{t[std::size_t(k)], t[std::size_t((k + 1) % 3)]}];
            ++uses[std::size_t(t[std::size_t(k)])];
        }
    }
    // Each edge lies in at most two triangles, which run it in opposite directions.
    for (const auto& [edge, n] : directed) EXPECT_EQ(n, 1) << edge.first << "-" << edge.second;
    std::set<std::pair<int, int>> edges;
    std::map<int, int> outline; // start -> end of the edges that have no opposite
    for (const auto& [edge, n] : directed) {
        edges.insert(std::minmax(edge.first, edge.second));
        // An edge without its opposite belongs to one triangle only and so lies on the border. A
        // second border edge from the same vertex would make emplace fail, which catches an
        // outline that touches itself.
        if (!directed.count({edge.second, edge.first})) {
            EXPECT_TRUE(outline.emplace(edge.first, edge.second).second);
        }
    }
    // The counts fit a disc: 2 × 9785 - 136 = 19434 directed edges make 6478 triangles, and 3308 -
    // 9785 + 6478 = 1.
    EXPECT_EQ(edges.size(), 9785u);
    ASSERT_EQ(outline.size(), 136u);
    // Following the outline from any vertex walks all 136 edges before it closes.
    int v = outline.begin()->first, steps = 0;
    // A do loop, because v equals the start before the first step. The step limit ends a walk
    // caught in a loop that does not contain the start. A second, separate outline would close
    // early and give fewer steps.
    do {
        ASSERT_TRUE(outline.count(v)) << v;
        v = outline.at(v);
        ++steps;
    } while (v != outline.begin()->first && steps <= 136);
    EXPECT_EQ(steps, 136);
    // A vertex that no triangle uses would have a position and an id but no place on the surface.
    EXPECT_EQ(std::count(uses.begin(), uses.end(), 0), 0);
    // The outline crosses the midline at its two ends: the chin's lower edge and the top of the forehead.
    EXPECT_TRUE(outline.count(midline_first) && outline.count(midline_last));
}

TEST(head_mesh, triangles_are_counter_clockwise_seen_from_the_front_and_none_is_degenerate) {
    COMMITTED_MESH(m);
    for (const auto& t : m.triangles) {
        // Seen from the front, depth plays no part, so the area comes from x and y alone. A
        // triangle facing away would come out negative.
        const double area = cross_z(xy(m, t[0]), xy(m, t[1]), xy(m, t[2])) / 2;
        EXPECT_GT(area, 1e-3) << t[0] << " " << t[1] << " " << t[2];
        // The picture's triangles keep that order: they neither flip nor overlap.
        EXPECT_GT(cross_z(picture(m, t[0]), picture(m, t[1]), picture(m, t[2])), 0.0) << t[0];
    }
}

TEST(head_mesh, texture_triangles_cover_the_outline_once) {
    COMMITTED_MESH(m);
    // Counter-clockwise triangles that add up to the area inside the outline cannot overlap.
    double sum = 0;
    std::map<int, int> outline;
    std::set<std::pair<int, int>> directed;
    // Adds the signed areas and collects the directed edges in one pass; the border is found
    // afterwards, when each possible opposite is known.
    for (const auto& t : m.triangles) {
        sum += cross_z(picture(m, t[0]), picture(m, t[1]), picture(m, t[2])) / 2;
        for (int k = 0; k < 3; ++k) directed.insert({t[std::size_t(k)], t[std::size_t((k + 1) % 3)]});
    }
    for (const auto& [a, b] : directed)
        if (!directed.count({b, a})) outline[a] = b;
    // The shoelace formula gives the enclosed area from the border edges alone. Each term stands
    // by itself, so the edges may come in map order and need not follow the outline.
    double enclosed = 0;
    for (const auto& [a, b] : outline) {
        const auto pa = picture(m, a), pb = picture(m, b);
        enclosed += (pa[0] * pb[1] - pb[0] * pa[1]) / 2;
    }
    EXPECT_NEAR(sum, enclosed, 1e-9);
    // The picture measures 1 by 1, so the face has to cover more than half of it.
    EXPECT_GT(enclosed, 0.5);
}

TEST(head_mesh, vertex_3307_minus_v_mirrors_v_off_the_midline_x_0) {
    COMMITTED_MESH(m);
    for (int v = 0; v < vertex_count; ++v) {
        const auto& a = m.p[std::size_t(v)];
        const auto& b = m.p[std::size_t(mirror_of(v))];
        // A tolerance here, because the two sides are stored separately; on the midline the x must
        // be exactly 0, as checked below.
        EXPECT_NEAR(a[0], -b[0], 1e-5) << v;
        EXPECT_NEAR(a[1], b[1], 1e-5) << v;
        EXPECT_NEAR(a[2], b[2], 1e-5) << v;
        // Only the lower ids need a sign check: with the mirror check, a positive x there makes x
        // negative for the ids after the midline.
        if (v < midline_first) {
            EXPECT_GT(a[0], 0.0) << v;
        } else if (v <= midline_last) {
            EXPECT_EQ(a[0], 0.0) << v;
        }
    }
    std::set<std::array<int, 3>> triangles;
    // Puts the smallest id first without changing the cyclic order, so equal triangles compare
    // equal whichever corner they start from. (7, 3, 5) becomes (3, 5, 7), while the opposite
    // winding (5, 3, 7) becomes (3, 7, 5) and stays distinct.
    const auto rotated = [](std::array<int, 3> t) {
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        return t;
    };
    for (const auto& t : m.triangles) triangles.insert(rotated(t));
    // Needs the complete set from the loop above, since a triangle's image may come later in the
    // list.
    for (const auto& t : m.triangles) {
        // Mirroring reverses the order of a triangle's corners; midline ids keep their number.
        const std::array<int, 3> image = {mirror_of(t[0]), mirror_of(t[2]), mirror_of(t[1])};
        EXPECT_TRUE(triangles.count(rotated(image))) << t[0] << " " << t[1] << " " << t[2];
    }
}

TEST(head_mesh, spans_the_template_bounds_from_its_first_three_vertices) {
    COMMITTED_MESH(m);
    // Pinning the first vertices shows a table whose order or scale has changed even when its
    // overall bounds still match.
    const std::array<std::array<double, 3>, 3> first = {
        {{80.5, 27.36, -19.63}, {80.46, 20.36, -16.77}, {80.25, 31.44, -19.43}}};
    for (std::size_t v = 0; v < 3; ++v)
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(m.p[v][c], first[v][c], 1e-4) << v << " " << c;
    const std::array<std::pair<double, double>, 3> bounds = {{{-80.5, 80.5}, {-109.4, 111.85}, {-19.63, 113.25}}};
    for (std::size_t c = 0; c < 3; ++c) {
        // Finds the vertices with the smallest and the largest value of coordinate c, one axis at
        // a time.
        const auto [lo, hi] =
            std::minmax_element(m.p.begin(), m.p.end(), [c](const auto& a, const auto& b) { return a[c] < b[c]; });
        EXPECT_NEAR((*lo)[c], bounds[c].first, 1e-4) << c;
        EXPECT_NEAR((*hi)[c], bounds[c].second, 1e-4) << c;
    }
    // The midline runs from the chin's lower edge (1611) to the top of the forehead (1696).
    EXPECT_NEAR(m.p[midline_first][1], -109.4, 1e-4);
    EXPECT_NEAR(m.p[midline_last][1], 111.85, 1e-4);
}

TEST(head_mesh, texture_coordinates_are_the_frontal_projection) {
    COMMITTED_MESH(m);
    ASSERT_EQ(m.uv.size(), data::vertex_count);
    // Vertex 0 has the largest x, 80.5, and so sits on the picture's edge: (0.5 + 80.5 / 161) ×
    // 65535 = 65535.
    EXPECT_EQ(m.uv[0][0], 65535);
    for (std::size_t v = 0; v < m.p.size(); ++v) {
        // 161 is the full width, 2 × 80.5, and 221.25 the full height, 111.85 + 109.4, so the
        // bounds fill the picture. Rounding to whole steps costs up to 0.5, which the tolerance
        // just covers.
        EXPECT_NEAR(m.uv[v][0], (0.5 + m.p[v][0] / 161.0) * 65535.0, 0.51) << v;
        EXPECT_NEAR(m.uv[v][1], (111.85 - m.p[v][1]) / 221.25 * 65535.0, 0.51) << v;
    }
}

// Spearman's rank correlation of two lists of distinct values.
double rank_correlation(const std::vector<double>& a, const std::vector<double>& b) {
    // r[i] is the place of value i in ascending order. Equal values would get different ranks,
    // which is why the inputs have to be distinct.
    const auto ranks = [](const std::vector<double>& x) {
        std::vector<std::size_t> order(x.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return x[i] < x[j]; });
        std::vector<double> r(x.size());
        for (std::size_t k = 0; k < order.size(); ++k) r[order[k]] = double(k);
        return r;
    };
    const auto ra = ranks(a), rb = ranks(b);
    const double n = double(a.size());
    double d2 = 0;
    for (std::size_t i = 0; i < ra.size(); ++i) d2 += (ra[i] - rb[i]) * (ra[i] - rb[i]);
    // Gives 1 for the same order and -1 for the reverse: with three reversed values d2 is 4 + 0 +
    // 4 = 8 and the result 1 - 48 / 24 = -1. It needs at least two values, as n = 1 divides by
    // zero.
    return 1 - 6 * d2 / (n * (n * n - 1));
}

TEST(head_mesh, ids_follow_descending_x_in_each_half_and_ascending_y_on_the_midline) {
    COMMITTED_MESH(m);
    // x falls as the ids rise, so it is negated to expect a correlation near +1. The limit of 0.99
    // leaves room for small local departures from the order.
    std::vector<double> ids, minus_x;
    // One half is enough, because the mirror test ties the other half to it.
    for (int v = 0; v < midline_first; ++v) ids.push_back(v), minus_x.push_back(-m.p[std::size_t(v)][0]);
    EXPECT_GT(rank_correlation(ids, minus_x), 0.99);
    // The midline: strictly ascending.
    for (int v = midline_first; v < midline_last; ++v)
        EXPECT_LT(m.p[std::size_t(v)][1], m.p[std::size_t(v + 1)][1]) << v;
}

TEST(head_mesh, region_colours_are_those_the_retouch_shader_reads) {
    COMMITTED_MESH(m);
    ASSERT_EQ(m.colors.size(), data::vertex_count);
    using rgba = std::array<uint8_t, 4>;
    const rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, black{0, 0, 0, 255};
    std::map<rgba, int> counts;
    for (std::size_t v = 0; v < m.colors.size(); ++v) {
        ++counts[m.colors[v]];
        // Colours must agree across the midline exactly, so the regions are the same on both sides
        // of the face.
        EXPECT_EQ(m.colors[v], m.colors[std::size_t(mirror_of(int(v)))]) << v;
    }
    EXPECT_EQ(m.colors[0], black);
    for (const auto& [colour, n] : counts)
        EXPECT_TRUE(colour == red || colour == green || colour == blue || colour == black) << n;
    // Looking up an absent colour in the map gives 0, so a region that has vanished fails the
    // first check. Red has to be the most frequent of the four.
    for (const rgba& c : {green, blue, black}) {
        EXPECT_GT(counts[c], 0);
        EXPECT_LT(counts[c], counts[red]);
    }
}

// The pinned vertices where the tables put them.

std::set<std::pair<int, int>> mesh_edges(const face_mesh& m) {
    // Each edge is stored once with the lower id first, so lookups have to order their pair with
    // minmax as well.
    std::set<std::pair<int, int>> edges;
    for (const auto& t : m.triangles)
        for (int k = 0; k < 3; ++k) edges.insert(std::minmax(t[std::size_t(k)], t[std::size_t((k + 1) % 3)]));
    return edges;
}

TEST(head_mesh_pins, the_action_unit_samples_rest_on_their_rest_values) {
    COMMITTED_MESH(m);
    namespace au = action_unit_data;
    // The x axis selects the first coordinate and any other axis value the second; depth is not
    // used.
    const auto coordinate = [&](int v, au::axis a) { return m.p[std::size_t(v)][a == au::axis::x ? 0 : 1]; };
    for (std::size_t k = 0; k < au::jaw_components.size(); ++k)
        EXPECT_NEAR(coordinate(au::jaw_components[k].vertex, au::jaw_components[k].of), au::jaw_rest[k], 0.5) << k;
    // mouth_rest alternates x and y, so point k has its values at 2k and 2k + 1.
    for (std::size_t k = 0; k < au::mouth_points.size(); ++k) {
        EXPECT_NEAR(m.p[std::size_t(au::mouth_points[k])][0], au::mouth_rest[2 * k], 0.5) << k;
        EXPECT_NEAR(m.p[std::size_t(au::mouth_points[k])][1], au::mouth_rest[2 * k + 1], 0.5) << k;
    }
    for (std::size_t k = 0; k < au::nose_vertices.size(); ++k)
        EXPECT_NEAR(m.p[std::size_t(au::nose_vertices[k])][1], au::nose_rest[k], 0.5) << k;
    // Open eyes at rest: no blink, hardly wide.
    for (const auto& eye : {au::eye_openness_right, au::eye_openness_left}) {
        const auto y = [&](std::size_t i) { return m.p[std::size_t(eye[i])][1]; };
        // The same four-height sum that the blink measure uses. At rest it must reach the blink
        // threshold but exceed it by no more than 9 % of the wide-eye span.
        const double openness = y(0) + y(1) - y(2) - y(3);
        EXPECT_GE(openness, au::eye_blink_threshold);
        EXPECT_LE(openness, au::eye_blink_threshold + 0.09 * au::eye_wide_span);
    }
    // No pucker at rest: the outer lip's perimeter is the rest perimeter.
    double perimeter = 0;
    // The first twelve mouth points form a closed ring; the modulo joins point 11 back to point 0.
    // Only x and y count towards the length.
    for (std::size_t k = 0; k < 12; ++k) {
        const auto& a = m.p[std::size_t(au::mouth_points[k])];
        const auto& b = m.p[std::size_t(au::mouth_points[(k + 1) % 12])];
        perimeter += std::hypot(a[0] - b[0], a[1] - b[1]);
    }
    EXPECT_NEAR(perimeter, au::pucker_rest_perimeter, 0.5);
}

TEST(head_mesh_pins, eye_ring_vertices_sit_at_their_source_plus_the_offset) {
    COMMITTED_MESH(m);
    for (std::size_t k = 0; k < frx::eye_ring_count; ++k) {
        for (const bool left : {false, true}) {
            // The tables list one eye only. The other comes from mirroring both the vertex and its
            // source, so the two stay a matching pair.
            const int v = left ? mirror_of(frx::eye_ring_verts[k]) : frx::eye_ring_verts[k];
            const int source = left ? mirror_of(frx::eye_ring_sources[k]) : frx::eye_ring_sources[k];
            const double dx = m.p[std::size_t(v)][0] - m.p[std::size_t(source)][0];
            const double dy = m.p[std::size_t(v)][1] - m.p[std::size_t(source)][1];
            // Mirroring flips the sideways offset, so dx is negated for the left eye before it is
            // compared; the vertical offset is the same on both sides.
            EXPECT_NEAR(left ? -dx : dx, frx::eye_ring_offsets[k][0], 1e-4) << k;
            EXPECT_NEAR(dy, frx::eye_ring_offsets[k][1], 1e-4) << k;
        }
    }
}

TEST(head_mesh_pins, eyelid_and_lip_chains_are_mesh_edges_in_list_order) {
    COMMITTED_MESH(m);
    const auto edges = mesh_edges(m);
    // Neighbours in a list must share a mesh edge, so a swapped or missing id shows up as a gap.
    // The last element has no successor, and the list is not closed into a ring.
    const auto expect_chain = [&](const auto& chain, const char* name) {
        for (std::size_t i = 0; i + 1 < chain.size(); ++i)
            EXPECT_TRUE(edges.count(std::minmax(chain[i], chain[i + 1])))
                << name << " " << chain[i] << "-" << chain[i + 1];
    };
    expect_chain(frx::r_eye_up_verts, "r_eye_up_verts");
    expect_chain(frx::r_eye_dn_verts, "r_eye_dn_verts");
    expect_chain(frx::l_eye_up_verts, "l_eye_up_verts");
    expect_chain(frx::l_eye_dn_verts, "l_eye_dn_verts");
    expect_chain(frx::ext_mouth_up_verts, "ext_mouth_up_verts");
    expect_chain(frx::ext_mouth_dn_verts, "ext_mouth_dn_verts");
    expect_chain(frx::int_mouth_up_verts, "int_mouth_up_verts");
    expect_chain(frx::int_mouth_dn_verts, "int_mouth_dn_verts");
    // The upper lid lies above the lower one between the corners.
    const auto y = [&](int v) { return m.p[std::size_t(v)][1]; };
    EXPECT_GT(y(frx::r_eye_up_verts[8]), y(frx::r_eye_dn_verts[6]));
    EXPECT_GT(y(frx::int_mouth_up_verts[10]), y(frx::int_mouth_dn_verts[10]));
}

TEST(head_mesh_pins, brow_points_run_along_the_brow_above_the_eye) {
    COMMITTED_MESH(m);
    // Point i is the weighted sum of three mesh vertices, taken from elements 3i to 3i + 2 of both
    // tables.
    const auto point = [&](const auto& tris, const auto& weights, std::size_t i) {
        std::array<double, 2> p{0, 0};
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t c = 0; c < 2; ++c) p[c] += weights[3 * i + j] * m.p[std::size_t(tris[3 * i + j])][c];
        return p;
    };
    // Starts below any coordinate of the mesh, so the first lid vertex replaces it.
    double lid_top = -1e9;
    for (int v : frx::r_eye_up_verts) lid_top = std::max(lid_top, m.p[std::size_t(v)][1]);
    for (std::size_t i = 0; i < frx::brow_points; ++i) {
        const auto up = point(frx::r_brow_up_tris, frx::brow_up_weights, i);
        const auto dn = point(frx::r_brow_dn_tris, frx::brow_dn_weights, i);
        // Compared with the highest point of the whole upper lid, so the lower brow edge clears
        // the eye along its full length.
        EXPECT_GT(dn[1], lid_top) << i;
        if (i > 0) {
            // Outer end (most negative x on the right brow) to inner end, in steps of a few mm.
            const auto up_before = point(frx::r_brow_up_tris, frx::brow_up_weights, i - 1);
            const auto dn_before = point(frx::r_brow_dn_tris, frx::brow_dn_weights, i - 1);
            EXPECT_GT(up[0], up_before[0]) << i;
            EXPECT_GT(dn[0], dn_before[0]) << i;
            EXPECT_LT(std::hypot(up[0] - up_before[0], up[1] - up_before[1]), 8.0) << i;
            EXPECT_GE(up[1], dn[1] - 0.5) << i; // the upper edge is not below the lower one
        }
        // The left brow has its own triangles but shares the right brow's weights, so its points
        // mirror exactly only if the corners are listed in the mirrored order.
        const auto left = point(frx::l_brow_up_tris, frx::brow_up_weights, i);
        EXPECT_NEAR(left[0], -up[0], 1e-4) << i;
        EXPECT_NEAR(left[1], up[1], 1e-4) << i;
    }
}

TEST(head_pulse_vertices, mirror_pairs_then_the_named_centre_line_vertices) {
    const auto& table = features::pulse_sample_vertices;
    // 179 mirrored pairs and 19 centre-line vertices: 358 + 19 = 377.
    ASSERT_EQ(table.size(), 377u);
    EXPECT_EQ(std::set<int>(table.begin(), table.end()).size(), table.size());
    // The smaller id comes first in each pair, and the two add up to 3307.
    for (std::size_t i = 0; i < 2 * 179; i += 2) {
        EXPECT_LT(table[i], midline_first) << i;
        EXPECT_EQ(table[i] + table[i + 1], vertex_count - 1) << i;
    }
    std::vector<int> centre;
    // 1672 to 1691 are 20 ids, and leaving out 1686 makes 19. They must close the table in
    // ascending order.
    for (int v = 1672; v <= 1691; ++v)
        if (v != 1686) centre.push_back(v);
    EXPECT_EQ(std::vector<int>(table.begin() + 2 * 179, table.end()), centre);
    // The limits are mirror images of each other: 210 + 3097 = 3307.
    EXPECT_GE(*std::min_element(table.begin(), table.end()), 210);
    EXPECT_LE(*std::max_element(table.begin(), table.end()), 3097);
}

TEST(head_pulse_vertices, lie_on_skin_above_the_brows_beside_the_nose_bridge_or_below_the_eyes) {
    COMMITTED_MESH(m);
    // Both limits are taken from the left side only; the mirrored mesh makes them hold for the
    // right side as well.
    double brow_top = -1e9, eye_bottom = 1e9;
    for (int v : action_unit_data::brow_vertices_left) brow_top = std::max(brow_top, m.p[v][1]);
    for (int v : features::eye_outline_left) eye_bottom = std::min(eye_bottom, m.p[v][1]);
    const double inner_corner = m.p[frx::landmark_vertices[42]][0];
    const double nose_base = m.p[frx::landmark_vertices[33]][1];
    const double outer_corner = m.p[frx::landmark_vertices[45]][0];
    for (int v : features::pulse_sample_vertices) {
        const auto& p = m.p[v];
        // Red is the one region colour accepted here, so a sample on any of the other three fails.
        EXPECT_EQ(m.colors[v], (std::array<uint8_t, 4>{255, 0, 0, 255})) << v;
        // The three zones use abs(x) and so cover both sides. They may overlap, and one is enough:
        // a point between the inner eye corners and above the nose base counts as bridge whatever
        // its height.
        const bool forehead = p[1] > brow_top;
        const bool bridge = std::abs(p[0]) < inner_corner && p[1] > nose_base;
        const bool cheek = p[1] < eye_bottom && p[1] > nose_base && std::abs(p[0]) < outer_corner + 5;
        EXPECT_TRUE(forehead || bridge || cheek) << v << " at " << p[0] << ", " << p[1];
        // Repeats the sideways limit for all the points, because the forehead zone has none of its
        // own.
        EXPECT_LT(std::abs(p[0]), outer_corner + 5) << v;
    }
}

} // namespace
