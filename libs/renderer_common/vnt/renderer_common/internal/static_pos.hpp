#pragma once
// The static-position mesh: a face mesh laid out in texture space, each vertex carrying its 3-D model
// position, with a skirt of quads that carries the mesh's outer boundary outwards to twice its
// distance from the texture centre. The asset manager renders it once into the texture of model
// positions that the face morphs sample; the skirt keeps the boundary's positions beyond the face
// region, up to and past the texture's edges.
//
// The functions take any table record (the built-in face mesh or a small test mesh); they keep no
// state and run on any thread. Broken tables are engine errors (std::logic_error).
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vnt {

// A face mesh as tables: x, y, z per vertex, u, v per vertex (65535 stands for 1.0) and three vertex
// indices per triangle. The record only views the tables; they must outlive its use.
struct static_mesh_data {
    std::span<const float> positions;
    std::span<const uint16_t> tex_coords;
    std::span<const uint16_t> triangles;
};

// One vertex of the result: position, then texture coordinate (20 bytes, packed).
struct static_pos_vertex {
    std::array<float, 3> position;
    std::array<float, 2> uv;
};
static_assert(sizeof(static_pos_vertex) == 20);

using static_pos_mesh = std::pair<std::vector<static_pos_vertex>, std::vector<uint16_t>>;

// The walks along the mesh's boundary edges, each directed as its triangle winds. A closed loop
// repeats its first vertex at its end; a walk that reaches a vertex without a continuing boundary
// edge ends open there. Loops start at the smallest remaining directed edge.
std::vector<std::vector<uint16_t>> find_boundary_loops(const uint16_t* triangles, std::size_t triangle_count);

// The mesh's N vertices at their texture coordinates, then one outer-ring vertex per boundary edge
// (the boundary vertex's position at 2 * uv - 0.5), and the mesh's triangles followed by two
// triangles per boundary edge joining it to the ring. The mesh must have exactly one closed boundary
// loop, as many texture coordinates as positions and indices below N; anything else is an engine
// error.
static_pos_mesh process_static_pos(const static_mesh_data& mesh);

} // namespace vnt
