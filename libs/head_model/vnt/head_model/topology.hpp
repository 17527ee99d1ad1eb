#pragma once
// The fixed topology of the engine's face mesh, shared by every face result: u, v per vertex (65535
// stands for 1.0), three vertex indices per triangle and the region colour of each vertex (r, g, b, a
// bytes). The tables come with the head-model data of face fitting: on first use they are read from
// the engine resources face_mesh_topology_files (raw little-endian arrays), or installed directly.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/head_model/tables.hpp"

namespace vnt {

struct face_mesh_topology {
    static constexpr std::size_t vertex_count = head_model_data::vertex_count;
    static constexpr std::size_t triangle_count = head_model_data::triangle_count;

    std::vector<uint16_t> tex_coords;   // 2 * vertex_count values
    std::vector<uint16_t> triangles;    // 3 * triangle_count indices below vertex_count
    std::vector<uint8_t> region_colors; // 4 * vertex_count bytes
};

// The engine resources of the tables: texture coordinates, triangles, region colours.
inline constexpr std::array<const char*, head_model_data::topology_table_count> face_mesh_topology_files = [] {
    std::array<const char*, head_model_data::topology_table_count> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = head_model_data::tables[i].resource.data();
    return names;
}();

// Engine error (std::runtime_error) for a wrong count or a vertex index out of range, with the
// texts the loader gives.
void check(const face_mesh_topology& topology);
// Installs the tables after checking them (engine error otherwise).
void set_face_mesh_topology(std::vector<uint16_t> tex_coords, std::vector<uint16_t> triangles,
                            std::vector<uint8_t> region_colors);
// The same from the stored form: little-endian unsigned 16-bit arrays and the colour bytes.
void load_face_mesh_topology(const std::vector<uint8_t>& tex_coord_bytes, const std::vector<uint8_t>& triangle_bytes,
                             const std::vector<uint8_t>& region_color_bytes);
// The installed tables, read from the engine resources on first use. While they are missing (no
// resource manager, or a file absent) the engine error "The face mesh tables are not loaded: they
// come with the head-model data" names the missing table; broken files are engine errors naming
// theirs. Any thread.
std::shared_ptr<const face_mesh_topology> get_face_mesh_topology();
// The bytes of one head-model table from the engine resources, or that "not loaded" error naming it.
std::vector<uint8_t> read_face_mesh_table(const std::string& name);
// Little-endian 16-bit values of a table's bytes; an odd count is an engine error naming the table.
std::vector<uint16_t> face_mesh_table_u16(const std::vector<uint8_t>& bytes, const std::string& name);
// The texture coordinates as floats in 0..1.
std::vector<float> get_float_uvs();

} // namespace vnt
