/*
 * Reads, decodes, checks and publishes the texture coordinates, triangles and region colours of
 * the face mesh as one shared snapshot. On first use get_face_mesh_topology reads the three
 * resources and passes their bytes to load_face_mesh_topology, which decodes the 16-bit tables and
 * leaves checking and installing to set_face_mesh_topology. A pointer already handed out keeps its
 * tables when others are installed. The morph tables are read through read_face_mesh_table too.
 */
#include "vnt/head_model/topology.hpp"

#include <algorithm>
#include <mutex>
#include <string>

#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {

namespace {

std::mutex topology_mutex;
std::shared_ptr<const face_mesh_topology> installed_topology;
std::mutex loading_mutex; // one reader of the resources at a time

void check_count(std::size_t got, std::size_t expected, const char* what, const char* unit) {
    if (got != expected)
        VNT_THROW(std::string("Face mesh ") + what + ": expected " + std::to_string(expected) + " " + unit + ", got " +
                  std::to_string(got));
}

} // namespace

// Builds each value low byte first, so the result does not depend on the host's byte order: bytes
// 0x34, 0x12 give 0x1234. Empty input gives an empty list, which the later count check rejects.
std::vector<uint16_t> face_mesh_table_u16(const std::vector<uint8_t>& bytes, const std::string& name) {
    if (bytes.size() % 2 != 0)
        VNT_THROW("Face mesh " + name + " has an odd number of bytes: " + std::to_string(bytes.size()));
    std::vector<uint16_t> values(bytes.size() / 2);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return values;
}

std::vector<uint8_t> read_face_mesh_table(const std::string& name) {
    std::shared_ptr<resource> found;
    // Without a resource manager the pointer stays null, so that case ends in the same error as a
    // missing file.
    if (resource_manager::has_instance()) found = resource_manager::instance().get_resource(name, false, false);
    if (!found)
        VNT_THROW("The face mesh tables are not loaded: they come with the head-model data (missing " + name + ")");
    return found->read_all();
}

void check(const face_mesh_topology& t) {
    const auto& list = head_model_data::tables;
    check_count(t.tex_coords.size(), list[0].values, "texture coordinates", "values");
    check_count(t.triangles.size(), list[1].values, "triangles", "indices");
    check_count(t.region_colors.size(), list[2].values, "region colours", "bytes");
    // Dereferencing the result needs a non-empty list, which the count check above ensures (3 ×
    // 6478 = 19434 indices). The largest index allowed is 3307.
    const auto largest = *std::max_element(t.triangles.begin(), t.triangles.end());
    if (largest >= head_model_data::size_of(list[1].indexes))
        VNT_THROW("Face mesh triangles: vertex index " + std::to_string(largest) + " out of range");
}

void set_face_mesh_topology(std::vector<uint16_t> tex_coords, std::vector<uint16_t> triangles,
                            std::vector<uint8_t> region_colors) {
    auto topology = std::make_shared<face_mesh_topology>();
    topology->tex_coords = std::move(tex_coords);
    topology->triangles = std::move(triangles);
    topology->region_colors = std::move(region_colors);
    // Checked while still private to this call, so a bad table throws and the installed topology
    // stays as it was.
    check(*topology);
    std::lock_guard lock(topology_mutex);
    installed_topology = std::move(topology);
}

void load_face_mesh_topology(const std::vector<uint8_t>& tex_coord_bytes, const std::vector<uint8_t>& triangle_bytes,
                             const std::vector<uint8_t>& region_color_bytes) {
    set_face_mesh_topology(face_mesh_table_u16(tex_coord_bytes, "texture coordinates"),
                           face_mesh_table_u16(triangle_bytes, "triangles"), region_color_bytes);
}

std::shared_ptr<const face_mesh_topology> get_face_mesh_topology() {
    // Locks just long enough to copy the pointer. The mutex is therefore free again when
    // set_face_mesh_topology needs it further down.
    const auto installed = [] {
        std::lock_guard lock(topology_mutex);
        return installed_topology;
    };
    if (auto topology = installed()) return topology;
    std::lock_guard loading(loading_mutex);
    if (auto topology = installed()) return topology; // another thread read them meanwhile
    // In order, so that the first missing table is the one named.
    const auto tex_coords = read_face_mesh_table(face_mesh_topology_files[0]);
    const auto triangles = read_face_mesh_table(face_mesh_topology_files[1]);
    const auto colors = read_face_mesh_table(face_mesh_topology_files[2]);
    load_face_mesh_topology(tex_coords, triangles, colors);
    return installed();
}

// Scales 0..65535 to 0..1, so 65535 gives exactly 1 and 32768 about 0.500008. The stored order is
// kept, two values per vertex. Calling this may load the topology and so throw its errors.
std::vector<float> get_float_uvs() {
    const auto topology = get_face_mesh_topology();
    std::vector<float> out(topology->tex_coords.size());
    std::transform(topology->tex_coords.begin(), topology->tex_coords.end(), out.begin(),
                   [](uint16_t v) { return static_cast<float>(v) / 65535.0f; });
    return out;
}

} // namespace vnt
