// The full fit of the real-face stills' 68 landmarks at the size each still records.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "committed_model.hpp"
#include "frx.reproject/include/FRXLMSolver.h"
#include "vnt/test/face_stills.hpp"

namespace {

class real_faces : public testing::TestWithParam<const char*> {};

// Our basis has no identity components (only jaw, smile, brows, blink, width and length), so the
// template's own proportions bound the fit: 10 passes leave 4.6 % of the outer-eye-corner distance
// on grace_hopper and 4.3 % on astronaut. A wrong pose, scale, camera or contour step (each tens of
// pixels) fails, and so does a fit that leaves the width, length, brow and blink components at 0
// (5.2 % on grace_hopper).
constexpr double rms_share_of_eye_corners = 0.05;

TEST_P(real_faces, full_fit_reprojects_the_landmarks) {
    VNT_FACE_STILL_OR_SKIP(still, GetParam());
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(uint32_t(still.width), uint32_t(still.height), 55.0f);
    auto working = model->landmarks_basis();
    const auto defaults = model->landmarks_basis();
    const auto edges = model->edges_basis();
    const std::vector<float> targets(still.landmarks.begin(), still.landmarks.end());
    const std::vector<bool> mask(68, true);
    frx::seed_fit_noise(7);
    const std::vector<float> latents = model->fit(*working, *edges, *defaults, targets, mask);

    // The landmark vertices of the fitted mesh, as effects see them.
    const Eigen::Matrix2Xf projected = model->landmarks_from_latents(latents);
    double squares = 0;
    for (int i = 0; i < 68; ++i)
        squares += (projected.col(i) - Eigen::Vector2f(targets[2 * i], targets[2 * i + 1])).squaredNorm();
    const double rms = std::sqrt(squares / 68);
    const double eye_corners =
        (Eigen::Vector2f(targets[72], targets[73]) - Eigen::Vector2f(targets[90], targets[91])).norm();
    RecordProperty("rms_share", std::to_string(rms / eye_corners));
    EXPECT_LE(rms, rms_share_of_eye_corners * eye_corners) << "rms " << rms << " px, eye corners " << eye_corners;
    EXPECT_TRUE(model->shape_is_plausible(latents));
    EXPECT_LT(std::abs(latents[1]), 10.0 * std::numbers::pi / 180) << "yaw " << latents[1];
    EXPECT_GT(latents[5], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(stills, real_faces, testing::Values("grace_hopper", "astronaut"));

} // namespace
