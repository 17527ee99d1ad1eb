/*
 * Builds an artificial head for tests: a flat, tilted grid mesh plus morph and lash tables filled
 * with simple repeating patterns. make_synthetic_head produces the structure, and head_files turns
 * it into raw byte blocks in a fixed order. That order is shared by the two consumers:
 * write_head_files pairs block i with entry i of head_model_data::tables, and
 * install_synthetic_head passes the leading blocks to the topology loader and the rest to the
 * morph table loader. A change to the order or to an element type therefore has to match what
 * those loaders read. engine_head_resources stands apart and looks for head files in a source
 * tree.
 */
#include "vnt/head_model/testing/synthetic_head.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "vnt/head_model/topology.hpp"

namespace vnt::test {

namespace {

// Vertices per side: 35 * 35 = 1225 vertices and 34 * 34 * 2 = 2312 triangles before any are
// split.
constexpr uint16_t grid = 35;

// Copies the elements' memory as it is, in the host's byte order, so T has to be trivially
// copyable. An empty input gives an empty block without calling memcpy on a possibly null pointer.
template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T>& values) {
    std::vector<uint8_t> out(values.size() * sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Joins fixed-size records into one run of scalars: {1, 2}, {3, 4} becomes 1, 2, 3, 4.
template <typename Record>
std::vector<typename Record::value_type> flat(const std::vector<Record>& records) {
    std::vector<typename Record::value_type> out;
    for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

} // namespace

synthetic_head make_synthetic_head() {
    synthetic_head h;
    for (uint16_t j = 0; j < grid; ++j)
        for (uint16_t i = 0; i < grid; ++i) {
            h.positions.insert(h.positions.end(), {float(i) - 17.f, float(j) - 17.f, 0.5f * float(i)});
            // Computed in int, where 34 * 65535 still fits. Column 0 maps to 0, column 17 to 32767
            // and column 34 to exactly 65535.
            h.tex_coords.insert(h.tex_coords.end(), {uint16_t(i * 65535 / 34), uint16_t(j * 65535 / 34)});
        }
    for (uint16_t j = 0; j + 1 < grid; ++j)
        for (uint16_t i = 0; i + 1 < grid; ++i) {
            // Index of the quad's first corner. Quad 0 gives (0, 1, 35) and (35, 1, 36): both
            // share the diagonal from 1 to 35 and wind the same way.
            const uint16_t v = uint16_t(j * grid + i);
            h.triangles.insert(h.triangles.end(), {v, uint16_t(v + 1), uint16_t(v + grid), uint16_t(v + grid),
                                                   uint16_t(v + 1), uint16_t(v + grid + 1)});
        }
    // Split the first 2083 triangles at their centres, keeping the winding: (a, b, c) becomes
    // (a, b, m) in place, with (b, c, m) and (c, a, m) appended.
    for (std::size_t t = 0; t < 2083; ++t) {
        // Copied out before the list changes: c's slot is overwritten with m below, and the insert
        // may move the storage. Since 2083 is less than 2312, the loop never reaches a triangle it
        // appended itself.
        const uint16_t a = h.triangles[3 * t], b = h.triangles[3 * t + 1], c = h.triangles[3 * t + 2];
        // The index the centre is about to get, so it is taken before the position is pushed. It
        // runs from 1225 to 3307, well within 16 bits.
        const auto m = uint16_t(h.positions.size() / 3);
        for (int k = 0; k < 3; ++k)
            h.positions.push_back((h.positions[3 * a + k] + h.positions[3 * b + k] + h.positions[3 * c + k]) / 3.f);
        for (int k = 0; k < 2; ++k)
            h.tex_coords.push_back(
                uint16_t((h.tex_coords[2 * a + k] + h.tex_coords[2 * b + k] + h.tex_coords[2 * c + k]) / 3));
        h.triangles[3 * t + 2] = m;
        h.triangles.insert(h.triangles.end(), {b, c, m, c, a, m});
    }
    const std::size_t n = h.positions.size() / 3;
    // One colour per vertex, centres included, hence after the split. Odd and even vertices
    // differ, so neighbours along a grid row never share a colour.
    for (std::size_t v = 0; v < n; ++v)
        h.region_colors.insert(h.region_colors.end(), v % 2 ? std::initializer_list<uint8_t>{0, 0, 255, 255}
                                                            : std::initializer_list<uint8_t>{255, 0, 0, 255});

    auto& t = h.tables;
    t.reference_vertices = h.positions;
    for (std::size_t i = 0; i < morph_tables::beauty_count; ++i) {
        t.beauty_vertices.push_back({});
        t.beauty_indices.push_back(uint16_t(i));
    }
    for (std::size_t i = 0; i < morph_tables::lips_count; ++i) {
        t.lips_indices.push_back(int32_t(i));
        t.lips_displacements.push_back({0.f, 1.f, 0.f});
    }
    add_synthetic_warp_and_lash_tables(t);
    return h;
}

// Replaces every table it fills, so it can be called on tables that already hold data.
void add_synthetic_warp_and_lash_tables(morph_tables& t) {
    // Triangle t gets corners t, t + 1 and t + 2, wrapped at the vertex count: 0, 1, 2, then 1, 2,
    // 3. Every index stays in range however many are asked for; vertices must not be 0.
    const auto ring = [](std::size_t index_count, std::size_t vertices) {
        std::vector<uint16_t> out;
        for (std::size_t k = 0; k < index_count; ++k) out.push_back(uint16_t((k / 3 + k % 3) % vertices));
        return out;
    };
    t.beauty_triangles = ring(morph_tables::beauty_index_count, morph_tables::beauty_count);
    t.lips_triangles = ring(morph_tables::lips_index_count, morph_tables::lips_count);

    auto& l = t.lashes;
    constexpr auto n = lash_tables::vertex_count;
    l.triangles = ring(lash_tables::index_count, n);
    l.uv.assign(n, {0.f, 0.f});
    l.length.assign(n, 0.f);
    l.curl.assign(n, 0.f);
    l.spread.assign(n, 0.f);
    // The runs of lash vertices of strips 1 to 4.
    const std::array<std::array<std::pair<uint16_t, uint16_t>, 3>, 4> runs = {{
        {{{104, 155}, {382, 468}, {628, 663}}},
        {{{0, 51}, {208, 294}, {556, 591}}},
        {{{156, 207}, {469, 555}, {664, 699}}},
        {{{52, 103}, {295, 381}, {592, 627}}},
    }};
    // Both ends of a run are included, so each strip gets 52 + 87 + 36 = 175 entries. Together the
    // four strips use each vertex from 0 to 699 exactly once.
    for (std::size_t s = 0; s < 4; ++s) {
        l.strip_vertices[s].clear();
        for (const auto& [first, last] : runs[s])
            for (uint16_t k = first; k <= last; ++k) l.strip_vertices[s].push_back(k);
    }
    for (std::size_t i = 0; i < lash_tables::strip_length; ++i) {
        // Every fifth entry has no lash (length and curl 0).
        const float length = i % 5 == 0 ? 0.f : 1.f + float(i % 7);
        // Cycles through -0.25, 0 and 0.25. Entry 8, for example, has length 2, curl 0.25 and
        // spread -0.75.
        const float curl = i % 5 == 0 ? 0.f : 0.25f * float(i % 3) - 0.25f;
        const float spread = 0.5f * float(i % 4) - 0.75f;
        for (std::size_t s = 0; s < 4; ++s) {
            const uint16_t k = l.strip_vertices[s][i];
            l.length[k] = length;
            l.curl[k] = curl;
            // Position i has the same length and curl in all four strips; only the spread changes
            // sign on every second strip.
            l.spread[k] = s % 2 == 0 ? spread : -spread;
            l.uv[k] = {float(i) / 175.f, s < 2 ? 0.25f : 0.75f};
        }
    }
    for (std::size_t set = 0; set < 2; ++set) {
        l.contour_pairs[set].clear();
        l.contour_weights[set].clear();
        // The last valid contour index. The first index of a pair, j, runs from set to last - 1,
        // so j + 1 stays valid, and set 1 never uses index 0. The size must be above set + 1, or
        // the remainder would divide by zero.
        const auto last = uint16_t(lash_tables::contour_sizes[set] - 1);
        for (std::size_t i = 0; i < lash_tables::strip_length; ++i) {
            // Neighbouring positions, every third pair reversed; weights that extrapolate now and then.
            const auto j = uint16_t(set + i % (last - set));
            l.contour_pairs[set].push_back(i % 3 ? std::array<uint16_t, 2>{j, uint16_t(j + 1)}
                                                 : std::array<uint16_t, 2>{uint16_t(j + 1), j});
            // Runs from -0.25 to 1 in steps of 0.25. The two weights sum to 1, so -0.25 goes with
            // 1.25.
            const float w = 0.25f * float(i % 6) - 0.25f;
            l.contour_weights[set].push_back({w, 1.f - w});
        }
    }
}

std::vector<std::vector<uint8_t>> head_files(const synthetic_head& h) {
    std::vector<std::vector<uint8_t>> files = {bytes_of(h.tex_coords), bytes_of(h.triangles),
                                               bytes_of(h.region_colors)};
    const auto& t = h.tables;
    files.push_back(bytes_of(t.reference_vertices));
    files.push_back(bytes_of(flat(t.beauty_vertices)));
    files.push_back(bytes_of(t.beauty_indices));
    files.push_back(bytes_of(t.lips_indices));
    files.push_back(bytes_of(flat(t.lips_displacements)));
    files.push_back(bytes_of(t.beauty_triangles));
    files.push_back(bytes_of(t.lips_triangles));
    const auto& l = t.lashes;
    files.push_back(bytes_of(l.triangles));
    files.push_back(bytes_of(flat(l.uv)));
    files.push_back(bytes_of(l.length));
    files.push_back(bytes_of(l.curl));
    files.push_back(bytes_of(l.spread));
    // Both contour sets share one block, set 0 first, with no separator; a reader has to know the
    // pair count to split them. The weights below follow the same layout.
    auto pairs = flat(l.contour_pairs[0]), more_pairs = flat(l.contour_pairs[1]);
    pairs.insert(pairs.end(), more_pairs.begin(), more_pairs.end());
    files.push_back(bytes_of(pairs));
    auto weights = flat(l.contour_weights[0]), more_weights = flat(l.contour_weights[1]);
    weights.insert(weights.end(), more_weights.begin(), more_weights.end());
    files.push_back(bytes_of(weights));
    std::vector<uint16_t> strips;
    for (const auto& s : l.strip_vertices) strips.insert(strips.end(), s.begin(), s.end());
    files.push_back(bytes_of(strips));
    return files;
}

void write_head_files(const synthetic_head& h, const std::filesystem::path& folder) {
    const auto files = head_files(h);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto path = folder / std::string(head_model_data::tables[i].resource);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(files[i].data()), std::streamsize(files[i].size()));
        // A failed open leaves the stream in a failed state too, so this one check covers opening
        // and writing. Files written before the failure stay on disk.
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
}

void install_synthetic_head() {
    // Through the loaders' own reading of the stored form.
    auto files = head_files(make_synthetic_head());
    load_face_mesh_topology(files[0], files[1], files[2]);
    // Morph tables that are already set are kept, while the topology is loaded on each call. The
    // first topology_table_count blocks went to the topology loader above, so the rest start after
    // them.
    if (!get_morph_tables())
        set_morph_tables(morph_tables_from_files({files.begin() + head_model_data::topology_table_count, files.end()}));
}

std::optional<std::filesystem::path> engine_head_resources() {
    const char* source = std::getenv("VNT_SOURCE_DIR");
    if (!source) return std::nullopt;
    const std::filesystem::path folder = std::filesystem::path(source) / "resources";
    // Only this one file is probed; finding it does not show that the other tables are present.
    if (!std::filesystem::exists(folder / "face_mesh" / "triangles.bin")) return std::nullopt;
    return folder;
}

} // namespace vnt::test
