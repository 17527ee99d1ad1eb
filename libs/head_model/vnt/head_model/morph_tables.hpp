#pragma once
// The process-wide tables of the head model that the scene reads besides the face mesh topology
// (vnt/head_model/topology.hpp): the 3308 reference vertices of the head model; the beauty and lips
// morphs' 843 beauty entries (a base point and six displacements, one per beauty weight) with the
// tracked-face vertex each follows, 731 lips vertices with their displacements at weight 1; the
// triangles of the two warp meshes (4860 indices over the 843 beauty entries, 4026 over the 731 lips
// vertices); and the eyelash tables (700 lash vertices in four strips of 175 entries along the
// eyelid contours, 3456 triangle indices).
//
// The tables come with the head-model data: load_morph_tables reads them on first use from the
// engine resources morph_table_files (one raw little-endian file per table), or set_morph_tables
// installs them directly. Until then the morphs updater skips both morphs, and the built-in meshes
// that need them fail with the "not loaded" error naming the missing table. Installing checks every
// count and index (engine error otherwise); readers get an immutable snapshot, so installing is safe
// while scenes run.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vnt/head_model/tables.hpp"

namespace vnt {

struct lash_tables {
    static constexpr std::size_t vertex_count = head_model_data::lash_vertex_count;
    static constexpr std::size_t strip_length = head_model_data::lash_strip_length;
    static constexpr std::size_t index_count =
        head_model_data::table_of(head_model_data::table_id::lash_triangles).values;
    // Points of the 16-point contours (pair set 0) and of the 14-point contours (pair set 1).
    static constexpr std::array<std::size_t, 2> contour_sizes = {16, 14};

    std::vector<uint16_t> triangles;         // three lash vertices per triangle
    std::vector<std::array<float, 2>> uv;    // per lash vertex
    std::vector<float> length, curl, spread; // the lash profile per lash vertex
    // Per strip entry: two positions on the contour and their weights (summing to 1).
    std::array<std::vector<std::array<uint16_t, 2>>, 2> contour_pairs;
    std::array<std::vector<std::array<float, 2>>, 2> contour_weights;
    // The lash vertex each entry of strips 1 to 4 writes; together they cover 0..699 once.
    std::array<std::vector<uint16_t>, 4> strip_vertices;
};

struct morph_tables {
    static constexpr std::size_t beauty_count = head_model_data::beauty_count;
    static constexpr std::size_t lips_count = head_model_data::lips_count;
    static constexpr std::size_t reference_vertex_count = head_model_data::vertex_count;
    static constexpr std::size_t beauty_index_count =
        head_model_data::table_of(head_model_data::table_id::beauty_triangles).values;
    static constexpr std::size_t lips_index_count =
        head_model_data::table_of(head_model_data::table_id::lips_triangles).values;

    std::vector<std::array<float, 21>> beauty_vertices; // 7 points of x, y, z per entry
    std::vector<uint16_t> beauty_indices;               // the face vertex entry i follows
    std::vector<int32_t> lips_indices;                  // the face vertex of lips vertex i
    std::vector<std::array<float, 3>> lips_displacements;
    std::vector<float> reference_vertices;  // x, y, z per vertex
    std::vector<uint16_t> beauty_triangles; // beauty warp mesh, indices below beauty_count
    std::vector<uint16_t> lips_triangles;   // lips warp mesh, indices below lips_count
    lash_tables lashes;
};

// The engine resources of the tables, in the order load_morph_tables reads them: reference vertices,
// beauty vertices, beauty indices, lips indices (32-bit), lips displacements, beauty triangles, lips
// triangles, lash triangles, lash uv, length, curl, spread, contour pairs (set 0 then set 1), contour
// weights (likewise), strip vertices (strips 1 to 4). Floats are 32-bit, indices 16-bit.
inline constexpr std::array<const char*, head_model_data::morph_table_count> morph_table_files = [] {
    std::array<const char*, head_model_data::morph_table_count> names{};
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = head_model_data::tables[head_model_data::topology_table_count + i].resource.data();
    return names;
}();

// The tables of the stored files, given in the order of morph_table_files; a file of the wrong size is
// an engine error naming it. The values are not checked here (set_morph_tables does).
morph_tables morph_tables_from_files(const std::vector<std::vector<uint8_t>>& files);
// Engine error (std::logic_error) for a wrong count or an index out of its range.
void check(const morph_tables& tables);
// Engine error (std::logic_error) for a wrong count or an index out of its range.
void set_morph_tables(morph_tables tables);
// The installed tables, or null while none are.
std::shared_ptr<const morph_tables> get_morph_tables();
// The installed tables, read from the engine resources when none are installed yet. A missing file
// is the engine error "The face mesh tables are not loaded: they come with the head-model data"
// naming it; a file of the wrong size is an engine error naming it. Any thread.
std::shared_ptr<const morph_tables> load_morph_tables();

} // namespace vnt
