#include "vnt/recognizer/internal/algorithms/face/landmarks_filter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "frx.reproject/include/FRXReproject.h"
#include "vnt/head_model/beauty_tables.hpp"
#include "vnt/neurofrx/face_regions.hpp"
#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

namespace {

constexpr float speed_gain = 7.0631945e-6f;
constexpr float size_constant = 7.92e9f;
constexpr float rest_offset = 0.5f;
constexpr uint32_t warmup_steps = 4;

} // namespace

landmarks_filter::landmarks_filter() : landmarks_filter(&landmarks_filter::steady_now_us) {}

landmarks_filter::landmarks_filter(clock_us clock) : m_clock(std::move(clock)) { reset(); }

int64_t landmarks_filter::steady_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(utils::steady_now().time_since_epoch()).count();
}

void landmarks_filter::reset() {
    std::fill(m_speed.begin(), m_speed.end(), 0.f);
    std::fill(m_prev.begin(), m_prev.end(), 0.f);
    m_first_frame = true;
    m_prior_count = 0;
    m_warmup = 0;
}

void landmarks_filter::filter(std::vector<float>& points) {
    const std::size_t n = points.size();
    if (m_first_frame) {
        m_speed.resize(n, 0.f);
        m_prev.resize(n, 0.f);
        std::copy(points.begin(), points.end(), m_prev.begin());
        m_first_frame = false;
        return;
    }
    if (n != m_prev.size()) {
        m_first_frame = true;
        return;
    }
    if (m_warmup >= warmup_steps) {
        smooth(points, points);
        return;
    }
    m_scratch.resize(n);
    ++m_warmup;
    smooth(points, m_scratch);
}

void landmarks_filter::smooth(const std::vector<float>& in, std::vector<float>& out) {
    float min_x = std::numeric_limits<float>::max(), min_y = std::numeric_limits<float>::max();
    float max_x = -std::numeric_limits<float>::max(), max_y = -std::numeric_limits<float>::max();
    for (std::size_t k = 0; k + 1 < in.size(); k += 2) {
        min_x = std::min(min_x, in[k]);
        max_x = std::max(max_x, in[k]);
        min_y = std::min(min_y, in[k + 1]);
        max_y = std::max(max_y, in[k + 1]);
    }
    const float extent = std::max(max_x - min_x, max_y - min_y);
    const float s = extent > 0.f && std::isfinite(extent) ? size_constant / extent : 0.f;

    const int64_t t = m_clock();
    int64_t dt = t - m_last_time_us;
    m_last_time_us = t;
    if (dt <= 0) dt = 1;
    const float dt_f = static_cast<float>(static_cast<double>(dt));

    for (std::size_t i = 0; i < out.size(); ++i) {
        const float a = m_speed[i] * m_speed[i] * speed_gain * s * s;
        const float alpha = 1.f / (1.f / (a + rest_offset) + 1.f);
        out[i] = (in[i] - m_prev[i]) * alpha + m_prev[i];
        m_speed[i] = std::abs(out[i] - m_prev[i]) / dt_f;
        m_prev[i] = out[i];
    }
}

bool landmarks_filter::filter_with_prior(std::vector<float>& landmarks, std::vector<float>& latents) {
    const std::size_t slot = m_prior_count % 3;
    m_lms_prior[slot] = landmarks;
    m_lats_prior[slot] = latents;
    ++m_prior_count;
    if (m_prior_count <= 3) return false;
    const auto mean = [](const std::array<std::vector<float>, 3>& ring, std::vector<float>& values) {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>((ring[0][i] + ring[1][i] + ring[2][i]) / 3.0);
    };
    mean(m_lms_prior, landmarks);
    mean(m_lats_prior, latents);
    return true;
}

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
