// The landmark solver on landmarks made by projecting our model with known latents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <thread>

#include "committed_model.hpp"
#include "frx.reproject/include/FRXLMSolver.h"

namespace {

constexpr float deg = float(std::numbers::pi) / 180;

// The six components our basis has.
constexpr int components[] = {2, 3, 9, 10, 11, 18};

std::vector<float> latents_of(float rx, float ry, float rz, float tx, float ty, float s,
                              const std::vector<std::pair<int, float>>& shape = {}) {
    std::vector<float> l(36, 0.0f);
    l[0] = rx;
    l[1] = ry;
    l[2] = rz;
    l[3] = tx;
    l[4] = ty;
    l[5] = s;
    for (auto [k, v] : shape) l[std::size_t(6 + k)] = v;
    return l;
}

std::vector<float> flat(const Eigen::Matrix2Xf& m) { return {m.data(), m.data() + m.size()}; }

struct bases {
    std::unique_ptr<frx::LandmarkBasis> working, defaults, edges;
    explicit bases(const frx::Reproject& model)
        : working(model.landmarks_basis()), defaults(model.landmarks_basis()), edges(model.edges_basis()) {}
};

// The 68 targets a landmark detector would give for a face at `latents`: every landmark at its
// model vertex, except that the jaw contour lies on the face's outline: each contour point moves to
// the silhouette vertex nearest to it when one is within reach (a twentieth of the frame's larger
// side times the scale, as far as the fit looks); where no silhouette runs nearby (the turned-away
// side of our face mesh) it keeps its vertex.
std::vector<float> detected_targets(const frx::Reproject& model, const std::vector<float>& latents) {
    const Eigen::Matrix2Xf vertices = model.landmarks_from_latents(latents);
    std::vector<float> out = flat(vertices);
    const auto edges = model.edges_basis();
    const frx::ShapeVector c = Eigen::Map<const frx::ShapeVector>(latents.data() + 6);
    const Eigen::Matrix3Xf outline = edges->project_with_depth(frx::pose_from_latents(latents.data()), c);
    const std::vector<int> silhouette = frx::silhouette_vertices(outline, model.edge_topology());
    const float reach = float(std::max(model.camera()->width(), model.camera()->height())) * latents[5] / 20;
    for (int j = 0; j <= 16; ++j) {
        float nearest = reach;
        for (int v : silhouette) {
            const float distance = (outline.col(v).head<2>() - vertices.col(j)).norm();
            if (distance < nearest) {
                nearest = distance;
                out[std::size_t(2 * j)] = outline(0, v);
                out[std::size_t(2 * j + 1)] = outline(1, v);
            }
        }
    }
    return out;
}

struct recovery_case {
    uint32_t w, h;
    std::vector<float> latents;
    bool shape_checked = true;
};

// Jaw, smile, blink and brow move the inner landmarks and come back within 0.05. Face width and
// length move mostly the jaw contour, which slides along its target polyline and follows the
// silhouette, so the inner landmarks alone carry them and the shape penalty pulls them towards 0:
// they come back within 0.25 and do not leak into the other four. At scale 2 the nose tip is 23
// units from the camera; there the pose is checked and not the shape.
TEST(solver, recovers_known_poses_and_shapes) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    const std::vector<recovery_case> cases = {
        {640, 480, latents_of(0, 0, 0, 0, 0, 1)},
        {640, 480, latents_of(10 * deg, 30 * deg, 5 * deg, 0.1f, -0.1f, 1.0f, {{2, 1}, {18, -1}, {10, 1}, {11, -1}})},
        {640, 480,
         latents_of(-10 * deg, -30 * deg, -40 * deg, -0.1f, 0.1f, 1.5f, {{2, -1}, {18, 1}, {10, -1}, {11, 1}})},
        {1280, 720,
         latents_of(-5 * deg, 20 * deg, -20 * deg, 0.2f, 0.1f, 0.5f, {{2, -1}, {18, -1}, {10, -1}, {11, -1}})},
        {1280, 720, latents_of(10 * deg, -10 * deg, 30 * deg, -0.2f, -0.1f, 1, {{2, 1}, {18, -1}, {10, 1}, {11, 1}})},
        {640, 480, latents_of(0, 0, 0, 0, 0, 1, {{3, 1}})},
        {640, 480, latents_of(0, 0, 0, 0, 0, 1, {{3, -1}})},
        {640, 480, latents_of(0, 0, 0, 0, 0, 1, {{9, 1}})},
        {640, 480, latents_of(0, 0, 0, 0, 0, 1, {{9, -1}})},
        {640, 480, latents_of(5 * deg, 10 * deg, 10 * deg, 0, 0, 1, {{3, 1}, {9, -1}})},
        {1280, 720, latents_of(-5 * deg, -10 * deg, -10 * deg, 0, 0, 1, {{3, -1}, {9, 1}})},
        {640, 480, latents_of(5 * deg, -20 * deg, 40 * deg, 0, 0.1f, 2, {{2, 1}, {18, 1}, {10, 1}, {11, 1}}), false},
        {1280, 720, latents_of(-10 * deg, 30 * deg, -5 * deg, 0.1f, 0, 2, {{2, -1}, {18, 1}, {10, -1}, {11, -1}}),
         false},
    };
    const std::vector<bool> mask(68, true);
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const auto& c = cases[n];
        model->set_camera(c.w, c.h, 55);
        bases b(*model);
        const std::vector<float> targets = detected_targets(*model, c.latents);
        frx::seed_fit_noise(1);
        const std::vector<float> fitted = model->fit(*b.working, *b.edges, *b.defaults, targets, mask);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(fitted[k], c.latents[k], 0.01f) << "case " << n << " latent " << k;
        for (int k = 3; k < 5; ++k) EXPECT_NEAR(fitted[k], c.latents[k], 0.01f) << "case " << n << " latent " << k;
        EXPECT_NEAR(fitted[5], c.latents[5], 0.01f * c.latents[5]) << "case " << n;
        if (!c.shape_checked) continue;
        for (int k : components) {
            const float tolerance = k == 3 || k == 9 ? 0.25f : 0.05f;
            EXPECT_NEAR(fitted[6 + k], c.latents[6 + k], tolerance) << "case " << n << " shape " << k;
        }
        EXPECT_TRUE(model->shape_is_plausible(fitted));
    }
}

TEST(solver, refine_follows_a_moving_head) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(640, 480, 55);
    bases b(*model);
    const std::vector<bool> mask(68, true);
    std::vector<float> truth = latents_of(0, -10 * deg, 0, 0, 0, 1, {{2, 0.5f}});
    frx::seed_fit_noise(2);
    std::vector<float> latents = model->fit(*b.working, *b.edges, *b.defaults, detected_targets(*model, truth), mask);
    for (int frame = 0; frame < 10; ++frame) {
        truth[1] += 2 * deg;
        truth[0] += 1 * deg;
        latents = model->refine(*b.working, *b.edges, *b.defaults, detected_targets(*model, truth), latents, mask);
        EXPECT_NEAR(latents[1], truth[1], 1.0f * deg) << "frame " << frame;
        EXPECT_NEAR(latents[0], truth[0], 1.0f * deg) << "frame " << frame;
    }
}

TEST(solver, masked_out_landmarks_change_nothing) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(640, 480, 55);
    const std::vector<float> truth = latents_of(5 * deg, 10 * deg, 0, 0, 0, 1);
    std::vector<float> targets = flat(model->landmarks_from_latents(truth));
    std::vector<bool> mask(68, true);
    for (int i : {3, 20, 31, 40, 50, 65}) mask[std::size_t(i)] = false;
    bases b1(*model), b2(*model);
    frx::seed_fit_noise(5);
    const std::vector<float> clean = model->fit(*b1.working, *b1.edges, *b1.defaults, targets, mask);
    for (int i : {3, 20, 31, 40, 50, 65}) {
        targets[std::size_t(2 * i)] = 1e6f;
        targets[std::size_t(2 * i + 1)] = std::nanf("");
    }
    frx::seed_fit_noise(5);
    const std::vector<float> garbage = model->fit(*b2.working, *b2.edges, *b2.defaults, targets, mask);
    EXPECT_EQ(clean, garbage);
}

TEST(solver, prior_reset_and_scale_replacement) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(640, 480, 55);
    bases b(*model);
    const std::vector<bool> mask(68, true);
    const std::vector<float> truth = latents_of(0, 0, 0, 0, 0, 1);
    const std::vector<float> targets = flat(model->landmarks_from_latents(truth));
    // A start far outside the prior restarts from zero shape: coefficient 0 (a zero column) ends at 0.
    std::vector<float> start = truth;
    for (int k = 0; k < 30; ++k) start[std::size_t(6 + k)] = 8.0f;
    const std::vector<float> out = frx::fit_iteration(*b.working, *b.edges, *b.defaults, model->edge_topology(),
                                                      targets, start, 0.3f, 3, 640, mask);
    EXPECT_NEAR(out[6], 0.0f, 0.01f);
    // A scale of 0 or less becomes 1 before the first projection.
    std::vector<float> negative = truth;
    negative[5] = -1;
    const std::vector<float> fixed = frx::fit_shape_only(*b.defaults, targets, negative, 3, mask);
    EXPECT_EQ(fixed[5], 1.0f);
}

TEST(solver, evaluation_counts) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(640, 480, 55);
    const auto basis = model->landmarks_basis();
    const std::vector<float> truth = latents_of(5 * deg, 10 * deg, 0, 0, 0, 1);
    const Eigen::Matrix2Xf target = model->landmarks_from_latents(truth);
    const std::vector<bool> mask(68, true);
    Eigen::VectorXf x = Eigen::VectorXf::Zero(14);
    x[5] = 1;
    // maxfev 3 stops after the first step: one evaluation at the start, 14 + 1 for the
    // forward-difference Jacobian (counted as evaluations, not Jacobians), one trial step.
    const frx::MinimiserCounts counts =
        frx::minimise(frx::PoseShapeFunctor(*basis, target, mask, frx::ShapeVector::Zero()), x, 3, 0.3f);
    EXPECT_EQ(counts.evaluations, 1 + 15 + 1);
    EXPECT_EQ(counts.jacobians, 0);
    Eigen::VectorXf y = Eigen::VectorXf::Constant(22, 0.5f); // away from the targets: a step is taken
    const frx::MinimiserCounts tail = frx::minimise(
        frx::ShapeTailFunctor(*basis, target, mask, frx::pose_from_latents(truth.data()), frx::ShapeVector::Zero()), y,
        3, 0.3f);
    EXPECT_EQ(tail.evaluations, 1 + 23 + 1);
}

TEST(solver, fixed_seed_repeats_and_threads_keep_their_own_noise) {
    FRX_COMMITTED_MODEL_OR_SKIP(first);
    FRX_COMMITTED_MODEL_OR_SKIP(second);
    first->set_camera(640, 480, 55);
    second->set_camera(1280, 720, 55);
    const std::vector<float> truth = latents_of(5 * deg, 20 * deg, -10 * deg, 0.1f, 0, 1.2f, {{18, 0.5f}});
    const auto run = [&truth](const frx::Reproject& model, uint32_t seed) {
        bases b(model);
        frx::seed_fit_noise(seed);
        return model.fit(*b.working, *b.edges, *b.defaults, flat(model.landmarks_from_latents(truth)),
                         std::vector<bool>(68, true));
    };
    const std::vector<float> a = run(*first, 11), b = run(*second, 12);
    EXPECT_EQ(run(*first, 11), a);
    std::vector<float> a2, b2;
    std::thread t1([&] { a2 = run(*first, 11); });
    std::thread t2([&] { b2 = run(*second, 12); });
    t1.join();
    t2.join();
    EXPECT_EQ(a2, a);
    EXPECT_EQ(b2, b);
}

} // namespace
