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

// Targets made from the model's default landmark vertices: the jaw contour slides onto the
// silhouette, which those contour vertices do not lie on once the head turns, so it takes no part.
std::vector<bool> without_contour() {
    std::vector<bool> mask(68, true);
    for (int i = 0; i <= 16; ++i) mask[std::size_t(i)] = false;
    return mask;
}

struct bases {
    std::unique_ptr<frx::LandmarkBasis> working, defaults, edges;
    explicit bases(const frx::Reproject& model)
        : working(model.landmarks_basis()), defaults(model.landmarks_basis()), edges(model.edges_basis()) {}
};

struct pose_case {
    uint32_t w, h;
    std::vector<float> latents;
};

TEST(solver, recovers_known_poses_and_shapes) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    const std::vector<pose_case> cases = {
        {640, 480, latents_of(0, 0, 0, 0, 0, 1)},
        {640, 480, latents_of(10 * deg, 30 * deg, 5 * deg, 0.1f, -0.1f, 1.0f, {{2, 1}, {18, -1}})},
        {1280, 720, latents_of(-10 * deg, -30 * deg, -40 * deg, -0.2f, 0.1f, 2.0f, {{2, 0.5f}, {18, -0.5f}})},
        {1280, 720, latents_of(5 * deg, 20 * deg, 40 * deg, 0.3f, 0.2f, 0.5f, {{18, 1}})},
        {640, 480, latents_of(-5 * deg, -15 * deg, 20 * deg, 0, 0, 1.5f, {{2, -1}, {18, 1}})},
    };
    const std::vector<bool> mask = without_contour();
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const auto& c = cases[n];
        model->set_camera(c.w, c.h, 55);
        bases b(*model);
        const std::vector<float> targets = flat(model->landmarks_from_latents(c.latents));
        frx::seed_fit_noise(1);
        const std::vector<float> fitted = model->fit(*b.working, *b.edges, *b.defaults, targets, mask);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(fitted[k], c.latents[k], 0.01f) << "case " << n << " latent " << k;
        for (int k = 3; k < 5; ++k) EXPECT_NEAR(fitted[k], c.latents[k], 0.01f) << "case " << n << " latent " << k;
        EXPECT_NEAR(fitted[5], c.latents[5], 0.01f * c.latents[5]) << "case " << n;
        for (int k : components) EXPECT_NEAR(fitted[6 + k], c.latents[6 + k], 0.05f) << "case " << n << " shape " << k;
        EXPECT_TRUE(model->shape_is_plausible(fitted));
    }
}

TEST(solver, refine_follows_a_moving_head) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(640, 480, 55);
    bases b(*model);
    const std::vector<bool> mask = without_contour();
    std::vector<float> truth = latents_of(0, -10 * deg, 0, 0, 0, 1, {{2, 0.5f}});
    frx::seed_fit_noise(2);
    std::vector<float> latents =
        model->fit(*b.working, *b.edges, *b.defaults, flat(model->landmarks_from_latents(truth)), mask);
    for (int frame = 0; frame < 10; ++frame) {
        truth[1] += 2 * deg;
        truth[0] += 1 * deg;
        latents =
            model->refine(*b.working, *b.edges, *b.defaults, flat(model->landmarks_from_latents(truth)), latents, mask);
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
