#include "vnt/scene/internal/updaters/morph_tables.hpp"

#include <mutex>

#include "vnt/utils/error.hpp"

namespace vnt {

namespace {
std::mutex tables_mutex;
std::shared_ptr<const morph_tables> installed;
} // namespace

void set_morph_tables(morph_tables t) {
    VNT_CHECK(t.beauty_vertices.size() == morph_tables::beauty_count);
    VNT_CHECK(t.beauty_indices.size() == morph_tables::beauty_count);
    VNT_CHECK(t.lips_indices.size() == morph_tables::lips_count);
    VNT_CHECK(t.lips_displacements.size() == morph_tables::lips_count);
    VNT_CHECK(t.reference_vertices.size() == 3 * morph_tables::reference_vertex_count);
    for (uint16_t index : t.beauty_indices) VNT_CHECK(index < morph_tables::reference_vertex_count);
    for (int32_t index : t.lips_indices)
        VNT_CHECK(index >= 0 && std::size_t(index) < morph_tables::reference_vertex_count);
    auto snapshot = std::make_shared<const morph_tables>(std::move(t));
    std::lock_guard lock(tables_mutex);
    installed = std::move(snapshot);
}

std::shared_ptr<const morph_tables> get_morph_tables() {
    std::lock_guard lock(tables_mutex);
    return installed;
}

} // namespace vnt
