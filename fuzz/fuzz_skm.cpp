// Feeds arbitrary bytes to the ".skm2" reader and, when they read, to the value checks the mesh
// asset runs. A file must read or fail with the reader's std::runtime_error; a file that reads must
// pass the value checks or fail the same way, and one that passes them must have every index,
// sub-geometry range, bone index and parent inside its counts. A read file written back (and its
// hierarchy appended) must give the same bytes up to the end of what was read, and read again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "vnt/renderer_common/internal/io/skm.hpp"

namespace {

std::string scratch_path() { return "/tmp/fuzz_skm_" + std::to_string(getpid()) + ".skm2"; }

std::string slurp(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

void check_inside_counts(const vnt::skm::mesh_data& mesh) {
    const auto& [g, animations, h] = mesh;
    const size_t indices = g.uses_32bit_indices() ? g.indices32_.size() : g.indices16_.size();
    for (auto i : g.indices16_)
        if (i >= g.vertices_.size()) std::abort();
    for (auto i : g.indices32_)
        if (i >= g.vertices_.size()) std::abort();
    for (const auto& s : g.sub_geometries_)
        if (uint64_t{s.first_index_} + s.index_count_ > indices) std::abort();
    if (g.bones_size_ != 0)
        for (const auto& v : g.vertices_)
            for (auto b : v.bone_indices_)
                if (b >= g.bones_size_) std::abort();
    for (size_t i = 0; i < h.parent_indices_.size(); ++i)
        if (h.parent_indices_[i] > i || h.parent_indices_.size() != g.bones_size_) std::abort();
    for (const auto& [name, a] : animations)
        if (a.keys_.size() != uint64_t{a.frames_size_} * g.bones_size_) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    vnt::skm::mesh_data mesh;
    try {
        mesh = vnt::skm::read(bytes, size, "fuzz.skm2");
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()) != "Bad skinned mesh file: fuzz.skm2") std::abort();
        return 0;
    }
    try {
        vnt::skm::check_values(mesh, "fuzz.skm2");
        check_inside_counts(mesh);
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()) != "Bad skinned mesh file: fuzz.skm2") std::abort();
    }

    // Write back what was read: the bytes must be the file's prefix up to where reading stopped.
    const auto& [g, animations, h] = mesh;
    const std::string path = scratch_path();
    vnt::skm::write(path.c_str(), g, animations);
    const bool has_hierarchy = !h.parent_indices_.empty() || !h.bone_names_.empty();
    if (has_hierarchy) vnt::skm::append_hierarchy(path.c_str(), h);
    const std::string written = slurp(path);
    std::remove(path.c_str());
    if (written.size() > size || written != std::string(bytes, written.size())) std::abort();
    // Float fields may hold NaN, so the records are compared through their bytes above; the
    // written file must read again.
    vnt::skm::read(written.data(), written.size(), "fuzz.skm2");
    return 0;
}
