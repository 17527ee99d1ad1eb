#include "vnt/scene/internal/assets/meshes/generator_tables.hpp"

#include <algorithm>

#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/topology.hpp"

namespace vnt::assets {

const std::set<uint32_t> hand_finger_tips = {4, 8, 12, 16, 20};

face_mesh_record installed_face_mesh::record() const {
    return {tables->reference_vertices, topology->tex_coords, topology->region_colors, topology->triangles};
}

installed_face_mesh get_installed_face_mesh() {
    installed_face_mesh installed;
    installed.topology = get_face_mesh_topology();
    installed.tables = load_morph_tables();
    return installed;
}

std::vector<uint16_t> wireframe_edges(const uint16_t* triangles, std::size_t index_count) {
    const std::size_t triangle_count = index_count / 3;
    // Smaller vertex in the high half, larger in the low half: sorting orders by smaller, then larger.
    const auto key = [](uint32_t a, uint32_t b) { return (std::min(a, b) << 16) | std::max(a, b); };
    std::vector<uint32_t> keys;
    keys.reserve(3 * triangle_count);
    for (std::size_t t = 0; t < triangle_count; ++t) {
        const uint32_t a = triangles[3 * t], b = triangles[3 * t + 1], c = triangles[3 * t + 2];
        keys.insert(keys.end(), {key(a, b), key(b, c), key(c, a)});
    }
    std::sort(keys.begin(), keys.end());
    std::vector<uint16_t> lines;
    lines.reserve(6 * triangle_count);
    uint32_t previous = 0;
    for (uint32_t k : keys) {
        if (k == previous) continue;
        previous = k;
        lines.push_back(uint16_t(k & 0xFFFFu));
        lines.push_back(uint16_t(k >> 16));
    }
    return lines;
}

} // namespace vnt::assets
