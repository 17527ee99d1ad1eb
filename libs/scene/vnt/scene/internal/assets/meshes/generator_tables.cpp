/*
 * Supplies the mesh builders with views of the installed face tables and with index lists derived
 * from a triangle list. The installed tables are held by shared pointers, and the record is made
 * from them on request. The two list algorithms keep no state between calls: one sorts packed edge
 * keys to drop duplicates, the other places triangles greedily while simulating which vertices are
 * still held in their slots.
 */
#include "vnt/scene/internal/assets/meshes/generator_tables.hpp"

#include <algorithm>

#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/topology.hpp"

namespace vnt::assets {

const std::set<uint32_t> hand_finger_tips = {4, 8, 12, 16, 20};

face_mesh_record installed_face_mesh::record() const {
    // The positions come from one table set and the rest from the other, so their vertex counts
    // can differ; face_vertices compares them. Both pointers must be set before this call.
    return {tables->reference_vertices, topology->tex_coords, topology->region_colors, topology->triangles};
}

installed_face_mesh get_installed_face_mesh() {
    installed_face_mesh installed;
    installed.topology = get_face_mesh_topology();
    installed.tables = load_morph_tables();
    return installed;
}

// An edge shared by two triangles gives the same key from both, so sorting puts the copies side by
// side. Triangles 0 1 2 and 2 1 3 give six keys, two of them for 1-2, and the result is 1 0, 2 0,
// 2 1, 3 1, 3 2.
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
    // Starting at 0 loses no real edge: 0 is the key of 0-0 alone, while 0-1 has key 1.
    uint32_t previous = 0;
    for (uint32_t k : keys) {
        if (k == previous) continue;
        previous = k;
        lines.push_back(uint16_t(k & 0xFFFFu));
        lines.push_back(uint16_t(k >> 16));
    }
    return lines;
}

std::vector<uint16_t> vertex_reuse_order(std::span<const uint16_t> triangles) {
    constexpr std::size_t run_indices = 1023, slots = 256, recent_count = 64;
    const std::size_t count = triangles.size() / 3;
    std::size_t vertices = 0;
    for (std::size_t i = 0; i < 3 * count; ++i) vertices = std::max<std::size_t>(vertices, triangles[i] + 1u);
    // The triangles of each vertex: those of vertex v at [first[v], first[v + 1]).
    std::vector<uint32_t> first(vertices + 1, 0), of_vertex(3 * count);
    // Counts are stored one place to the right so that the running sum turns them into start
    // offsets. Triangles 0 1 2 and 2 1 3 give 0 1 2 2 1, then 0 1 3 5 6: vertex 1 has its
    // triangles at [1, 3).
    for (std::size_t i = 0; i < 3 * count; ++i) ++first[triangles[i] + 1u];
    for (std::size_t v = 0; v < vertices; ++v) first[v + 1] += first[v];
    // Write positions are a copy, because first must keep the start offsets for the search below.
    std::vector<uint32_t> filled(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < 3 * count; ++i) of_vertex[filled[triangles[i]]++] = uint32_t(i / 3);
    // How many triangles of each vertex are still to be placed.
    std::vector<uint32_t> left(vertices);
    for (std::size_t v = 0; v < vertices; ++v) left[v] = first[v + 1] - first[v];

    std::vector<uint16_t> ordered;
    ordered.reserve(triangles.size());
    std::vector<bool> placed(count, false);
    // Wider than a vertex index so that -1 can mean empty without colliding with any of the 16-bit
    // values.
    std::array<int32_t, slots> slot{};
    std::array<uint16_t, recent_count> recent{};
    std::size_t recent_size = 0, recent_at = 0, in_run = 0, next_unplaced = 0;
    // A candidate's cost, least first: its vertices not in their slots, the slots it takes from
    // vertices with triangles still to come, its vertices' triangles still to come, its place.
    using cost = std::array<std::size_t, 4>;
    const auto cost_of = [&](std::size_t t) {
        // The arrays compare element by element, so a later entry only breaks ties in earlier
        // ones. If slot 4 holds vertex 260, a triangle using vertex 4 pays 1 in the first entry,
        // and 1 in the second if 260 still has triangles to come.
        cost c{0, 0, 0, t};
        for (std::size_t k = 0; k < 3; ++k) {
            const uint16_t v = triangles[3 * t + k];
            const int32_t held = slot[v % slots];
            c[0] += held != v;
            c[1] += held != v && held >= 0 && left[std::size_t(held)] > 0;
            c[2] += left[v];
        }
        return c;
    };
    for (std::size_t placed_count = 0; placed_count < count; ++placed_count) {
        // A run ends after 341 triangles, as 1023 + 3 exceeds the limit. The first pass also comes
        // through here, which replaces the initial zeros that would read as vertex 0 being held.
        if (in_run == 0 || in_run + 3 > run_indices) {
            slot.fill(-1);
            in_run = 0;
        }
        std::size_t best = count;
        cost best_cost{};
        for (std::size_t r = 0; r < recent_size; ++r)
            for (uint32_t at = first[recent[r]]; at < first[recent[r] + 1u]; ++at) {
                const uint32_t t = of_vertex[at];
                if (placed[t]) continue;
                const cost c = cost_of(t);
                if (best == count || c < best_cost) {
                    best = t;
                    best_cost = c;
                }
            }
        // Reached for the first triangle and whenever the recent vertices have none left. The scan
        // stops because fewer than count triangles are placed, and it never has to move back since
        // placed ones stay placed.
        if (best == count) {
            while (placed[next_unplaced]) ++next_unplaced;
            best = next_unplaced;
        }
        placed[best] = true;
        for (std::size_t k = 0; k < 3; ++k) {
            const uint16_t v = triangles[3 * best + k];
            ordered.push_back(v);
            slot[v % slots] = v;
            // Counts corners, as the initial sum did, so a triangle that repeats a vertex still
            // brings it to exactly zero.
            --left[v];
            recent[recent_at] = v;
            recent_at = (recent_at + 1) % recent_count;
            recent_size = std::min(recent_size + 1, recent_count);
        }
        in_run += 3;
    }
    ordered.insert(ordered.end(), triangles.begin() + std::ptrdiff_t(3 * count), triangles.end());
    return ordered;
}

} // namespace vnt::assets
