#pragma once
// The ear model: two ear points in head-model space with three latents of their own (an inward
// shift of both ears, a vertical and a depth shift), fitted after the face to the two ear landmarks
// with the face's pose held, each ear weighted by its visibility and by how strongly each latent
// shows from the current view. One model per tracked face, used by one thread at a time.
#include <Eigen/Core>

#include <array>

#include "frx.reproject/include/FRXCamera.h"

namespace frx {

// x, y in pixels of the frame and a score; the ear's visibility is 1 − e^score. (0, 0, 0) leaves the
// ear out.
using EarObservation = std::array<float, 3>;
using EarLatents = std::array<float, 3>;

class EarModel {
public:
    // The pixel projection and reference vector of the camera (copied).
    EarModel(const Matrix4& K, const Eigen::Vector3f& r);

    // mean + latents × basis: the first ear's x, y, z, then the second's.
    std::array<float, 6> points(const EarLatents& ear) const;
    // Pixels of both ears for the pose of face latents 0-5 (first ear x, y, then the second's).
    std::array<float, 4> project(const float* face_latents, const EarLatents& ear) const;
    // Forward differences (step 1) of ear `index`'s pixels by the three ear latents (2 × 3).
    Eigen::Matrix<float, 2, 3> jacobian(const float* face_latents, const EarLatents& ear, int index) const;
    // Per ear latent: the length of its column of J over (face scale × max_norm).
    std::array<float, 3> sensitivity(const Eigen::Matrix<float, 2, 3>& J, const float* face_latents) const;
    void update(const EarLatents& ear) { m_state = ear; }
    EarLatents latents() const { return m_state; }
    float max_norm() const { return m_max_norm; }

    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

private:
    float m_max_norm = 0;
    EarLatents m_state{};
    std::array<float, 6> m_mean{-82.98f, -29.43f, -0.19f, 82.98f, -29.43f, -0.19f};
    std::array<float, 18> m_basis{1, 0, 0, -1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
    Matrix4 m_projection;
    Eigen::Vector3f m_reference;
};

// 1 when e^score < 0.01, else 1 − e^score.
float ear_visibility(float score);

// The Gauss-Newton steps of one ear with the pseudo-inverse P of its Jacobian at the start (kept):
// the result when the mean pixel error fell below `tolerance` within `limit` passes (the last step
// included), else `start`.
EarLatents refine_ear(const EarModel& model, const Eigen::Matrix<float, 3, 2>& P, const EarObservation& observation,
                      const EarLatents& start, const float* face_latents, int index, float tolerance, int limit);

// Both ears from `previous` (zeros for a new face); updates the model's state and returns it.
EarLatents fit_ears(EarModel& model, const float* face_latents, const EarObservation& first,
                    const EarObservation& second, const EarLatents& previous);

} // namespace frx
