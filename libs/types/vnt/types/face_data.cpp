/*
 * Translates between the engine's face records and the host interface. Coordinates, coefficients
 * and matrices are copied both ways, whereas get_faces hands out pointers to the result's own
 * elements. Incoming faces and camera matrices are checked before anything is overwritten, so a
 * refused call leaves the record as it was. Faces and results from the two create functions are
 * engine types, which set_faces needs for its cast.
 */
#include "vnt/types/face_data.hpp"

#include <algorithm>
#include <string>

#include "vnt/head_model/topology.hpp"
#include "vnt/types/not_owning_shared.hpp"
#include "vnt/types/transformed_mask.hpp"
#include "vnt/utils/error.hpp"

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

// Both sizes are checked before the first copy, so a throw never leaves one new and one old
// matrix. Values after the sixteenth are ignored.
void face_data::set_camera_position(const interfaces::camera_position& position) {
    if (position.model_view_m.size() < 16 || position.projection_m.size() < 16)
        VNT_THROW("A camera position needs 16 values per matrix, got " + std::to_string(position.model_view_m.size()) +
                  " and " + std::to_string(position.projection_m.size()));
    std::copy_n(position.model_view_m.begin(), 16, camera_position.model_view_m.begin());
    std::copy_n(position.projection_m.begin(), 16, camera_position.projection_m.begin());
}

// Looks only at the two vectors, not at face_rect.valid; set_face_rect alone does not make a face
// present.
bool face_data::has_face() { return !landmarks.empty() && !latents.empty(); }

// Uses only the top-left and bottom-right corners. The size is cut to an integer from the float
// difference, not from the cut edges: x from 10.6 to 20.4 gives x = 10 and width = 9.
interfaces::pixel_rect face_data::get_face_rect() {
    const auto& c = face_rect.corners;
    return {static_cast<int32_t>(c[0].x), static_cast<int32_t>(c[0].y), static_cast<int32_t>(c[2].x - c[0].x),
            static_cast<int32_t>(c[2].y - c[0].y)};
}

void face_data::set_face_rect(const interfaces::pixel_rect& r) {
    // Added in 64 bits, since x + width can exceed the 32-bit range. A rectangle at 10, 20 of size
    // 30 x 40 gives right = 40 and bottom = 60.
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

// The pointers own nothing: edits through them change this result, and they dangle once the result
// is destroyed or set_faces replaces the list.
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
        // The cast reaches the engine's whole record, including fields such as corrected_vertices
        // that the interface functions here do not carry.
        const auto* own = dynamic_cast<const face_data*>(face.get());
        if (!own) VNT_THROW("set_faces: the face was not made by the engine (use face_data::create)");
        checked.push_back(own);
    }
    // Copied in full before the old list goes, because the given pointers may come from get_faces
    // and point into that very list. An empty input leaves no faces at all.
    std::vector<face_data> copies;
    copies.reserve(checked.size());
    for (const face_data* face : checked) copies.push_back(*face);
    faces = std::move(copies);
}

std::vector<float> frx_recognition_result::get_tex_coords() { return get_float_uvs(); }

// Depends on the shared topology only, so the answer is the same whatever faces the result holds.
std::vector<int> frx_recognition_result::get_triangles() {
    const auto topology = get_face_mesh_topology();
    return {topology->triangles.begin(), topology->triangles.end()};
}

interfaces::transformable_event frx_recognition_result::get_transform() {
    return {transformation_values(basis_transform), rect.get_iface()};
}

// The matrix is converted before either field is assigned; should the conversion throw, transform
// and rectangle still belong together.
void frx_recognition_result::set_transform(const interfaces::transformable_event& transform) {
    basis_transform = transformation_from_values(transform.basis_transform, "The transform of a face result");
    rect = pixel_rect(transform.rect);
}

// The new result already holds one default face, for which has_face is false.
std::shared_ptr<interfaces::frx_recognition_result> interfaces::frx_recognition_result::create() {
    return std::make_shared<vnt::frx_recognition_result>();
}

} // namespace vnt
