#include "vnt/recognizer/internal/algorithms/face/face_mesh_correction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "frx.reproject/include/FRXReproject.h"
#include "vnt/head_model/beauty_tables.hpp"
#include "vnt/neurofrx/face_regions.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

namespace {

constexpr float tracking_fov = 55.0f;
constexpr float frontal_fov = 5.0f;
constexpr float frontal_scale = 0.5f;
constexpr float brow_margin = 0.1f;
constexpr double contour_widening_x = 1.15;
constexpr double contour_widening_y = 1.05;

// Sets the model's camera back to the one it had (or to the tracking camera of the frame when it
// had none) on every way out.
class camera_restorer {
public:
    camera_restorer(frx::Reproject& model, int width, int height) : m_model(model) {
        if (const frx::Camera* camera = model.camera())
            m_camera = {camera->width(), camera->height(), camera->field_of_view()};
        else
            m_camera = {uint32_t(width), uint32_t(height), tracking_fov};
    }
    ~camera_restorer() { m_model.set_camera(std::get<0>(m_camera), std::get<1>(m_camera), std::get<2>(m_camera)); }
    camera_restorer(const camera_restorer&) = delete;
    camera_restorer& operator=(const camera_restorer&) = delete;

private:
    frx::Reproject& m_model;
    std::tuple<uint32_t, uint32_t, float> m_camera;
};

} // namespace

void correct_face_mesh(frx::Reproject& model, face_data& face, int width, int height) {
    static const std::vector<bool> fit_mask(68, true);
    VNT_CHECK_MSG(face.latents.size() == 36, "The face mesh correction needs the face's 36 latents");
    const camera_restorer restore(model, width, height);
    model.set_camera(uint32_t(width), uint32_t(height), frontal_fov);

    // The face's shape seen frontally at a fixed scale. The latents and landmark matrices are the
    // calling thread's, kept from face to face.
    thread_local std::vector<float> lat;
    thread_local Eigen::Matrix2Xf target, c;
    lat = face.latents;
    std::fill(lat.begin(), lat.begin() + 5, 0.0f);
    lat[5] = frontal_scale;
    static const std::vector<float> reference(features::canonical_latents.begin(), features::canonical_latents.end());
    model.landmarks_from_latents(reference, target);
    model.landmarks_from_latents(lat, c);

    // Raised brows (brow point 21 higher above eye corner 39 than nearly the reference's) take the
    // reference brows, a little lowered.
    const float dc = c(1, 39) - c(1, 21);
    const float dt = c(1, 39) - target(1, 21);
    if (dc > (1.0f - brow_margin) * dt)
        for (Eigen::Index j = 17; j <= 26; ++j) {
            c(0, j) = target(0, j);
            c(1, j) = target(1, j) + brow_margin * dt;
        }
    // The jaw outline widened about the top of the nose bridge.
    for (Eigen::Index j = 0; j <= 16; ++j) {
        c(0, j) = float(double(c(0, 27)) + (double(c(0, j)) - double(c(0, 27))) * contour_widening_x);
        c(1, j) = float(double(c(1, 27)) + (double(c(1, j)) - double(c(1, 27))) * contour_widening_y);
    }

    model.landmarks_fit(c, lat, fit_mask, lat);
    std::copy(face.latents.begin(), face.latents.begin() + 6, lat.begin()); // the tracked pose
    std::vector<float> mesh = model.mesh_from_latents(lat);
    // The eye correction with the face's landmarks, yaw and camera record, which the corrected mesh
    // shares with the face. Its brow targets are the corrected mesh's own brow edges: the face's brow
    // landmarks would pull the lowered brows back up to where they were detected.
    features::project_face_regions_own_brows(mesh, face, width, height);
    face.corrected_vertices = std::move(mesh);
}

} // namespace vnt
