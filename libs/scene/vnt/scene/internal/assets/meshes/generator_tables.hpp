#pragma once
// The tables and table algorithms behind the built-in mesh generators (builtin_meshes.hpp): the
// face mesh as a record of table views, the installed head-model tables as such a record, the
// unique edges of a triangle list, and the hand skeleton's joint sets. Pure functions; any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <vector>

namespace vnt {
struct face_mesh_topology;
struct morph_tables;
} // namespace vnt

namespace vnt::assets {

// The face mesh as tables: x, y, z, then u, v (65535 stands for 1.0), then r, g, b, a per vertex,
// and three vertex indices per triangle. Only views: the tables must outlive its use.
struct face_mesh_record {
    std::span<const float> positions;
    std::span<const uint16_t> tex_coords;
    std::span<const uint8_t> region_colors;
    std::span<const uint16_t> triangles;
};

// The installed head-model tables, kept alive while this is held.
struct installed_face_mesh {
    std::shared_ptr<const face_mesh_topology> topology;
    std::shared_ptr<const morph_tables> tables;
    face_mesh_record record() const;
};
// Reads the tables on first use; the engine error "The face mesh tables are not loaded: they come
// with the head-model data" naming the missing table while they are absent.
installed_face_mesh get_installed_face_mesh();

// The unique edges of a triangle list as a line list, each edge larger vertex first, ordered by
// smaller then larger vertex; the degenerate edge 0-0 never appears. A trailing partial triangle is
// ignored.
std::vector<uint16_t> wireframe_edges(const uint16_t* triangles, std::size_t index_count);

// The triangles of a triangle list in the order that lets a software rasterizer's vertex stage shade
// fewest vertices: Mesa's llvmpipe cuts an indexed draw into runs of 1023 indices and, within a run,
// shades a vertex again whenever the slot it shares with the vertices of the same index modulo 256
// last held another one; in the head-model table's order the face mesh's 3308 vertices are shaded
// 8145 times a draw, in this order 4370 times. Each next triangle is, among those of the last
// vertices placed, the one with fewest vertices out of their slots, then taking fewest slots from
// vertices with triangles still to come, then whose vertices have fewest triangles still to come
// (the first such in list order); with none, the first triangle not yet placed. Every triangle
// keeps its vertex order (its winding and its last vertex); a trailing partial triangle stays at
// the end.
std::vector<uint16_t> vertex_reuse_order(std::span<const uint16_t> triangles);

// Joints of a hand (0 the wrist, four per finger): the finger tips end no bone; the palm joints are
// joined in order and closed at the wrist.
extern const std::set<uint32_t> hand_finger_tips;
inline constexpr std::array<uint32_t, 5> hand_palm_joints = {2, 5, 9, 13, 17};

} // namespace vnt::assets
