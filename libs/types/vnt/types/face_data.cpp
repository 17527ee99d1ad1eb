#include "vnt/types/face_data.hpp"

#include <algorithm>
#include <mutex>
#include <string>

#include "vnt/types/not_owning_shared.hpp"
#include "vnt/types/transformed_mask.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {

// face_data

std::vector<float> face_data::get_landmarks() const { return landmarks; }
void face_data::set_landmarks(const std::vector<float>& values) { landmarks = values; }
std::vector<float> face_data::get_latents() const { return latents; }
void face_data::set_latents(const std::vector<float>& values) { latents = values; }
std::vector<float> face_data::get_vertices() const { return vertices; }
void face_data::set_vertices(const std::vector<float>& values) { vertices = values; }
std::vector<float> face_data::get_ears_landmarks() const { return ears_landmarks; }
void face_data::set_ears_landmarks(const std::vector<float>& values) { ears_landmarks = values; }
std::vector<float> face_data::get_ears_latents() const { return ears_latents; }
void face_data::set_ears_latents(const std::vector<float>& values) { ears_latents = values; }
std::vector<float> face_data::get_brows_lms() const { return brows_lms; }
void face_data::set_brows_lms(const std::vector<float>& values) { brows_lms = values; }
std::vector<float> face_data::get_embeddings() const { return embeddings; }

interfaces::camera_position face_data::get_camera_position() const {
    return {{camera_position.model_view_m.begin(), camera_position.model_view_m.end()},
            {camera_position.projection_m.begin(), camera_position.projection_m.end()}};
}

void face_data::set_camera_position(const interfaces::camera_position& position) {
    if (position.model_view_m.size() < 16 || position.projection_m.size() < 16)
        VNT_THROW("A camera position needs 16 values per matrix, got " + std::to_string(position.model_view_m.size()) +
                  " and " + std::to_string(position.projection_m.size()));
    std::copy_n(position.model_view_m.begin(), 16, camera_position.model_view_m.begin());
    std::copy_n(position.projection_m.begin(), 16, camera_position.projection_m.begin());
}

bool face_data::has_face() { return !landmarks.empty() && !latents.empty(); }

interfaces::pixel_rect face_data::get_face_rect() {
    const auto& c = face_rect.corners;
    return {static_cast<int32_t>(c[0].x), static_cast<int32_t>(c[0].y), static_cast<int32_t>(c[2].x - c[0].x),
            static_cast<int32_t>(c[2].y - c[0].y)};
}

void face_data::set_face_rect(const interfaces::pixel_rect& r) {
    const auto right = static_cast<float>(int64_t(r.x) + r.width);
    const auto bottom = static_cast<float>(int64_t(r.y) + r.height);
    const auto left = static_cast<float>(r.x);
    const auto top = static_cast<float>(r.y);
    face_rect.valid = 1;
    face_rect.corners = {point2d{left, top}, point2d{right, top}, point2d{right, bottom}, point2d{left, bottom}};
}

std::shared_ptr<interfaces::face_data> interfaces::face_data::create() { return std::make_shared<vnt::face_data>(); }

// frx_recognition_result

frx_recognition_result::frx_recognition_result() : faces(1) {}

std::vector<std::shared_ptr<interfaces::face_data>> frx_recognition_result::get_faces() {
    std::vector<std::shared_ptr<interfaces::face_data>> out;
    out.reserve(faces.size());
    for (face_data& face : faces) out.push_back(not_owning_shared<interfaces::face_data>(&face));
    return out;
}

void frx_recognition_result::set_faces(const std::vector<std::shared_ptr<interfaces::face_data>>& list) {
    // Check every face before changing anything.
    std::vector<const face_data*> checked;
    checked.reserve(list.size());
    for (const auto& face : list) {
        if (!face) VNT_THROW("set_faces: empty face pointer");
        const auto* own = dynamic_cast<const face_data*>(face.get());
        if (!own) VNT_THROW("set_faces: the face was not made by the engine (use face_data::create)");
        checked.push_back(own);
    }
    std::vector<face_data> copies;
    copies.reserve(checked.size());
    for (const face_data* face : checked) copies.push_back(*face);
    faces = std::move(copies);
}

std::vector<float> frx_recognition_result::get_tex_coords() { return get_float_uvs(); }

std::vector<int> frx_recognition_result::get_triangles() {
    const auto topology = get_face_mesh_topology();
    return {topology->triangles.begin(), topology->triangles.end()};
}

interfaces::transformable_event frx_recognition_result::get_transform() {
    return {transformation_values(basis_transform), rect.get_iface()};
}

void frx_recognition_result::set_transform(const interfaces::transformable_event& transform) {
    basis_transform = transformation_from_values(transform.basis_transform, "The transform of a face result");
    rect = pixel_rect(transform.rect);
}

std::shared_ptr<interfaces::frx_recognition_result> interfaces::frx_recognition_result::create() {
    return std::make_shared<vnt::frx_recognition_result>();
}

// face mesh topology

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
    if (resource_manager::has_instance()) found = resource_manager::instance().get_resource(name, false, false);
    if (!found)
        VNT_THROW("The face mesh tables are not loaded: they come with the head-model data (missing " + name + ")");
    return found->read_all();
}

void set_face_mesh_topology(std::vector<uint16_t> tex_coords, std::vector<uint16_t> triangles,
                            std::vector<uint8_t> region_colors) {
    check_count(tex_coords.size(), 2 * face_mesh_topology::vertex_count, "texture coordinates", "values");
    check_count(triangles.size(), 3 * face_mesh_topology::triangle_count, "triangles", "indices");
    check_count(region_colors.size(), 4 * face_mesh_topology::vertex_count, "region colours", "bytes");
    const auto largest = *std::max_element(triangles.begin(), triangles.end());
    if (largest >= face_mesh_topology::vertex_count)
        VNT_THROW("Face mesh triangles: vertex index " + std::to_string(largest) + " out of range");

    auto topology = std::make_shared<face_mesh_topology>();
    topology->tex_coords = std::move(tex_coords);
    topology->triangles = std::move(triangles);
    topology->region_colors = std::move(region_colors);
    std::lock_guard lock(topology_mutex);
    installed_topology = std::move(topology);
}

void load_face_mesh_topology(const std::vector<uint8_t>& tex_coord_bytes, const std::vector<uint8_t>& triangle_bytes,
                             const std::vector<uint8_t>& region_color_bytes) {
    set_face_mesh_topology(face_mesh_table_u16(tex_coord_bytes, "texture coordinates"),
                           face_mesh_table_u16(triangle_bytes, "triangles"), region_color_bytes);
}

std::shared_ptr<const face_mesh_topology> get_face_mesh_topology() {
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

std::vector<float> get_float_uvs() {
    const auto topology = get_face_mesh_topology();
    std::vector<float> out(topology->tex_coords.size());
    std::transform(topology->tex_coords.begin(), topology->tex_coords.end(), out.begin(),
                   [](uint16_t v) { return static_cast<float>(v) / 65535.0f; });
    return out;
}

} // namespace vnt
