/*
 * Carries the frame's recognition results into entity matrices, activity flags and shader
 * parameters. Face matrices are first fitted to one camera projection and written to face-tracked
 * entities, activity then follows from which results the frame holds, and world matrices are
 * composed from parent to child before they go to the render engine by draw id. The steps meet
 * only through the scene: the world-matrix step reads the local matrices the face step sets, and
 * bone physics reads the world matrices left by that step. Run in another order, they would work
 * with values of an earlier frame.
 */
#include <algorithm>
#include <cmath>

#include <glm/trigonometric.hpp>

#include "vnt/renderer_common/rect_transformations.hpp"
#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/internal/updaters/update_math.hpp"
#include "vnt/scene/internal/updaters/updaters.hpp"
#include "vnt/types/frame_data.hpp"

namespace vnt {

namespace {

// The values are bit numbers for warn_once, so they must stay below 64. Each updater object keeps
// its own bits, so two updaters can both log the same kind once.
enum skip : unsigned {
    tracker_without_face,
    instance_without_mesh,
    bad_face_projection,
    no_screen,
};

// The face index of a tracker's face asset, or -1 when the tracker has none.
int64_t face_index(components::face_tracker& tracker) {
    const auto face = tracker.get_face();
    return face ? int64_t(face->get_index()) : -1;
}

// The negative test matters because callers cast the id to uint32_t, where -1 would become
// 4294967295.
bool has_element(const scene& s, const entity& e) {
    return e.get_draw_id() >= 0 && e.get_draw_id() < s.get_entity_element_count();
}

} // namespace

// Works in two passes: the first gathers a model-view matrix per face and the depth span of them
// all, the second hands the corrected matrices to the trackers. Without a camera image or a
// recognition result it returns at once, and entities and camera keep what they had.
void xform_extractor::update(scene& s, const frame_data& frame, glm::quat, int64_t) {
    const auto* image = frame.try_get_data<full_image_t>();
    const auto* result = frame.try_get_data<frx_recognition_result>();
    if (!image || !result) return;

    const auto& faces = result->faces;
    // One slot per face, so slot numbers stay equal to face indices even when a face is skipped; a
    // skipped face keeps its zero matrix.
    m_matrices.assign(faces.size(), glm::mat4(0.f));
    bool any = false;
    glm::mat4 p0(0.f);
    float near = 0.f, far = 0.f;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const auto& f = faces[i];
        if (!f.face_rect.valid) continue;
        if (f.camera_position.projection_m[0] == 0.f) {
            warn_once(bad_face_projection, "A face with an empty projection is skipped");
            continue;
        }
        m_matrices[i] = update_math::to_mat4(f.camera_position.model_view_m.data());
        const glm::mat4 p = update_math::to_mat4(f.camera_position.projection_m.data());
        const auto [n, fa] = update_math::planes(p);
        // The first usable face supplies the projection, later ones only widen the depth span:
        // faces at 10..100 and 5..80 give 5..100.
        if (!any) {
            p0 = p;
            near = n;
            far = fa;
            any = true;
        } else {
            near = std::min(near, n);
            far = std::max(far, fa);
        }
    }
    if (!any) return;

    const size fx = s.get_render_engine()->get_fx_size();
    const auto screen = update_math::screen_mapping(s, frame);
    if (!screen) {
        warn_once(no_screen, "Face transforms need a camera image and a render size with area");
        return;
    }
    // P[1][1] is the cotangent of half the vertical angle, so a value of 1 gives 2 * atan(1),
    // which is 90 degrees.
    const float fovy = 2.f * std::atan(1.f / p0[1][1]);
    auto& cam = *s.get_engine_camera();
    // The camera's own planes widen the span at both ends, but near never drops below 1, as a
    // perspective needs a positive near plane: near 5 with z_near 10 gives max(1, -5) = 1.
    const float near1 = std::max(1.0f, near - cam.z_near);
    const float far1 = far + cam.z_far;
    glm::mat4 p1 = update_math::perspective(fovy, float(fx.width), float(fx.height), near1, far1);
    // The comparisons are negated so that NaN is refused too: NaN > 0 is false.
    if (!(p0[1][1] / p0[0][0] > 0.f) || !(p1[1][1] / p1[0][0] > 0.f)) {
        warn_once(bad_face_projection, "A face with an empty projection is skipped");
        return;
    }
    const transformation t = result->basis_transform.inverse() >> *screen;
    const transformation a = make_aspect_transformation(p0, p1, result->rect, t);
    glm::mat4 f = update_math::lift(a);
    // This changes both matrices, so it has to come before f is applied to the faces and before
    // the camera receives p1.
    update_math::scale_split(f, p1);
    for (auto& m : m_matrices) m = f * m;

    traverse_descendants(*s.get_root_entity(), [&](entity& e) {
        auto& tracker = e.get_component<components::face_tracker>();
        if (!tracker) return;
        const auto face = tracker->get_face();
        if (!face) {
            warn_once(tracker_without_face, "A face tracker without a face is skipped: " + e.get_name());
            return;
        }
        // A negative index turns into a huge one here and fails the bound check below. An entity
        // whose face was not found keeps its last matrix; hiding it is left to
        // entities_visibility.
        const auto k = std::size_t(uint32_t(face->get_index()));
        if (k >= m_matrices.size()) return;
        if (auto& xf = e.get_component<components::transformation>()) xf->set_matrix(m_matrices[k]);
        auto mesh = std::dynamic_pointer_cast<assets::mesh>(face->get_face_mesh());
        if (!mesh) return;
        const auto& vertices = faces[k].vertices;
        // The data object does not own the vertices: they belong to the frame's recognition
        // result.
        mesh->update_vertices(data_t::create_non_owning(
            reinterpret_cast<unsigned char*>(const_cast<float*>(vertices.data())), vertices.size() * sizeof(float)));
        const auto& latents = faces[k].ears_latents;
        // The two ears mirror each other in x: latents 3, 1, 2 give left (-3, 1, 2) and right (3,
        // 1, 2). With fewer than three latents both are set to the origin.
        interfaces::vec3 right{}, left{};
        if (latents.size() >= 3) {
            left = {-latents[0], latents[1], latents[2]};
            right = {latents[0], latents[1], latents[2]};
        }
        tracker->set_ears({{left, true}, {right, true}});
    });

    // The camera is written after the last early return, so a frame without a usable face leaves
    // the previous projection in place.
    cam.projection_matrix = p1;
    cam.fov = glm::degrees(fovy);
    cam.aspect = float(fx.width) / float(fx.height);
    cam.frame_size.width = fx.width;
    cam.frame_size.height = fx.height;
    cam.apply_backend_depth_range(int(s.get_render_engine()->get_backend_type()));
}

namespace {
// Sets e's own flag to `visible` when its parent is active too, else to false.
void activate(entity& e, bool visible) {
    // An entity without a parent ends up inactive even when it should be visible.
    bool active = false;
    if (visible) {
        auto parent = e.get_parent_entity();
        active = parent && parent->is_active();
    }
    e.set_active(active);
}
} // namespace

// Makes one pass per kind of tracker. Faces are judged one by one through their index, while hands
// and bodies depend only on whether the frame holds a result of their type.
void entities_visibility::update(scene& s, const frame_data& frame, glm::quat, int64_t) {
    const auto* result = frame.try_get_data<frx_recognition_result>();
    const auto& root = *s.get_root_entity();
    traverse_descendants(root, [&](entity& e) {
        auto& tracker = e.get_component<components::face_tracker>();
        if (!tracker) return;
        const int64_t k = face_index(*tracker);
        // A face with a negative index is not a missing face: it passes this test, its index
        // becomes 4294967295 below, and the entity is hidden as not found.
        if (k < 0 && !tracker->get_face()) {
            warn_once(tracker_without_face, "A face tracker without a face is skipped: " + e.get_name());
            return;
        }
        const auto index = std::size_t(uint32_t(k));
        const bool present = result && index < result->faces.size() && result->faces[index].face_rect.valid >= 1;
        activate(e, present);
        tracker->set_has_face(present);
    });
    const bool skeleton = frame.try_get_data<hand_skelet_result>() != nullptr;
    const bool ring = frame.try_get_data<ring_result>() != nullptr;
    traverse_descendants(root, [&](entity& e) {
        auto& tracker = e.get_component<components::hand_tracker>();
        if (!tracker) return;
        switch (tracker->get_type()) {
        case interfaces::hand_tracker_type::HAND_SKELET:
            activate(e, skeleton);
            break;
        case interfaces::hand_tracker_type::RING:
            activate(e, ring);
            break;
        // Other hand tracker types keep the activity they had.
        default:
            break;
        }
    });
    const bool body = frame.try_get_data<body_pose_data_t>() != nullptr;
    traverse_descendants(root, [&](entity& e) {
        auto& tracker = e.get_component<components::body_tracker>();
        if (tracker && tracker->get_type() == 0) activate(e, body);
    });
}

// The parent's world matrix is read as it stands, so it is this frame's only if the traversal
// reaches parents before their children.
void xform_updater::update(scene& s, const frame_data&, glm::quat, int64_t) {
    const uint64_t handler = s.get_params_list_handler("vnt_MV_");
    auto* engine = s.get_render_engine();
    traverse_descendants(*s.get_root_entity(), [&](entity& e) {
        auto& xf = e.get_component<components::transformation>();
        if (!xf) return;
        glm::mat4 parent_world(1.f);
        // A parent without a transformation counts as identity; ancestors above it are not
        // consulted.
        if (auto parent = e.get_parent_entity())
            if (const auto& pxf = parent->get_component<components::transformation>())
                parent_world = pxf->get_world_matrix();
        xf->update_world_matrix(parent_world);
        if (has_element(s, e)) engine->set_parameter(handler, uint32_t(e.get_draw_id()), &xf->get_world_matrix()[0][0]);
    });
}

// The refresh runs once per entity with an instance, so a mesh shared by several entities is
// updated once for each of them.
void mesh_updater::update(scene& s, const frame_data& frame, glm::quat, int64_t) {
    traverse_descendants(*s.get_root_entity(), [&](entity& e) {
        auto& instance = e.get_component<components::mesh_instance>();
        if (!instance) return;
        const auto& mesh = instance->get_engine_mesh();
        if (!mesh) {
            warn_once(instance_without_mesh, "A mesh instance without a mesh is skipped: " + e.get_name());
            return;
        }
        mesh->update(s, frame, e);
    });
}

// Sends four floats per entity: current frame, frame count, bone count and 0. The animation or
// simulation advances even when the entity has no shader element to write.
void mesh_animation::update(scene& s, const frame_data&, glm::quat gyro, int64_t time_ns) {
    const uint64_t handler = s.get_params_list_handler("vnt_ANIM_");
    auto* engine = s.get_render_engine();
    traverse_descendants(*s.get_root_entity(), [&](entity& e) {
        auto& instance = e.get_component<components::mesh_instance>();
        if (!instance) return;
        const auto& mesh = instance->get_engine_mesh();
        if (!mesh) {
            warn_once(instance_without_mesh, "A mesh instance without a mesh is skipped: " + e.get_name());
            return;
        }
        const float bones = float(mesh->get_bones_count());
        float value[4];
        // Physics takes the place of keyframes, so the shader is told frame 0 of 1. The simulator
        // needs the entity's world matrix, or identity when there is no transformation.
        if (instance->get_engine_physics_simulator()) {
            const auto& xf = e.get_component<components::transformation>();
            instance->update_physics(xf ? xf->get_world_matrix() : glm::mat4(1.f), gyro, time_ns);
            value[0] = 0.f;
            value[1] = 1.f;
        } else {
            instance->update_animation(uint64_t(time_ns));
            value[0] = instance->get_animation_state().frame;
            value[1] = instance->get_animation_state().frame_count;
        }
        value[2] = bones;
        value[3] = 0.f;
        if (has_element(s, e)) engine->set_parameter(handler, uint32_t(e.get_draw_id()), value);
    });
}

} // namespace vnt
