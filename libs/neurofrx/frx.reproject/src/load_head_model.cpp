#include "frx.reproject/include/load_head_model.hpp"

#include <cstdint>
#include <vector>

#include "vnt/head_model/morph_tables.hpp"
#include "vnt/head_model/topology.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::features {

namespace {

std::vector<uint8_t> data_of(const std::string& url) {
    if (!resource_manager::has_instance())
        VNT_THROW("The head model cannot be read without the engine resources: " + url);
    return resource_manager::instance().get_data(url);
}

std::vector<uint8_t> even_bytes(const std::string& folder, const char* name) {
    std::vector<uint8_t> bytes = data_of(folder + name);
    if (bytes.size() % 2 != 0)
        VNT_THROW(std::string("Head-model file ") + name + ": 16-bit values, got " + std::to_string(bytes.size()) +
                  " bytes");
    return bytes;
}

} // namespace

frx::Reproject load_head_model(const std::string& folder) {
    namespace files = frx::model_files;
    const std::vector<uint8_t> means = even_bytes(folder, files::means_half);
    const std::vector<uint8_t> blendshapes = even_bytes(folder, files::blendshapes_half);
    const std::vector<uint8_t> edge_faces = even_bytes(folder, files::edge_faces_i16);
    const std::vector<uint8_t> edge_vertices = even_bytes(folder, files::edge_vertices_i16);

    const auto tables = load_morph_tables();
    const auto topology = get_face_mesh_topology();
    frx::ModelSources sources;
    sources.vertices = head_model_data::tables[head_model_data::topology_table_count].resource;
    sources.means = files::means_half;
    sources.blendshapes = files::blendshapes_half;
    sources.triangles = head_model_data::tables[1].resource;
    sources.uvs = head_model_data::tables[0].resource;
    return frx::Reproject(frx::ShippedModel{means, blendshapes, edge_faces, edge_vertices, tables->reference_vertices,
                                            topology->triangles, topology->tex_coords, std::move(sources),
                                            files::edge_faces_i16, files::edge_vertices_i16});
}

} // namespace vnt::features
