#pragma once
// The list of the head model's tables: one description per raw little-endian file under the engine
// resources, in the order the loaders read them. The face mesh topology's three tables come first,
// then the reference vertices, the beauty and lips warps and the eyelash tables. Loaders, the checks
// and the tools that write the files all take the file names, value types and counts from here, so
// each name is written once.
#include <array>
#include <cstddef>
#include <string_view>

namespace vnt::head_model_data {

// The counts of the model that tables are measured in.
enum class count { none, vertices, triangles, beauty_entries, lips_vertices, lash_vertices, lash_strip_entries };

inline constexpr std::size_t vertex_count = 3308;
inline constexpr std::size_t triangle_count = 6478;
inline constexpr std::size_t beauty_count = 843;
inline constexpr std::size_t lips_count = 731;
inline constexpr std::size_t lash_vertex_count = 700;
inline constexpr std::size_t lash_strip_length = 175;

constexpr std::size_t size_of(count c) {
    switch (c) {
    case count::vertices:
        return vertex_count;
    case count::triangles:
        return triangle_count;
    case count::beauty_entries:
        return beauty_count;
    case count::lips_vertices:
        return lips_count;
    case count::lash_vertices:
        return lash_vertex_count;
    case count::lash_strip_entries:
        return lash_strip_length;
    case count::none:
        break;
    }
    return 0;
}

enum class element { u8, u16, i32, f32 };

constexpr std::size_t bytes_of(element e) {
    switch (e) {
    case element::u8:
        return 1;
    case element::u16:
        return 2;
    case element::i32:
    case element::f32:
        return 4;
    }
    return 0;
}

struct table {
    std::string_view resource; // under the engine resources
    element type;
    std::size_t values; // in the file
    count rows;         // the file holds values / size_of(rows) values per row of this count
    count indexes;      // each value indexes a row of this count (none: the values are data)
};

// The tables by name, in the order of `tables`.
enum class table_id : std::size_t {
    tex_coords,
    triangles,
    region_colors,
    reference_vertices,
    beauty_vertices,
    beauty_indices,
    lips_indices,
    lips_displacements,
    beauty_triangles,
    lips_triangles,
    lash_triangles,
    lash_uv,
    lash_length,
    lash_curl,
    lash_spread,
    lash_contour_pairs,
    lash_contour_weights,
    lash_strip_vertices,
};

// Topology, in the order of face_mesh_topology's members.
inline constexpr std::size_t topology_table_count = 3;
// The rest, in the order load_morph_tables reads them.
inline constexpr std::size_t morph_table_count = 15;

inline constexpr std::array<table, topology_table_count + morph_table_count> tables = {{
    {"face_mesh/tex_coords.bin", element::u16, 2 * vertex_count, count::vertices, count::none},
    {"face_mesh/triangles.bin", element::u16, 3 * triangle_count, count::triangles, count::vertices},
    {"face_mesh/region_colors.bin", element::u8, 4 * vertex_count, count::vertices, count::none},
    {"face_mesh/reference_vertices.bin", element::f32, 3 * vertex_count, count::vertices, count::none},
    {"face_mesh/beauty_vertices.bin", element::f32, 21 * beauty_count, count::beauty_entries, count::none},
    {"face_mesh/beauty_indices.bin", element::u16, beauty_count, count::beauty_entries, count::vertices},
    {"face_mesh/lips_indices.bin", element::i32, lips_count, count::lips_vertices, count::vertices},
    {"face_mesh/lips_displacements.bin", element::f32, 3 * lips_count, count::lips_vertices, count::none},
    {"face_mesh/beauty_triangles.bin", element::u16, 4860, count::none, count::beauty_entries},
    {"face_mesh/lips_triangles.bin", element::u16, 4026, count::none, count::lips_vertices},
    {"face_mesh/lash_triangles.bin", element::u16, 3456, count::none, count::lash_vertices},
    {"face_mesh/lash_uv.bin", element::f32, 2 * lash_vertex_count, count::lash_vertices, count::none},
    {"face_mesh/lash_length.bin", element::f32, lash_vertex_count, count::lash_vertices, count::none},
    {"face_mesh/lash_curl.bin", element::f32, lash_vertex_count, count::lash_vertices, count::none},
    {"face_mesh/lash_spread.bin", element::f32, lash_vertex_count, count::lash_vertices, count::none},
    // Two positions per strip entry, 16-point contours (set 0) then 14-point ones (set 1), two
    // strips each; the positions index their contour.
    {"face_mesh/lash_contour_pairs.bin", element::u16, 4 * lash_strip_length, count::lash_strip_entries, count::none},
    {"face_mesh/lash_contour_weights.bin", element::f32, 4 * lash_strip_length, count::lash_strip_entries, count::none},
    // The lash vertex of each entry of strips 1 to 4.
    {"face_mesh/lash_strip_vertices.bin", element::u16, 4 * lash_strip_length, count::lash_strip_entries,
     count::lash_vertices},
}};

// The description of a table by its name.
constexpr const table& table_of(table_id id) { return tables[static_cast<std::size_t>(id)]; }
static_assert(static_cast<std::size_t>(table_id::lash_strip_vertices) + 1 == tables.size(), "a table without a name");
static_assert(table_of(table_id::reference_vertices).resource == "face_mesh/reference_vertices.bin" &&
                  table_of(table_id::lash_triangles).resource == "face_mesh/lash_triangles.bin" &&
                  table_of(table_id::lash_strip_vertices).resource == "face_mesh/lash_strip_vertices.bin",
              "the table names follow the order of the tables");

// The description of the table stored in `resource`, or null.
constexpr const table* find(std::string_view resource) {
    for (const table& t : tables)
        if (t.resource == resource) return &t;
    return nullptr;
}

// Every table holds whole rows of the count it is measured in.
constexpr bool rows_agree() {
    for (const table& t : tables)
        if (t.rows != count::none && t.values % size_of(t.rows) != 0) return false;
    return true;
}
static_assert(rows_agree(), "a head-model table holds a part of a row");

} // namespace vnt::head_model_data
