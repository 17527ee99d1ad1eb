#pragma once
// The process-wide tables of the beauty and lips morphs: 843 beauty entries (a base point and six
// displacements, one per beauty weight) with the tracked-face vertex each follows, 731 lips vertices
// with their displacements at weight 1, and the 3308 reference vertices of the head model. The tables
// come with the face model data and are installed once they are loaded; until then the morphs
// updater skips both morphs. Installing checks every count and index (engine error otherwise);
// readers get an immutable snapshot, so installing is safe while scenes run.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vnt {

struct morph_tables {
    static constexpr std::size_t beauty_count = 843;
    static constexpr std::size_t lips_count = 731;
    static constexpr std::size_t reference_vertex_count = 3308;

    std::vector<std::array<float, 21>> beauty_vertices; // 7 points of x, y, z per entry
    std::vector<uint16_t> beauty_indices;               // the face vertex entry i follows
    std::vector<int32_t> lips_indices;                  // the face vertex of lips vertex i
    std::vector<std::array<float, 3>> lips_displacements;
    std::vector<float> reference_vertices; // x, y, z per vertex
};

void set_morph_tables(morph_tables tables);
// The installed tables, or null while none are.
std::shared_ptr<const morph_tables> get_morph_tables();

} // namespace vnt
