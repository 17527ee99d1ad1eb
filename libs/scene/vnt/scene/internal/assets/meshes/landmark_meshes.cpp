/*
 * Fills tracking-driven meshes from the results of each frame. An update reads what it needs from
 * the frame data, finds which face or body its entity follows, and uploads that entry's points if
 * their number fits the mesh. Missing results mostly end the update early and leave the earlier
 * vertices in place; the face box instead uploads zeroed outlines when it has an image but no
 * rectangles. Shader values live in parameters that the constructors create and later calls change
 * through a kept pointer.
 */
#include "vnt/scene/internal/assets/meshes/landmark_meshes.hpp"

#include "vnt/scene/internal/assets/meshes/tracking.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/internal/entity.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/full_image.hpp"

namespace vnt::assets {

namespace {

std::shared_ptr<params_list> make_list(const std::string& mesh_name, render_engine* engine) {
    return std::make_shared<params_list>(mesh_name + "_parameters", engine);
}

// A parameter holding the zero matrix, added to the list.
std::shared_ptr<parameter> make_transform(const std::string& name, params_list& list) {
    // The caller gets the same object that goes to the list, so a later change needs no lookup by
    // name. Until the first placement the zero matrix takes every position to zero.
    auto made = std::make_shared<parameter>(name);
    made->set_mat4x4(interfaces::mat4x4{});
    list.add_parameter(made);
    return made;
}

// The view does not own the bytes, so they must stay alive and unchanged while it is in use. The
// const_cast only satisfies the pointer type that create_non_owning is given.
data_t view_of(const void* bytes, std::size_t size) {
    return data_t::create_non_owning(static_cast<unsigned char*>(const_cast<void*>(bytes)), size);
}

// Uploads the list when it holds exactly `count` points of `width` floats; otherwise nothing.
void upload_points(mesh& m, const std::vector<float>& values, std::size_t count, std::size_t width) {
    // A list of another size, an empty one included, leaves the mesh's last vertices as they were:
    // 68 points of 2 floats need exactly 136 values.
    if (values.size() != count * width) return;
    m.update_vertices(view_of(values.data(), values.size() * sizeof(float)));
}

// Sets the transform that places the result space (basis `result_basis`) on the render surface. A
// camera image or render size without area has no placement: false, and nothing changes.
bool set_screen_transform(parameter& transform, const scene& s, const full_image_t& image,
                          const transformation& result_basis) {
    const size fx = s.get_render_engine()->get_fx_size();
    // Tested before the matrix is computed, so on false the transform keeps its last value.
    if (!image.rect.is_valid() || fx.width == 0 || fx.height == 0) return false;
    transform.set_mat4x4(screen_matrix(screen_transformation(result_basis, image.rect, fx.width, fx.height)));
    return true;
}

} // namespace

face_lms_mesh::face_lms_mesh(std::string name, render_engine* engine)
    : mesh(std::move(name), engine), m_params(make_list(get_name(), engine)) {
    m_transform = make_transform("vnt_landmarks_transform", *m_params);
}

void face_lms_mesh::update(scene& s, const frame_data& frame, entity& e) {
    const auto* image = frame.try_get_data<full_image_t>();
    const auto* result = frame.try_get_data<frx_recognition_result>();
    if (!image || !result) return;
    // The placement is set before the tracker is looked up, so it can change even in a frame that
    // uploads no points.
    if (!set_screen_transform(*m_transform, s, *image, result->basis_transform)) return;
    const auto tracker = find_tracker(e, interfaces::component_type::FACE_TRACKER);
    if (!tracker) {
        m_logger.error("Landmarks mesh `%s` must be the child of face_tracker entity ", get_name().c_str());
        return;
    }
    // The conversion to unsigned turns a negative index into a very large one, so the single
    // comparison below rejects it along with indices past the last face.
    const auto index = uint32_t(face_index_of(*tracker));
    if (index < result->faces.size()) upload_points(*this, result->faces[index].landmarks, face_landmark_count, 2);
}

face_box_mesh::face_box_mesh(std::string name, render_engine* engine)
    : mesh(std::move(name), engine), m_params(make_list(get_name(), engine)), m_outlines(face_box_outline_count) {
    m_transform = make_transform("vnt_face_box_transform", *m_params);
}

void face_box_mesh::update(scene& s, const frame_data& frame, entity&) {
    const auto* image = frame.try_get_data<full_image_t>();
    if (!image) return;
    // Cleared on each update with an image, so outlines without a rectangle shrink to a single
    // point rather than show an earlier frame's box.
    for (auto& o : m_outlines) o.fill(0.f);
    const auto* result = frame.try_get_data<face_rect_result>();
    // The transform comes last in the condition because it has a side effect: it is changed only
    // when there is a rectangle to place.
    if (result && !result->rects.empty() && set_screen_transform(*m_transform, s, *image, result->basis_transform)) {
        // Rectangles beyond the available outlines are dropped, and outlines beyond the rectangles
        // stay zero.
        const std::size_t count = std::min(result->rects.size(), m_outlines.size());
        for (std::size_t k = 0; k < count; ++k) {
            const auto& [a, b, c, d] = result->rects[k].corners;
            // The four corners become the closed outline d-a, a-b, b-c, c-d, with each corner
            // written twice because every segment has its own two points. Point 7 fills floats 14
            // and 15.
            const point2d points[8] = {d, a, a, b, b, c, c, d};
            for (std::size_t p = 0; p < 8; ++p) {
                m_outlines[k][2 * p] = points[p].x;
                m_outlines[k][2 * p + 1] = points[p].y;
            }
        }
    }
    // Runs with or without rectangles, since the zeros must reach the mesh to clear old boxes.
    update_vertices(view_of(m_outlines.data(), m_outlines.size() * sizeof(outline)));
}

nail_mesh::nail_mesh(std::string name, render_engine* engine)
    : mesh(std::move(name), engine), m_params(make_list(get_name(), engine)) {
    // The mesh name is part of the parameter name, which keeps differently named nails apart: a
    // mesh named thumb gets vnt_thumb_tex_st.
    m_tex_st = std::make_shared<parameter>("vnt_" + get_name() + "_tex_st");
    m_tex_st->set_vector4({0.f, 0.f, 0.f, 0.f});
    m_params->add_parameter(m_tex_st);
}

void nail_mesh::set_tex_st(float s, float t) { m_tex_st->set_vector4({s, t, 0.f, 0.f}); }

void beauty_corrected_face_mesh::update(scene&, const frame_data& frame, entity& e) {
    const auto* result = frame.try_get_data<frx_recognition_result>();
    if (!result) return;
    // No tracker error is logged here; an index that matches no face just leaves the vertices
    // unchanged.
    const auto index = uint32_t(find_tracked_face_index(e));
    if (index < result->faces.size())
        upload_points(*this, result->faces[index].corrected_vertices, face_vertex_count, 3);
}

void body_lms_mesh::update(scene&, const frame_data& frame, entity& e) {
    const auto* poses = frame.try_get_data<body_pose_data_t>();
    // The image is required although nothing is read from it: poses that arrive without one are
    // not uploaded.
    if (!frame.try_get_data<full_image_t>() || !poses) return;
    const auto tracker = find_tracker(e, interfaces::component_type::BODY_TRACKER);
    if (!tracker) {
        m_logger.error("body_lms_mesh `%s` must be the child of body_tracker entity ", get_name().c_str());
        return;
    }
    const auto& component = tracker->get_component<components::body_tracker>();
    // A tracker entity without the component gives -1, which becomes 4294967295 and fails the size
    // test below.
    const auto index = uint32_t(component ? component->get_index() : -1);
    if (index < poses->poses.size()) upload_points(*this, poses->poses[index].joints, body_landmark_count, 3);
}

} // namespace vnt::assets
