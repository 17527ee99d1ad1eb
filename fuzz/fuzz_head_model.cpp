// Feeds the head model's loaders tables of any size and content. The input starts with one
// little-endian 32-bit byte count per table of the head model's table list (a short input leaves the
// rest 0); the tables' bytes follow in that order, and a table the input ends inside is cut there.
// Every load must succeed or fail with an engine error; the tables a load installs must keep every
// index inside the vertices or entries it refers to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "vnt/head_model/head_model.hpp"

namespace {

using vnt::head_model_data::tables;

template <typename T>
void expect_below(const std::vector<T>& values, std::size_t bound) {
    for (T v : values)
        if (v < 0 || std::size_t(v) >= bound) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::size_t at = 0;
    std::vector<uint32_t> counts(tables.size(), 0);
    for (auto& count : counts) {
        for (int k = 0; k < 4 && at < size; ++k, ++at) count |= uint32_t(data[at]) << (8 * k);
    }
    std::vector<std::vector<uint8_t>> files;
    for (uint32_t count : counts) {
        const std::size_t n = std::min<std::size_t>(count, size - at);
        files.emplace_back(data + at, data + at + n);
        at += n;
    }

    try {
        vnt::load_face_mesh_topology(files[0], files[1], files[2]);
        const auto topology = vnt::get_face_mesh_topology();
        expect_below(topology->triangles, vnt::face_mesh_topology::vertex_count);
    } catch (const std::exception&) {}
    try {
        vnt::set_morph_tables(vnt::morph_tables_from_files({files.begin() + 3, files.end()}));
        const auto t = vnt::get_morph_tables();
        expect_below(t->beauty_indices, vnt::morph_tables::reference_vertex_count);
        expect_below(t->lips_indices, vnt::morph_tables::reference_vertex_count);
        expect_below(t->beauty_triangles, vnt::morph_tables::beauty_count);
        expect_below(t->lips_triangles, vnt::morph_tables::lips_count);
        expect_below(t->lashes.triangles, vnt::lash_tables::vertex_count);
        for (const auto& strip : t->lashes.strip_vertices) expect_below(strip, vnt::lash_tables::vertex_count);
    } catch (const std::exception&) {}
    return 0;
}
