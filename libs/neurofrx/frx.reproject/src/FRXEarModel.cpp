/*
 * Fits three ear latents to the observed image positions of two ear points under a given face
 * pose. project() turns latents into 3D points and then image coordinates, and jacobian() takes
 * differences of project(). For each ear, fit_ears() inverts that Jacobian and lets refine_ear()
 * iterate, then blends the results into the previous latents by visibility and sensitivity. The
 * constructor has to set m_max_norm before sensitivity() is used, because that method divides by
 * it.
 */
#include "frx.reproject/include/FRXEarModel.h"

#include <Eigen/QR>

#include <algorithm>
#include <cmath>

namespace frx {

EarModel::EarModel(const Matrix4& K, const Eigen::Vector3f& r) : m_projection(K), m_reference(r) {
    const float reference_pose[6] = {0, 0, 0, 0, 0, 1};
    const Eigen::Matrix<float, 2, 3> j0 = jacobian(reference_pose, {0, 0, 0}, 0);
    for (int k = 0; k < 3; ++k) m_max_norm = std::max(m_max_norm, j0.col(k).norm());
    m_state = {0, 0, 0};
}

std::array<float, 6> EarModel::points(const EarLatents& ear) const {
    std::array<float, 6> out = m_mean;
    // m_basis holds six offsets per latent, so the y of the second point (j = 4) draws on entries
    // 4, 10 and 16.
    for (std::size_t j = 0; j < 6; ++j)
        for (std::size_t k = 0; k < 3; ++k) out[j] += ear[k] * m_basis[k * 6 + j];
    return out;
}

std::array<float, 4> EarModel::project(const float* face_latents, const EarLatents& ear) const {
    const Matrix4 m = pose_matrix(m_projection, m_reference, pose_from_latents(face_latents));
    const std::array<float, 6> p = points(ear);
    std::array<float, 4> out{};
    for (int e = 0; e < 2; ++e) {
        const Eigen::Vector4f h =
            m * Eigen::Vector4f(p[std::size_t(3 * e)], p[std::size_t(3 * e + 1)], p[std::size_t(3 * e + 2)], 1.0f);
        out[std::size_t(2 * e)] = h[0] / h[3];
        out[std::size_t(2 * e + 1)] = h[1] / h[3];
    }
    return out;
}

Eigen::Matrix<float, 2, 3> EarModel::jacobian(const float* face_latents, const EarLatents& ear, int index) const {
    const std::array<float, 4> base = project(face_latents, ear);
    Eigen::Matrix<float, 2, 3> j;
    for (std::size_t k = 0; k < 3; ++k) {
        EarLatents moved = ear;
        // The step is exactly 1, so the plain difference from base is already the derivative
        // estimate; another step size would need a division.
        moved[k] += 1.0f;
        const std::array<float, 4> p = project(face_latents, moved);
        for (int r = 0; r < 2; ++r) j(r, int(k)) = p[std::size_t(2 * index + r)] - base[std::size_t(2 * index + r)];
    }
    return j;
}

// Length of each column of J relative to m_max_norm, which was measured at scale 1. Dividing by
// the scale in face_latents[5] keeps large and small faces comparable.
std::array<float, 3> EarModel::sensitivity(const Eigen::Matrix<float, 2, 3>& J, const float* face_latents) const {
    std::array<float, 3> s{};
    for (int k = 0; k < 3; ++k)
        s[std::size_t(k)] = std::sqrt(J(0, k) * J(0, k) + J(1, k) * J(1, k)) / (face_latents[5] * m_max_norm);
    return s;
}

float ear_visibility(float score) {
    const float e = std::exp(score);
    // A score of -1 gives 1 - 0.37 = 0.63; a score of -5 gives e = 0.0067 and counts as fully
    // visible.
    return e < 0.01f ? 1.0f : 1.0f - e;
}

// Every pass reuses P, the pseudo-inverse taken at the start point, so no Jacobian is recomputed.
// The error is measured before the step of the same pass, so the last step goes unmeasured. Unless
// that last error is below tolerance, start comes back unchanged, also when the error is NaN.
EarLatents refine_ear(const EarModel& model, const Eigen::Matrix<float, 3, 2>& P, const EarObservation& o,
                      const EarLatents& start, const float* face_latents, int index, float tolerance, int limit) {
    EarLatents x = start;
    float err = tolerance * 10000.0f;
    int it = 0;
    do {
        const std::array<float, 4> p = model.project(face_latents, x);
        const float r0 = p[std::size_t(2 * index)] - o[0], r1 = p[std::size_t(2 * index + 1)] - o[1];
        err = (std::abs(r0) + std::abs(r1)) / 2.0f;
        for (int k = 0; k < 3; ++k) x[std::size_t(k)] -= P(k, 0) * r0 + P(k, 1) * r1;
        ++it;
    } while (err > tolerance && it < limit);
    return err < tolerance ? x : start;
}

EarLatents fit_ears(EarModel& model, const float* face_latents, const EarObservation& first,
                    const EarObservation& second, const EarLatents& previous) {
    std::array<EarLatents, 2> x{};
    std::array<std::array<float, 3>, 2> s{};
    std::array<float, 2> confidence{};
    const std::array<const EarObservation*, 2> observations = {&first, &second};
    for (int e = 0; e < 2; ++e) {
        const Eigen::Matrix<float, 2, 3> j = model.jacobian(face_latents, previous, e);
        const Eigen::Matrix<float, 3, 2> p =
            Eigen::CompleteOrthogonalDecomposition<Eigen::Matrix<float, 2, 3>>(j).pseudoInverse();
        x[std::size_t(e)] = refine_ear(model, p, *observations[std::size_t(e)], previous, face_latents, e, 3.0f, 5);
        s[std::size_t(e)] = model.sensitivity(j, face_latents);
        confidence[std::size_t(e)] = std::min(1.0f, 0.3f * ear_visibility((*observations[std::size_t(e)])[2]));
    }
    EarLatents out{};
    for (std::size_t k = 0; k < 3; ++k) {
        // Each latent follows the ear with the larger weight alone; equal weights average. With
        // previous 0, weights 0.2 and 0.1 and a refined x[0] of 5, the result is 1.
        const float a0 = confidence[0] * s[0][k], a1 = confidence[1] * s[1][k];
        const float x0 = (1 - a0) * previous[k] + a0 * x[0][k];
        const float x1 = (1 - a1) * previous[k] + a1 * x[1][k];
        out[k] = a1 < a0 ? x0 : a1 > a0 ? x1 : (x0 + x1) / 2;
    }
    model.update(out);
    return out;
}

} // namespace frx
