/*
 * Places tracked hands, watches, rings, nails and bodies in the scene from the frame's recognition
 * results. Each result comes with a basis transform; its inverse, combined with a mapping to the
 * screen or a fit to the effect size, is lifted to a 4x4 matrix and becomes the local matrix of
 * the tracker's entity or its nail children. Watch, ring and nail trackers also set the one engine
 * camera, so when several are present the last one in the traversal decides the projection.
 * Without a camera image in the frame nothing changes.
 */
#include <cmath>
#include <cstring>

#include <glm/matrix.hpp>
#include <glm/trigonometric.hpp>

#include "vnt/renderer_common/rect_transformations.hpp"
#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/hand.hpp"
#include "vnt/scene/internal/assets/meshes/landmark_meshes.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/scene/internal/updaters/update_math.hpp"
#include "vnt/scene/internal/updaters/updaters.hpp"
#include "vnt/types/frame_data.hpp"

namespace vnt {

namespace {

// Keys for warn_once, one per reason to skip; no_screen serves both updaters here.
enum skip : unsigned {
    tracker_without_hand,
    hand_without_mesh,
    nail_without_child,
    nail_without_nail_mesh,
    no_screen,
    bad_projection,
};

using rot = transformation::rotate_t;

// An entity without a transformation component is left as it is.
void set_local_matrix(entity& e, const glm::mat4& m) {
    if (auto& xf = e.get_component<components::transformation>()) xf->set_matrix(m);
}

} // namespace

// Handles each hand tracker according to its type. The results are looked up once, before the
// traversal, and a missing one leaves its pointer null, so each branch tests the result it needs.
void hands_updater::update(scene& s, const frame_data& frame, glm::quat, int64_t) {
    if (!frame.try_get_data<full_image_t>()) return;
    const auto* skeleton = frame.try_get_data<hand_skelet_result>();
    const auto* gesture = frame.try_get_data<hand_gesture_event>();
    const auto* ring = frame.try_get_data<ring_result>();
    const auto* nails = frame.try_get_data<textured_nails_transforms>();
    const auto* watch = frame.try_get_data<watch_result>();
    auto& cam = *s.get_engine_camera();
    auto* engine = s.get_render_engine();
    const size fx = engine->get_fx_size();
    const int backend = int(engine->get_backend_type());

    traverse_descendants(*s.get_root_entity(), [&](entity& h) {
        auto& tracker = h.get_component<components::hand_tracker>();
        if (!tracker) return;
        // Computed only once a tracker is found, so a scene without hand trackers does not warn
        // about a missing mapping.
        const auto screen = update_math::screen_mapping(s, frame);
        if (!screen) {
            warn_once(no_screen, "Hand poses need a camera image and a render size with area");
            return;
        }
        auto hand = std::dynamic_pointer_cast<assets::hand>(tracker->get_hand());
        if (!hand) {
            warn_once(tracker_without_hand, "A hand tracker without a hand is skipped: " + h.get_name());
            return;
        }
        // Set before the tests on the individual results, so the gesture goes back to NO_GESTURE
        // in a frame without a gesture event, even if no pose is available.
        hand->set_gesture(gesture ? interfaces::gesture_type(gesture->value) : interfaces::gesture_type::NO_GESTURE);
        const auto type = tracker->get_type();

        // This branch stands before the skeleton test because a watch pose does not need a hand
        // skeleton.
        if (type == interfaces::hand_tracker_type::WATCH && watch) {
            interfaces::camera_parameters params(interfaces::projection_type::orthographic, 1.f, 1000.f, 0.f,
                                                 int32_t(fx.width), int32_t(fx.height));
            cam.set_parameters(params);
            // A rect of the effect size centred on the origin: 1080 by 1920 starts at (-540,
            // -960). Halves are cut toward zero, so a width of 721 starts at -360.
            const pixel_rect r(int32_t(double(fx.width) / -2.0), int32_t(double(fx.height) / -2.0), int32_t(fx.width),
                               int32_t(fx.height));
            // The result's rect is fitted where its basis puts it (the camera image's centred rect).
            const transformation back = watch->basis_transform.inverse();
            // The fit is computed from the rect as it lies after back, because it acts on points
            // that back has already moved.
            const transformation a =
                back >> make_fit_transformation(transform(watch->rect, back), r, rect_fit_mode::by_height) >>
                transformation(r, r, rot::deg_0, false, true);
            // With column vectors the right-hand matrix acts first: the model view poses the
            // watch, then the lifted 2D fit moves it into the effect's rect.
            set_local_matrix(h, update_math::lift(a) * update_math::to_mat4(watch->model_view.data()));
        }
        // The remaining types all need a skeleton in the frame, rings and nails included, besides
        // their own result.
        if (!skeleton) return;

        if (type == interfaces::hand_tracker_type::HAND_SKELET) {
            auto mesh = std::dynamic_pointer_cast<assets::mesh>(hand->get_mesh());
            if (!mesh) {
                warn_once(hand_without_mesh, "A hand without a mesh is skipped: " + h.get_name());
                return;
            }
            const transformation l = skeleton->basis_transform.inverse() >> *screen;
            static_assert(sizeof(skeleton->landmarks_2d) == 42 * sizeof(float));
            // The skeleton is const while the data view takes a mutable pointer, so the 42 floats
            // (21 points of two coordinates) go through a local copy. They stay in the result's
            // coordinates; the entity's matrix maps them to the screen.
            float points[42];
            std::memcpy(points, skeleton->landmarks_2d.data(), sizeof points);
            mesh->update_vertices(data_t::create_non_owning(reinterpret_cast<unsigned char*>(points), sizeof points));
            set_local_matrix(h, update_math::lift(l));
        } else if (type == interfaces::hand_tracker_type::RING && ring) {
            const glm::mat4 p0 = update_math::to_mat4(ring->projection.data());
            const auto [near, far] = update_math::planes(p0);
            // In a perspective matrix [1][1] is 1 / tan(fovy / 2), so the field of view can be
            // read back: 1.732 gives a = 30 degrees and fovy = 60. The new projection keeps this
            // angle and the planes but takes the aspect of the effect size.
            const double a = std::atan(1.0 / double(p0[1][1]));
            const float fovy = float(2.0 * a);
            glm::mat4 p1 = update_math::perspective(fovy, float(fx.width), float(fx.height), near, far);
            // Written as negated conditions so that NaN is rejected too, since every comparison
            // with it is false. The test comes before any write, so a rejected result leaves the
            // entity's matrix and the camera untouched.
            if (!(p0[0][0] == 0.f || p0[1][1] / p0[0][0] > 0.f) || !(p1[1][1] / p1[0][0] > 0.f)) {
                warn_once(bad_projection, "A ring result with an unusable projection is skipped");
                return;
            }
            const transformation t = ring->basis_transform.inverse() >> *screen;
            const transformation e = make_aspect_transformation(p0, p1, ring->rect, t);
            glm::mat4 f = update_math::lift(e);
            // Works on f and p1 in place, so it has to run before the entity takes f and the
            // camera takes p1.
            update_math::scale_split(f, p1);
            set_local_matrix(h, f * update_math::to_mat4(ring->model_view.data()));
            cam.projection_matrix = p1;
            cam.fov = glm::degrees(fovy);
            // Comes after the projection has been stored, as it also does for nails.
            cam.apply_backend_depth_range(backend);
        } else if (type == interfaces::hand_tracker_type::TEX_NAILS) {
            // Everything below the hand is switched off first, and the loop switches on only the
            // nails placed in this frame. A nail that is no longer found therefore disappears.
            traverse_descendants(h, [](entity& d) { d.set_active(false); });
            if (!nails || nails->nail_transforms.empty()) return;
            const auto children = h.get_children_ref();
            glm::mat4 p = update_math::to_mat4(nails->projection.data());
            const transformation t = nails->basis_transform.inverse() >> *screen;
            // The inverse leads from normalized coordinates back to the nails' rect, and t carries
            // on from there to the screen.
            const transformation d =
                make_ndc_transformation(nails->rect, nails->rect, rect_fit_mode::by_height).inverse() >> t;
            glm::mat4 f = update_math::lift(d);
            update_math::scale_split(f, p);
            for (std::size_t i = 0; i < nails->nail_transforms.size(); ++i) {
                // Transform i belongs to child i. With five transforms and three children, nails 0
                // to 2 are placed and the loop ends at i = 3.
                if (i >= children.size() || i >= nails->tex_st_a.size() || i >= nails->tex_st_b.size()) {
                    warn_once(nail_without_child, "Nails beyond the hand's children or the result's lists are skipped");
                    break;
                }
                // The cast is unchecked and relies on each child being an engine entity.
                auto& child = *static_cast<entity*>(children[i].get());
                const auto& instance = child.get_component<components::mesh_instance>();
                auto nail =
                    instance ? std::dynamic_pointer_cast<assets::nail_mesh>(instance->get_engine_mesh()) : nullptr;
                if (!nail) {
                    warn_once(nail_without_nail_mesh,
                              "A nail child without a nail mesh is skipped: " + child.get_name());
                    // Goes on with the next nail, since the following children keep their own
                    // index; this child stays inactive.
                    continue;
                }
                child.set_active(true);
                nail->set_tex_st(nails->tex_st_a[i], nails->tex_st_b[i]);
                // The result's matrices map row vectors (translation in the fourth row); the
                // scene's map column vectors.
                set_local_matrix(child, f * glm::transpose(update_math::to_mat4(nails->nail_transforms[i].data())));
            }
            cam.projection_matrix = p;
            cam.fov = 0.f;
            cam.projection = interfaces::projection_type::orthographic;
            cam.apply_backend_depth_range(backend);
        }
    });
}

// Places each body tracker of type 0 at the pose its index names, and hands that pose's joints to
// the mesh instances below it.
void body_updater::update(scene& s, const frame_data& frame, glm::quat, int64_t) {
    if (!frame.try_get_data<full_image_t>()) return;
    traverse_descendants(*s.get_root_entity(), [&](entity& b) {
        auto& tracker = b.get_component<components::body_tracker>();
        if (!tracker) return;
        const auto screen = update_math::screen_mapping(s, frame);
        if (!screen) {
            warn_once(no_screen, "Body poses need a camera image and a render size with area");
            return;
        }
        if (tracker->get_type() != 0) return;
        const auto* poses = frame.try_get_data<body_pose_data_t>();
        if (!poses) return;
        // A negative index turns into a huge unsigned value and fails the range test below.
        const auto k = std::size_t(uint32_t(tracker->get_index()));
        if (k >= poses->poses.size()) return;
        const pose_estimation_data_t& pose = poses->poses[k];
        const transformation l = pose.basis_transform.inverse() >> *screen;
        glm::mat4 f = update_math::lift(l);
        // Shrinks depth to a hundredth while x and y keep the screen mapping: a local z of 50
        // contributes 0.5.
        f[2][2] = 0.01f;
        set_local_matrix(b, f);
        traverse_descendants(b, [&](entity& d) {
            if (auto& instance = d.get_component<components::mesh_instance>()) instance->set_face_vertices(pose.joints);
        });
    });
}

} // namespace vnt
