// The ear model and its fit with the face's pose held.
#include <gtest/gtest.h>

#include <Eigen/QR>

#include <cmath>

#include "committed_model.hpp"
#include "frx.reproject/include/FRXEarModel.h"

namespace {

// Shared by the tests below as the fixed face pose; they vary only the three ear latents.
const std::vector<float> face = [] {
    std::vector<float> l(36, 0.0f);
    l[1] = 0.3f; // turned: both ears still project inside the frame
    l[5] = 1.2f;
    return l;
}();

// Pixel distance between an ear's projection and its observation. The projection is a flat list of
// x, y pairs, so ear 1 reads entries 2 and 3; the score in o[2] plays no part.
float ear_error(const frx::EarModel& model, const frx::EarLatents& ear, int index, const frx::EarObservation& o) {
    const auto p = model.project(face.data(), ear);
    return std::hypot(p[std::size_t(2 * index)] - o[0], p[std::size_t(2 * index + 1)] - o[1]);
}

TEST(ear_model, visibility) {
    // Visibility is 1 - exp(score), raised to exactly 1 once exp(score) drops below 0.01. The two
    // cases around log(0.01) straddle that switch: without it the lower one would give about
    // 0.9901, well outside the tolerance.
    const std::vector<std::pair<float, float>> cases = {{0.0f, 0.0f},
                                                        {-10.0f, 1.0f},
                                                        {std::log(0.01f) - 0.01f, 1.0f},
                                                        {std::log(0.01f) + 0.001f, 0.99f},
                                                        {-1.0f, 1.0f - std::exp(-1.0f)}};
    for (auto [score, visibility] : cases) EXPECT_NEAR(frx::ear_visibility(score), visibility, 1e-4f) << score;
}

TEST(ear_model, points_and_projection) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(640, 480, 55);
    const auto ears = model->stage2_basis();
    const auto p = ears->points({1, 2, 3});
    // The first latent moves the ears in mirrored directions along x: + 1 on the first ear, - 1 on
    // the second. The second and third latents are added to y and z with their sign kept.
    EXPECT_FLOAT_EQ(p[0], -82.98f + 1);
    EXPECT_FLOAT_EQ(p[3], 82.98f - 1);
    EXPECT_FLOAT_EQ(p[1], -29.43f + 2);
    EXPECT_FLOAT_EQ(p[5], -0.19f + 3);
    EXPECT_GT(ears->max_norm(), 0.0f);
    EXPECT_EQ(model->project_stage2(*ears, face, {0, 0, 0}), ears->project(face.data(), {0, 0, 0}));
}

TEST(ear_model, hidden_ears_keep_the_previous_latents) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(640, 480, 55);
    auto ears = model->stage2_basis();
    const frx::EarLatents previous = {1.5f, -2.0f, 0.5f};
    // A score of 0 means visibility 0 for both ears, so the zero pixel positions must not pull on
    // the fit. The comparison is exact: the previous latents come back unchanged.
    EXPECT_EQ(model->fit_stage2(*ears, face, {0, 0, 0}, {0, 0, 0}, previous), previous);
    EXPECT_EQ(ears->latents(), previous);
}

TEST(ear_model, a_visible_ear_pulls_the_latents_towards_it) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(640, 480, 55);
    auto ears = model->stage2_basis();
    // Projecting known latents gives a target the model can reach, so the error is able to
    // approach zero.
    const auto target = ears->project(face.data(), {4.0f, -6.0f, 3.0f});
    const frx::EarObservation second = {target[2], target[3], -10.0f}; // visibility 1
    frx::EarLatents latents{};
    float before = ear_error(*ears, latents, 1, second);
    for (int frame = 0; frame < 60; ++frame) {
        // Each frame starts from the previous result, as in tracking. The error may not grow by
        // more than 1e-3 px from one frame to the next.
        latents = model->fit_stage2(*ears, face, {0, 0, 0}, second, latents);
        const float after = ear_error(*ears, latents, 1, second);
        EXPECT_LE(after, before + 1e-3f) << frame;
        before = after;
    }
    // Only the pixel error is checked, not the latents: one 2D point cannot fix three unknowns.
    EXPECT_LT(before, 1.0f);
}

TEST(ear_model, an_unconverged_ear_returns_its_start) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(640, 480, 55);
    const auto ears = model->stage2_basis();
    const frx::EarLatents start = {0, 0, 0};
    const auto target = ears->project(face.data(), {5, 5, 5});
    const frx::EarObservation o = {target[0], target[1], -10};
    // Two pixel coordinates against three latents, taken at the start for ear 0. The matrix is not
    // square, so the pseudo-inverse stands in for an inverse and gives the smallest latent step
    // for a pixel error.
    const Eigen::Matrix<float, 2, 3> j = ears->jacobian(face.data(), start, 0);
    const Eigen::Matrix<float, 3, 2> p =
        Eigen::CompleteOrthogonalDecomposition<Eigen::Matrix<float, 2, 3>>(j).pseudoInverse();
    // One pass measures the error before its step: not below the tolerance, so the start comes back.
    EXPECT_EQ(frx::refine_ear(*ears, p, o, start, face.data(), 0, 3.0f, 1), start);
    const frx::EarLatents converged = frx::refine_ear(*ears, p, o, start, face.data(), 0, 3.0f, 5);
    // Rules out the fallback to the start, so the error below comes from a refined result.
    EXPECT_NE(converged, start);
    EXPECT_LT(ear_error(*ears, converged, 0, o), 3.0f);
}

} // namespace
