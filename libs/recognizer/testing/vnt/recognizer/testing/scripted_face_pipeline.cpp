/*
 * Stands in for the face networks with landmarks projected from a head model. A
 * scripted_face_scene owns the model, the latents of the faces and the call counts; the pipelines
 * and the detector it creates hold a reference to it and read it on every call, so a test changes
 * what they answer by editing the scene between frames. The detector turns shown faces into boxes,
 * prior turns a box into starting points, and landmarks then follows the face nearest to the
 * points a slot already has.
 */
#include "vnt/recognizer/testing/scripted_face_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "frx.reproject/include/load_head_model.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/recognizer/internal/features/face/landmark_groups.hpp"
#include "vnt/recognizer/internal/utils/landmarks.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/full_image.hpp"

namespace vnt::test {

namespace {

// Mean position and horizontal extent of a set of landmarks; the extent serves as the scale for
// deciding whether two faces are close enough to be the same.
struct centre {
    float x = 0.f, y = 0.f, width = 0.f;
};

// Over the prior-list points, which a just started face already has.
centre centre_of(const std::vector<float>& landmarks) {
    // max_x starts at the lowest finite float, taken from the min_x initialised just before it, so
    // the first point replaces both.
    float min_x = std::numeric_limits<float>::max(), max_x = -min_x, sx = 0.f, sy = 0.f;
    for (const int k : features::base_landmark_indices) {
        const float x = landmarks[std::size_t(2 * k)], y = landmarks[std::size_t(2 * k + 1)];
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        sx += x;
        sy += y;
    }
    const auto n = float(features::base_landmark_indices.size());
    return {sx / n, sy / n, max_x - min_x};
}

class scripted_pipeline final : public features::face_pipeline {
public:
    explicit scripted_pipeline(scripted_face_scene& scene) : m_scene(scene) {}

    // Tests the centre of `box` against the faces in scene order and takes the first that contains
    // it, edges included. When no shown face matches, `points` stays as default-constructed while
    // the transform and rectangle are still filled in.
    frx_prior_result prior(const frame_data& frame, const pixel_rect& box) override {
        ++m_scene.counts.priors;
        frx_prior_result result;
        // The "input" is the image's pixels: the transformation maps the frame's space onto them.
        result.transform = frame.get_data<full_image_t>().image_basis();
        result.face_rect = box;
        result.input_size = 1;
        const float cx = float(box.x) + float(box.width) / 2.f, cy = float(box.y) + float(box.height) / 2.f;
        for (std::size_t i = 0; i < m_scene.faces.size(); ++i) {
            // Hidden faces have no latents to project, so they are skipped before box_of is
            // called.
            if (m_scene.faces[i].empty()) continue;
            const pixel_rect r = m_scene.box_of(i);
            if (cx < float(r.x) || cx > float(r.x + r.width) || cy < float(r.y) || cy > float(r.y + r.height)) continue;
            result.points = utils::gather_landmarks(m_scene.landmarks_of(i), features::base_landmark_indices);
            break;
        }
        return result;
    }

    // Returns true when the face is lost and false when it was followed. The slot's own landmarks
    // are the only link to the previous position, so a face that jumps too far between two calls
    // counts as lost.
    bool landmarks(const frame_data& frame, features::face_state& face) override {
        ++m_scene.counts.landmarks;
        const centre now = centre_of(face.landmarks);
        std::size_t best = m_scene.faces.size();
        float best_distance = std::numeric_limits<float>::max();
        for (std::size_t i = 0; i < m_scene.faces.size(); ++i) {
            if (m_scene.faces[i].empty()) continue;
            const centre c = centre_of(m_scene.landmarks_of(i));
            const float distance = std::hypot(c.x - now.x, c.y - now.y);
            // The limit is strict and scales with the candidate's width: for a face 100 pixels
            // wide, a centre 49 pixels away is followed and one 50 pixels away is not.
            if (distance < c.width / 2.f && distance < best_distance) {
                best = i;
                best_distance = distance;
            }
        }
        // `best` still holds its start value, one past the last index, so nothing was near enough;
        // the slot is left unchanged.
        if (best == m_scene.faces.size()) return true;
        face.landmarks = m_scene.landmarks_of(best);
        face.lost_score = m_scene.lost_score;
        // Two brow points per landmark from 17 to 26, one pixel to either side of it: k = 0 and 1
        // give landmark 17 at x - 1 and x + 1, k = 19 gives landmark 26 at x + 1.
        for (std::size_t k = 0; k < 20; ++k) {
            const std::size_t landmark = 17 + k / 2;
            face.brows[2 * k] = face.landmarks[2 * landmark] + (k % 2 == 0 ? -1.f : 1.f);
            face.brows[2 * k + 1] = face.landmarks[2 * landmark + 1];
        }
        // Ears are filled in only for frames that carry an ears_correction_event; otherwise the
        // slot keeps its earlier values. The two scores at 4 and 5 are written after the copy so
        // that the copy cannot replace them.
        if (frame.try_get_data<ears_correction_event>()) {
            const auto basis = m_scene.model().stage2_basis();
            const auto ears = m_scene.model().project_stage2(*basis, m_scene.faces[best], {0.f, 0.f, 0.f});
            std::copy(ears.begin(), ears.end(), face.ears.begin());
            face.ears[4] = face.ears[5] = m_scene.ear_scores_visible ? -2.f : 0.f;
        }
        return false;
    }

    void filter_contour(std::vector<float>&, features::landmarks_filter_nn_state&) override {
        ++m_scene.counts.contour_filters;
    }
    void filter_lips(std::vector<float>&, features::landmarks_filter_nn_state&) override {
        ++m_scene.counts.lips_filters;
    }
    void clean() override { ++m_scene.counts.cleans; }

private:
    scripted_face_scene& m_scene;
};

class scripted_detector final : public features::base<scripted_detector> {
public:
    explicit scripted_detector(scripted_face_scene& scene) : base("scripted_face_detector"), m_scene(scene) {
        run_on_recognizer_scheduler();
    }

    // Publishes a result on every frame, with an empty list when there are no extra rectangles and
    // no shown faces. The corners of each box run from top left to top right, bottom right and
    // bottom left.
    void process_impl(frame_data& frame) override {
        ++m_scene.counts.detections;
        face_rect_result result;
        auto add = [&](const pixel_rect& r) {
            detected_rect d;
            d.kind = 1;
            d.confidence = 100.f;
            const float l = float(r.x), t = float(r.y), rr = float(r.x + r.width), b = float(r.y + r.height);
            d.corners = {point2d{l, t}, point2d{rr, t}, point2d{rr, b}, point2d{l, b}};
            result.rects.push_back(d);
        };
        for (const pixel_rect& r : m_scene.extra_rects) add(r);
        for (std::size_t i = 0; i < m_scene.faces.size(); ++i)
            if (!m_scene.faces[i].empty()) add(m_scene.box_of(i));
        // Boxes in the image's pixels: the result's basis maps the frame's space onto them.
        result.basis_transform = frame.get_data<full_image_t>().image_basis();
        frame.add_new_data<face_rect_result>(std::move(result));
    }

private:
    scripted_face_scene& m_scene;
};

} // namespace

// The latents are moved into the face first and every later step reads them from there, since the
// parameter is no longer usable after the move.
face_data fitted_face(const frx::Reproject& model, std::vector<float> latents) {
    face_data face;
    face.latents = std::move(latents);
    face.vertices = model.mesh_from_latents(face.latents);
    const frx::CameraRecord record = model.camera_matrices(face.latents);
    // The camera record holds the model-view matrix in its first 16 values and the projection
    // matrix in the next 16.
    std::copy_n(record.begin(), 16, face.camera_position.model_view_m.begin());
    std::copy_n(record.begin() + 16, 16, face.camera_position.projection_m.begin());
    const Eigen::Matrix2Xf lms = model.landmarks_from_latents(face.latents);
    // Eigen stores the 2 x N matrix by column, so a flat copy gives x0, y0, x1, y1 and so on.
    face.landmarks.assign(lms.data(), lms.data() + lms.size());
    face.face_rect.valid = 1;
    return face;
}

std::vector<float> scripted_latents(float tx, float ty, float scale, float yaw_degrees) {
    std::vector<float> latents(36, 0.f);
    // The yaw latent is in radians: 90 degrees becomes about 1.571.
    latents[1] = yaw_degrees * std::numbers::pi_v<float> / 180.f;
    latents[3] = tx;
    latents[4] = ty;
    latents[5] = scale;
    return latents;
}

// Without the resources the model stays null, so a test must check has_model before it calls
// model, landmarks_of or box_of, which dereference it.
scripted_face_scene::scripted_face_scene(uint32_t width, uint32_t height) {
    if (!engine_head_resources()) return;
    m_model = std::make_shared<frx::Reproject>(load_model());
    m_model->set_camera(width, height, 55.f);
}

frx::Reproject scripted_face_scene::load_model() {
    const auto folder = engine_head_resources();
    if (!folder) throw std::runtime_error("the head-model resources are absent");
    // Kept in a named variable so that it lives until the model has been loaded.
    resources_over resources(*folder);
    return features::load_head_model("MoMoFRX");
}

std::vector<float> scripted_face_scene::landmarks_of(std::size_t i) const {
    // An index past the end throws std::out_of_range. Callers in this file check for empty latents
    // first.
    const Eigen::Matrix2Xf points = m_model->landmarks_from_latents(faces.at(i));
    return std::vector<float>(points.data(), points.data() + points.size());
}

pixel_rect scripted_face_scene::box_of(std::size_t i) const {
    return utils::masked_landmarks_rect(landmarks_of(i), std::vector<bool>(68, true));
}

// The factory captures the scene by pointer, so the scene must outlive both the factory and the
// pipelines made from it. Each call counts one pipeline.
features::face_pipeline_factory scripted_face_scene::pipeline_factory() {
    return [this](features::options_storage&) -> std::unique_ptr<features::face_pipeline> {
        ++counts.pipelines;
        return std::make_unique<scripted_pipeline>(*this);
    };
}

std::unique_ptr<features::i_feature_base> scripted_face_scene::make_detector() {
    return std::make_unique<scripted_detector>(*this);
}

} // namespace vnt::test
