/*
 * Feeds the lash builder from the frame: it looks up the tracked face, checks that the vertices
 * and tables are there, builds into a temporary buffer and uploads that in one piece.
 */
#include "vnt/scene/internal/assets/meshes/lashes_mesh.hpp"

#include <vector>

#include "vnt/scene/internal/assets/meshes/lash_builder.hpp"
#include "vnt/scene/internal/assets/meshes/tracking.hpp"
#include "vnt/head_model/morph_tables.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_data.hpp"

namespace vnt::assets {

void lashes_mesh::update(scene&, const frame_data& frame, entity& e) {
    const auto* result = frame.try_get_data<frx_recognition_result>();
    if (!result) return;
    // An index of -1 becomes 4294967295 here, so the range check below also covers a missing
    // tracker.
    const auto index = uint32_t(find_tracked_face_index(e));
    if (index >= result->faces.size()) return;
    const auto& face = result->faces[index].vertices;
    if (face.size() < 3 * (lash_last_face_vertex + 1)) return;
    const auto tables = get_morph_tables();
    if (!tables) return;
    std::vector<lash_vertex> vertices(lash_tables::vertex_count);
    build_lashes_vertices(vertices, face, tables->lashes);
    // The data only points into the local vector, so it is valid no longer than this call.
    update_vertices(data_t::create_non_owning(reinterpret_cast<unsigned char*>(vertices.data()),
                                              vertices.size() * sizeof(lash_vertex)));
}

} // namespace vnt::assets
