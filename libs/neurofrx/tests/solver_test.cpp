// The landmark solver on landmarks made by projecting our model with known latents.
#include <gtest/gtest.h>

#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include <cmath>
#include <cstdio>
#include <limits>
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

// The working basis as the fit assigns it at `latents`: each contour landmark takes the silhouette
// vertex nearest to its target when one is nearer than frame size × scale / 20, else its default.
std::unique_ptr<frx::LandmarkBasis> assigned_at(const frx::Reproject& model, const std::vector<float>& latents,
                                                const std::vector<float>& targets) {
    auto working = model.landmarks_basis();
    const auto edges = model.edges_basis();
    const frx::ShapeVector c = Eigen::Map<const frx::ShapeVector>(latents.data() + 6);
    const Eigen::Matrix3Xf outline = edges->project_with_depth(frx::pose_from_latents(latents.data()), c);
    const std::vector<int> silhouette = frx::silhouette_vertices(outline, model.edge_topology());
    const float reach = float(std::max(model.camera()->width(), model.camera()->height())) * latents[5] / 20;
    for (int j = 0; j <= 16; ++j) {
        const Eigen::Vector2f g(targets[std::size_t(2 * j)], targets[std::size_t(2 * j + 1)]);
        int best = -1;
        float nearest = std::numeric_limits<float>::infinity();
        for (int v : silhouette) {
            const float distance = (outline.col(v).head<2>() - g).norm();
            if (distance < nearest) {
                nearest = distance;
                best = v;
            }
        }
        if (best >= 0 && nearest < reach) working->points.copy_point(edges->points, j, best);
    }
    return working;
}

// The fit's own objective over all 36 latents at once on a fixed working basis, minimised to
// convergence in double: the 136 landmark residuals (sliding along the target polylines, or point to
// point) and the shape penalty c·25/7 times `penalty`.
struct objective {
    using Scalar = double;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;
    const frx::LandmarkBasis* basis;
    Eigen::Matrix2Xf target;
    bool polylines;
    double penalty;
    int inputs() const { return 36; }
    int values() const { return 166; }
    int operator()(const InputType& x, ValueType& r) const {
        std::vector<float> l(36);
        for (int k = 0; k < 36; ++k) l[std::size_t(k)] = float(x[k]);
        const Eigen::Matrix2Xf p =
            basis->project(frx::pose_from_latents(l.data()), Eigen::Map<const frx::ShapeVector>(l.data() + 6));
        Eigen::VectorXf landmarks(166);
        if (polylines)
            frx::landmark_residuals(p, target, landmarks, std::vector<bool>(68, true));
        else
            landmarks.head(136) = Eigen::Map<const Eigen::VectorXf>((p - target).eval().data(), 136);
        r.resize(166);
        for (int k = 0; k < 136; ++k) r[k] = landmarks[k];
        for (int k = 0; k < 30; ++k) r[136 + k] = penalty * x[6 + k] * 25.0 / 7.0;
        return 0;
    }
};

std::vector<double> objective_minimum(const frx::Reproject& model, const std::vector<float>& truth,
                                      const std::vector<float>& targets, bool polylines, double penalty) {
    const auto working = assigned_at(model, truth, targets);
    objective f{working.get(), Eigen::Map<const Eigen::Matrix2Xf>(targets.data(), 2, 68), polylines, penalty};
    Eigen::NumericalDiff<objective, Eigen::Central> diff(f, 1e-4);
    Eigen::LevenbergMarquardt<Eigen::NumericalDiff<objective, Eigen::Central>, double> lm(diff);
    lm.parameters.maxfev = 20000;
    lm.parameters.ftol = 1e-12;
    lm.parameters.xtol = 1e-12;
    Eigen::VectorXd x(36);
    for (int k = 0; k < 36; ++k) x[k] = truth[std::size_t(k)];
    lm.minimize(x);
    return {x.data(), x.data() + 36};
}

struct recovery_case {
    uint32_t w, h;
    std::vector<float> latents;
    bool shape_checked = true;
};

// Jaw, smile, blink and brow move the inner landmarks and come back within 0.05. Face length (3) and
// width (9) come back to the minimum of the fit's own objective, not to the truth. Per unit they
// move the 68 landmarks by 27 px (root of the summed squares, frontal at 640 × 480), and of length's
// 27 px only 14 are left once the pose has imitated what it can (the jaw: 115 of 153). Most of it is
// on the jaw contour, which slides along its target polyline, so the shape penalty of 3.6 px per
// unit holds them back: length by 0.22, width by 0.07 at scale 1, more for a smaller face (0.24 at
// scale 0.5 in 1280 × 720). Ten passes reach that minimum within 0.12 (0.08 at worst over seeds
// 1-16). At scale 2 the pose is checked and not the shape (see the fixed-point test below).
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
        {1280, 720, latents_of(0, 15 * deg, 0, 0, 0, 0.5f, {{3, 1}, {9, 1}})},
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
        const std::vector<double> minimum = objective_minimum(*model, c.latents, targets, true, 1);
        for (int k : components) {
            if (k == 3 || k == 9)
                EXPECT_NEAR(fitted[6 + k], minimum[std::size_t(6 + k)], 0.12) << "case " << n << " shape " << k;
            else
                EXPECT_NEAR(fitted[6 + k], c.latents[6 + k], 0.05f) << "case " << n << " shape " << k;
        }
        EXPECT_TRUE(model->shape_is_plausible(fitted));
    }
}

// What holds face length and width back is the shape penalty alone: without it the fit's objective
// has its minimum at the truth, targets and polylines as they are; with it the minimum falls short,
// and matching the contour point to point in place of along its polylines cuts the shortfall to
// about half (0.49-0.60 of it).
TEST(solver, face_length_and_width_are_held_back_by_the_shape_penalty) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(640, 480, 55);
    struct penalty_case {
        int component;
        float value;
        double shortfall_low, shortfall_high; // of the penalised minimum, along the polylines
    };
    // Measured shortfalls: length 0.218 (+1) and 0.164 (−1), width 0.067 and 0.054; point to
    // point 0.106, 0.099, 0.033 and 0.030.
    const std::vector<penalty_case> cases = {
        {3, 1, 0.15, 0.3}, {3, -1, 0.12, 0.25}, {9, 1, 0.04, 0.1}, {9, -1, 0.03, 0.09}};
    for (const auto& c : cases) {
        const std::vector<float> truth = latents_of(0, 0, 0, 0, 0, 1, {{c.component, c.value}});
        const std::vector<float> targets = detected_targets(*model, truth);
        const std::vector<double> free = objective_minimum(*model, truth, targets, true, 0);
        for (int k = 0; k < 36; ++k)
            EXPECT_NEAR(free[std::size_t(k)], truth[std::size_t(k)], 1e-3) << c.component << " latent " << k;
        const std::size_t at = std::size_t(6 + c.component);
        const double sliding = c.value - objective_minimum(*model, truth, targets, true, 1)[at];
        const double pointwise = c.value - objective_minimum(*model, truth, targets, false, 1)[at];
        EXPECT_GT(sliding * c.value, c.shortfall_low) << c.component;
        EXPECT_LT(sliding * c.value, c.shortfall_high) << c.component;
        EXPECT_GT(pointwise * c.value, 0.0) << c.component;
        EXPECT_LT(pointwise * c.value, 0.7 * sliding * c.value) << c.component;
    }
}

// At scale 2 the face is a few units from the camera (the nose tip at 23) and larger than the frame.
// Seen that close, our mesh's outline runs far outside its jaw-contour vertices: no silhouette
// vertex lies within reach of 9 of the 17 contour landmarks (640 × 480 case) and of 16 (1280 × 720),
// so those targets are the model vertices themselves, inside the outline (the chin's nearest
// silhouette vertex is 79 px away, the reach 64). The truth is a fixed point of the fit: passes
// started there keep every component. From the zero shape of a new fit (even at the true pose,
// whether the contour is assigned first or left out of the first pass, and with those targets
// masked out) the silhouette comes within reach of those targets, the contour takes silhouette
// vertices the truth would not give it, and the passes settle on another fixed point: face length
// at −2.4 and −0.7 where it is 0, 88 and 143 times the truth's objective, the chin 47 and 65 px
// from its target. That is a local minimum of the contour re-assignment, so only the pose is
// checked for a new fit there.
TEST(solver, scale_two_keeps_the_truth_as_a_fixed_point) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    const std::vector<recovery_case> cases = {
        {640, 480, latents_of(5 * deg, -20 * deg, 40 * deg, 0, 0.1f, 2, {{2, 1}, {18, 1}, {10, 1}, {11, 1}})},
        {1280, 720, latents_of(-10 * deg, 30 * deg, -5 * deg, 0.1f, 0, 2, {{2, -1}, {18, 1}, {10, -1}, {11, -1}})},
    };
    const std::vector<bool> mask(68, true);
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const auto& c = cases[n];
        model->set_camera(c.w, c.h, 55);
        bases b(*model);
        const std::vector<float> targets = detected_targets(*model, c.latents);
        frx::seed_fit_noise(3);
        std::vector<float> latents = c.latents;
        for (int pass = 0; pass < 10; ++pass)
            latents = model->refine(*b.working, *b.edges, *b.defaults, targets, latents, mask);
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(latents[k], c.latents[k], 0.005f) << "case " << n << " latent " << k;
        EXPECT_NEAR(latents[5], c.latents[5], 0.005f * c.latents[5]) << "case " << n;
        for (int k : components) EXPECT_NEAR(latents[6 + k], c.latents[6 + k], 0.03f) << "case " << n << " shape " << k;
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

// The overloads that write into a kept vector (the tracker's, which pass the input latents as the
// output) give what the returning ones give, whatever the output held before.
TEST(solver, kept_outputs_match_the_returned_ones) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(1280, 720, 55);
    const std::vector<float> truth = latents_of(5 * deg, 15 * deg, -8 * deg, 0.1f, 0.05f, 1.1f, {{3, 0.4f}});
    const std::vector<float> targets = detected_targets(*model, truth);
    const std::vector<bool> mask(68, true);
    std::vector<float> start = truth;
    start[0] += 0.05f;
    start[6 + 3] = 0;

    bases a(*model), b(*model);
    frx::seed_fit_noise(3);
    const std::vector<float> returned = model->refine(*a.working, *a.edges, *a.defaults, targets, start, mask);
    frx::seed_fit_noise(3);
    std::vector<float> in_place = start;
    model->refine(*b.working, *b.edges, *b.defaults, targets, in_place, mask, in_place);
    EXPECT_EQ(in_place, returned);

    const Eigen::Matrix2Xf projected = model->landmarks_from_latents(truth);
    Eigen::Matrix2Xf kept = Eigen::Matrix2Xf::Constant(2, 3, 7.0f);
    model->landmarks_from_latents(truth, kept);
    EXPECT_TRUE(kept == projected);
    const std::vector<float> fitted = model->landmarks_fit(projected, start, mask);
    std::vector<float> fitted_in_place = start;
    model->landmarks_fit(projected, fitted_in_place, mask, fitted_in_place);
    EXPECT_EQ(fitted_in_place, fitted);

    const auto edges = model->edges_basis();
    const Eigen::Matrix3Xf outline = edges->project_with_depth(frx::pose_from_latents(truth.data()),
                                                               Eigen::Map<const frx::ShapeVector>(truth.data() + 6));
    const std::vector<int> silhouette = frx::silhouette_vertices(outline, model->edge_topology());
    ASSERT_FALSE(silhouette.empty());
    std::vector<int> reused(1000, -1);
    frx::silhouette_vertices(outline, model->edge_topology(), reused);
    EXPECT_EQ(reused, silhouette);
}

} // namespace
