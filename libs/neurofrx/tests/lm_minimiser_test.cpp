// frx::LevenbergMarquardt beside Eigen's (unsupported/Eigen/NonLinearOptimization) on the same
// problems: the final x bit for bit, the status, nfev, njev, the iteration count and the last norms.
// A table of small least-squares problems (full rank, rank deficient, singular at the solution, far
// starts) under several parameter sets (Eigen's defaults, a small step bound so that the damping
// parameter is searched and the damped system solved, few evaluations, a gradient tolerance, no
// tolerances), with three kinds of Jacobian (Eigen's NumericalDiff, our forward differences, the
// functor's own); then the landmark solver's three functors on faces made from the model and on the
// fixture faces. One kept minimiser of ours serves every case of a kind, as the solver keeps one
// per thread, so its workspace is reused across problem sizes.
#include <gtest/gtest.h>

#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "committed_model.hpp"
#include "frx.reproject/include/FRXLMSolver.h"
#include "frx.reproject/include/FRXLevenbergMarquardt.h"
#include "vnt/test/face_stills.hpp"

namespace {

using Eigen::VectorXf;

// Runs two Levenberg-Marquardt minimisers side by side and demands the same bits from both. A
// table entry is a plain function with its sizes and start; table_functor adapts it to the
// interface Eigen expects, and a Diff type supplies the Jacobian. run puts one parameter set into
// a minimiser and returns an outcome, and expect_identical compares two of them. compare_table
// keeps one pair of minimisers and retargets their functors from problem to problem, while
// compare_functor takes one landmark functor through the parameter sets and then checks
// frx::minimise as well.
struct problem {
    const char* name;
    int n, m;
    void (*f)(const float* x, float* r);
    std::vector<float> start;
};

// Residual functions of the classic test set (Moré, Garbow and Hillstrom) in float.
const std::vector<problem>& problems() {
    // Built once and kept for the whole run, because table_functor stores a pointer to an entry; a
    // table returned by value would leave that pointer dangling.
    static const std::vector<problem> table = {
        {"linear_full_rank",
         5,
         10,
         [](const float* x, float* r) {
             float sum = 0;
             for (int j = 0; j < 5; ++j) sum += x[j];
             // At the start the sum is 5, so the first five residuals are 1 - 1 - 1 = -1 and the
             // other five 0 - 1 - 1 = -2.
             for (int i = 0; i < 10; ++i) r[i] = (i < 5 ? x[i] : 0.0f) - 2.0f / 10.0f * sum - 1.0f;
         },
         {1, 1, 1, 1, 1}},
        {"linear_rank_one",
         5,
         10,
         [](const float* x, float* r) {
             float sum = 0;
             for (int j = 0; j < 5; ++j) sum += float(j + 1) * x[j];
             // Each row is a multiple of the same sum, so the Jacobian entry is (i + 1)(j + 1) and
             // its rank is one: the factorisation has to cope with four dependent columns.
             for (int i = 0; i < 10; ++i) r[i] = float(i + 1) * sum - 1.0f;
         },
         {1, 1, 1, 1, 1}},
        {"rosenbrock",
         2,
         2,
         [](const float* x, float* r) {
             // The start gives 10 · (1 - 1.44) = -4.4 here and 2.2 below; both residuals vanish at
             // (1, 1).
             r[0] = 10.0f * (x[1] - x[0] * x[0]);
             r[1] = 1.0f - x[0];
         },
         {-1.2f, 1.0f}},
        {"helical_valley",
         3,
         3,
         [](const float* x, float* r) {
             // atan2 keeps the quadrant: the start (-1, 0) gives theta 0.5 and a first residual of
             // -50. The start lies where theta jumps between 0.5 and -0.5, so a step of x[1] below
             // zero changes the residual abruptly, equally for both minimisers.
             const float theta = std::atan2(x[1], x[0]) / (2.0f * std::numbers::pi_v<float>);
             r[0] = 10.0f * (x[2] - 10.0f * theta);
             r[1] = 10.0f * (std::sqrt(x[0] * x[0] + x[1] * x[1]) - 1.0f);
             r[2] = x[2];
         },
         {-1, 0, 0}},
        {"powell_singular",
         4,
         4,
         [](const float* x, float* r) {
             r[0] = x[0] + 10.0f * x[1];
             r[1] = std::sqrt(5.0f) * (x[2] - x[3]);
             // The squared terms here and in the next residual have zero derivatives at the
             // solution, the origin, so the Jacobian's rank falls from 4 to 2 there.
             r[2] = (x[1] - 2.0f * x[2]) * (x[1] - 2.0f * x[2]);
             r[3] = std::sqrt(10.0f) * (x[0] - x[3]) * (x[0] - x[3]);
         },
         {3, -1, 0, 1}},
        {"freudenstein_roth",
         2,
         2,
         [](const float* x, float* r) {
             // Both residuals vanish at (5, 4), but the problem is also known for a second, local
             // minimum where they do not, so a run may rightly end with a large norm.
             r[0] = -13.0f + x[0] + ((5.0f - x[1]) * x[1] - 2.0f) * x[1];
             r[1] = -29.0f + x[0] + ((x[1] + 1.0f) * x[1] - 14.0f) * x[1];
         },
         {0.5f, -2.0f}},
        {"bard",
         3,
         15,
         [](const float* x, float* r) {
             // The data sit inside the lambda as statics because only a lambda without captures
             // converts to the plain function pointer in problem.
             static const float y[15] = {0.14f, 0.18f, 0.22f, 0.25f, 0.29f, 0.32f, 0.35f, 0.39f,
                                         0.37f, 0.58f, 0.73f, 0.96f, 1.34f, 2.10f, 4.39f};
             for (int i = 0; i < 15; ++i) {
                 // The weight w climbs from 1 to 8 at the middle sample (u = v = 8) and falls back
                 // to 1 at the last.
                 const float u = float(i + 1), v = float(15 - i), w = std::min(u, v);
                 r[i] = y[i] - (x[0] + u / (v * x[1] + w * x[2]));
             }
         },
         {1, 1, 1}},
        {"kowalik_osborne",
         4,
         11,
         [](const float* x, float* r) {
             static const float y[11] = {0.1957f, 0.1947f, 0.1735f, 0.1600f, 0.0844f, 0.0627f,
                                         0.0456f, 0.0342f, 0.0323f, 0.0235f, 0.0246f};
             static const float u[11] = {4.0f,   2.0f, 1.0f,    0.5f,    0.25f,  0.167f,
                                         0.125f, 0.1f, 0.0833f, 0.0714f, 0.0625f};
             for (int i = 0; i < 11; ++i)
                 r[i] = y[i] - x[0] * (u[i] * u[i] + u[i] * x[1]) / (u[i] * u[i] + u[i] * x[2] + x[3]);
         },
         {0.25f, 0.39f, 0.415f, 0.39f}},
        {"box_3d",
         3,
         10,
         [](const float* x, float* r) {
             for (int i = 0; i < 10; ++i) {
                 const float t = 0.1f * float(i + 1);
                 // Zero for x = (1, 10, 1), where the first two exponentials match the last two,
                 // and also whenever x[0] equals x[1] and x[2] is 0, so the solution is not
                 // unique.
                 r[i] = std::exp(-t * x[0]) - std::exp(-t * x[1]) - x[2] * (std::exp(-t) - std::exp(-10.0f * t));
             }
         },
         {0, 10, 20}},
        {"jennrich_sampson",
         2,
         10,
         [](const float* x, float* r) {
             for (int i = 0; i < 10; ++i) {
                 const float k = float(i + 1);
                 // The start scaled by 100 is (30, 40), and exp(3 · 30) already exceeds the float
                 // range, so residuals become infinite from k = 3. Such runs need the comparison
                 // by bits in same_bits.
                 r[i] = 2.0f + 2.0f * k - (std::exp(k * x[0]) + std::exp(k * x[1]));
             }
         },
         {0.3f, 0.4f}},
        {"brown_almost_linear",
         8,
         8,
         [](const float* x, float* r) {
             float sum = 0, product = 1;
             for (int j = 0; j < 8; ++j) {
                 sum += x[j];
                 product *= x[j];
             }
             // Seven linear rows and one product: from the start of halves the sum is 4 and these
             // rows are 0.5 + 4 - 9 = -4.5; all ones solves the system.
             for (int i = 0; i < 7; ++i) r[i] = x[i] + sum - 9.0f;
             r[7] = product - 1.0f;
         },
         {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
        // Columns 1 and 4 never move a residual, as the shape components our basis lacks.
        {"zero_columns",
         6,
         12,
         [](const float* x, float* r) {
             for (int i = 0; i < 12; ++i) {
                 const float t = float(i) / 11.0f;
                 // x[1] and x[4] are absent, so their Jacobian columns have norm zero, and a
                 // scaling by column norms must not divide by them.
                 r[i] = x[0] * std::exp(-x[2] * t) + x[3] * t * t + std::sin(x[5] * t) - (1.0f + t);
             }
         },
         {0.5f, 3.0f, 0.2f, 0.1f, -2.0f, 1.0f}},
    };
    return table;
}

// One problem of the table as a functor; the problem it stands for can change between runs.
struct table_functor {
    using Scalar = float;
    // Eigen's NumericalDiff reads these names and the types below; Dynamic makes it take the sizes
    // from inputs() and values() at run time.
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = VectorXf;
    using ValueType = VectorXf;
    using JacobianType = Eigen::MatrixXf;
    // Null until compare_table assigns a problem, so wrappers and minimisers must not ask for the
    // sizes in their constructors.
    const problem* p = nullptr;
    int inputs() const { return p->n; }
    int values() const { return p->m; }
    int operator()(const VectorXf& x, VectorXf& r) const {
        // The problem writes m floats through a raw pointer, so r needs its full size first; its
        // size also changes when a kept minimiser moves to another problem.
        r.resize(p->m);
        p->f(x.data(), r.data());
        // A negative value would make Eigen's minimiser stop as if the user had asked for it.
        return 0;
    }
};

// A Jacobian of the functor's own (central differences), counted as njev.
struct own_jacobian : table_functor {
    // Requires jac to be m by n already, since assigning to a column does not resize the matrix.
    // Each column costs two evaluations.
    int df(const VectorXf& x, Eigen::MatrixXf& jac) const {
        VectorXf moved = x, up(p->m), down(p->m);
        for (int j = 0; j < p->n; ++j) {
            // The step is relative with a floor: 0.001 for x[j] = 0 and 0.2 for x[j] = 200.
            const float h = 1e-3f * std::max(std::abs(x[j]), 1.0f);
            moved[j] = x[j] + h;
            (*this)(moved, up);
            moved[j] = x[j] - h;
            (*this)(moved, down);
            // Restored from x and not by adding h back, so that rounding does not leak into the
            // later columns.
            moved[j] = x[j];
            jac.col(j) = (up - down) / (2.0f * h);
        }
        // Zero makes Eigen's minimiser add one to njev; a positive result would be added to nfev
        // as evaluations spent.
        return 0;
    }
};

// One row of stopping rules: factor scales the first step bound, maxfev caps the evaluations, and
// the three tolerances concern the reduction of the norm, the step and the gradient.
struct settings {
    const char* name;
    float factor;
    Eigen::Index maxfev;
    float ftol, xtol, gtol;
};

// The last row's negative ftol is refused before the first evaluation, so it compares the early
// return instead of a fit.
const settings parameter_sets[] = {
    {"eigen_defaults", 100.0f, 400, std::sqrt(std::numeric_limits<float>::epsilon()),
     std::sqrt(std::numeric_limits<float>::epsilon()), 0.0f},
    {"small_step_bound", 0.1f, 200, 1e-6f, 1e-6f, 0.0f},
    {"tiny_step_bound", 1e-3f, 300, 0.0f, 0.0f, 0.0f},
    {"three_evaluations", 100.0f, 3, 0.3f, 10.0f, 0.0f},
    {"gradient_tolerance", 100.0f, 400, 1e-6f, 1e-6f, 1e-2f},
    {"no_tolerances", 100.0f, 60, 0.0f, 0.0f, 0.0f},
    {"improper", 100.0f, 400, -1.0f, 1e-6f, 0.0f},
};

// The order of the fields matters: run fills them by position.
struct outcome {
    int status = 0;
    Eigen::Index nfev = 0, njev = 0, iter = 0;
    float fnorm = 0, gnorm = 0;
    VectorXf x;
};

// Takes x by value because minimize overwrites it with the solution; the caller's start stays
// intact for the other minimiser. All five parameters are set on each call, since a kept minimiser
// still holds those of the previous run.
template <typename Minimiser>
outcome run(Minimiser& lm, const settings& s, VectorXf x) {
    lm.parameters.factor = s.factor;
    lm.parameters.maxfev = s.maxfev;
    lm.parameters.ftol = s.ftol;
    lm.parameters.xtol = s.xtol;
    lm.parameters.gtol = s.gtol;
    // The status goes through int so that the two libraries' enumerations can be compared by
    // value.
    const int status = int(lm.minimize(x));
    return {status, lm.nfev, lm.njev, lm.iter, lm.fnorm, lm.gnorm, x};
}

// Unlike ==, this accepts two NaNs with equal bits and tells 0 from -0.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_identical(const outcome& eigen, const outcome& ours, const std::string& what) {
    EXPECT_EQ(ours.status, eigen.status) << what;
    EXPECT_EQ(ours.nfev, eigen.nfev) << what;
    EXPECT_EQ(ours.njev, eigen.njev) << what;
    EXPECT_EQ(ours.iter, eigen.iter) << what;
    EXPECT_TRUE(same_bits(ours.fnorm, eigen.fnorm)) << what << ": fnorm " << ours.fnorm << " vs " << eigen.fnorm;
    EXPECT_TRUE(same_bits(ours.gnorm, eigen.gnorm)) << what << ": gnorm " << ours.gnorm << " vs " << eigen.gnorm;
    // Stops this function when the sizes differ, as the loop below would otherwise index past the
    // end of the shorter vector.
    ASSERT_EQ(ours.x.size(), eigen.x.size()) << what;
    for (Eigen::Index k = 0; k < ours.x.size(); ++k)
        EXPECT_TRUE(same_bits(ours.x[k], eigen.x[k]))
            << what << ": x[" << k << "] " << ours.x[k] << " vs " << eigen.x[k];
}

// Every problem, parameter set and start (the table's, 10 and 100 times it) with one kind of
// Jacobian; `Diff` wraps table_functor into what the minimisers take.
template <typename Diff>
void compare_table(const char* kind) {
    // The functors must outlive the minimisers, which have to refer to them and not copy them: the
    // problem is swapped below without building the minimisers again.
    Diff eigen_functor(table_functor{}), ours_functor(table_functor{});
    Eigen::LevenbergMarquardt<Diff, float> eigen(eigen_functor);
    frx::LevenbergMarquardt<Diff> ours(ours_functor);
    int steps = 0;
    for (const problem& p : problems())
        for (const settings& s : parameter_sets)
            for (const float scale : {1.0f, 10.0f, 100.0f}) {
                table_functor f;
                f.p = &p;
                // Assigns just the table_functor base of the wrapper, so that whatever the wrapper
                // itself holds is kept.
                static_cast<table_functor&>(eigen_functor) = f;
                static_cast<table_functor&>(ours_functor) = f;
                // Scaling leaves zeros at zero: helical_valley times 10 starts at (-10, 0, 0).
                const VectorXf start = Eigen::Map<const VectorXf>(p.start.data(), p.n) * scale;
                const outcome a = run(eigen, s, start), b = run(ours, s, start);
                expect_identical(a, b, std::string(kind) + " " + p.name + " " + s.name + " x" + std::to_string(scale));
                steps += int(a.iter);
            }
    // Guards against agreement without work: 12 problems, 7 parameter sets and 3 scales make 252
    // runs, so the bound asks for about four iterations a run on average.
    EXPECT_GT(steps, 1000) << "the table should take many steps";
}

TEST(lm_minimiser, table_with_eigens_numerical_diff) {
    compare_table<Eigen::NumericalDiff<table_functor>>("numerical_diff");
}

TEST(lm_minimiser, table_with_forward_differences) {
    compare_table<frx::ForwardDifference<table_functor>>("forward_difference");
}

TEST(lm_minimiser, table_with_the_functors_own_jacobian) {
    // own_jacobian is its own Diff: a functor with df.
    struct own : own_jacobian {
        // compare_table builds a Diff from a table_functor; the braces hand it to the base of
        // own_jacobian.
        explicit own(const table_functor& f) : own_jacobian{f} {}
    };
    compare_table<own>("own_jacobian");
}

// The landmark solver's three functors: on targets made from the model at a known face (moved a
// little so that the fit has work), and on the fixture faces.
struct face_case {
    std::string name;
    // 136 floats, x and y alternating, which compare_faces maps as a 2 by 68 matrix with one
    // landmark per column.
    std::vector<float> targets;
    std::vector<bool> mask;
    uint32_t width, height;
};

// Each minimiser gets its own wrapper around a copy of the functor, so the two runs share no state
// through it.
template <typename Functor>
void compare_functor(const Functor& functor, const VectorXf& start, const std::string& what) {
    using Diff = frx::ForwardDifference<Functor>;
    Diff eigen_functor(functor), ours_functor(functor);
    Eigen::LevenbergMarquardt<Diff, float> eigen(eigen_functor);
    frx::LevenbergMarquardt<Diff> ours(ours_functor);
    for (const settings& s : parameter_sets) {
        expect_identical(run(eigen, s, start), run(ours, s, start), what + " " + s.name);
    }
    // The solver's own entry (kept minimiser, its parameters) against Eigen with those parameters.
    for (const int maxfev : {3, 40}) {
        // These numbers must mirror the ones frx::minimise sets for itself; if its step bound or
        // step tolerance changes, this row has to change with it.
        const outcome a = run(eigen, {"solver", 100.0f, maxfev, 0.3f, 10.0f, 0.0f}, start);
        VectorXf x = start;
        const frx::MinimiserCounts counts = frx::minimise(functor, x, maxfev, 0.3f);
        EXPECT_EQ(counts.evaluations, a.nfev) << what;
        EXPECT_EQ(counts.jacobians, a.njev) << what;
        for (Eigen::Index k = 0; k < x.size(); ++k)
            EXPECT_TRUE(same_bits(x[k], a.x[k])) << what << " minimise maxfev " << maxfev << ": x[" << k << "]";
    }
}

void compare_faces(const frx::Reproject& model, const face_case& face) {
    const auto basis = model.landmarks_basis();
    const Eigen::Matrix2Xf target = Eigen::Map<const Eigen::Matrix2Xf>(face.targets.data(), 2, 68);
    const float size = float(std::max(face.width, face.height));
    const std::vector<float> pose = frx::fit_initial_pose(*basis, face.targets, 0.3f, 10, 55.0f, size, face.mask);
    std::vector<float> latents = pose;
    // One change lies among the first eight shape values, which x below carries, and the other
    // beyond them, where the pose and shape functor sees it only through c.
    latents[6 + 2] = 0.3f;
    latents[6 + 10] = -0.2f;
    // Reads 30 values after the 6 of the pose, so the initial fit must return all 36.
    const frx::ShapeVector c = Eigen::Map<const frx::ShapeVector>(latents.data() + 6);

    VectorXf x(14);
    // 14 unknowns are the 6 pose values and the first 8 shape values; the tail functor below takes
    // the remaining 22 of the 30.
    for (int k = 0; k < 14; ++k) x[k] = latents[std::size_t(k)];
    compare_functor(frx::PoseShapeFunctor(*basis, target, face.mask, c), x, face.name + " pose_shape");

    VectorXf y = VectorXf::Constant(22, 0.1f);
    compare_functor(frx::ShapeTailFunctor(*basis, target, face.mask, frx::pose_from_latents(latents.data()), c), y,
                    face.name + " shape_tail");

    // Copies the shape into a vector of dynamic size, the type compare_functor expects.
    const VectorXf z = c;
    compare_functor(frx::ShapeFunctor(*basis, target, face.mask, frx::pose_from_latents(latents.data())), z,
                    face.name + " shape");
}

TEST(lm_minimiser, landmark_functors_on_model_faces) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(1280, 720, 55);
    constexpr float deg = std::numbers::pi_v<float> / 180;
    const std::vector<std::vector<float>> faces = {
        {0, 0, 0, 0, 0, 1},
        {5 * deg, 20 * deg, -10 * deg, 0.1f, -0.05f, 1.2f},
        {-12 * deg, -30 * deg, 15 * deg, -0.2f, 0.1f, 0.7f},
    };
    int index = 0;
    for (std::vector<float> truth : faces) {
        // truth is a copy of the row, so growing it from 6 to 36 values with a zero shape leaves
        // the table alone.
        truth.resize(36, 0.0f);
        truth[6 + 3] = 0.4f;
        truth[6 + 18] = -0.3f;
        const Eigen::Matrix2Xf projected = model->landmarks_from_latents(truth);
        std::vector<float> targets(projected.data(), projected.data() + projected.size());
        // A repeatable offset of at most 1.5 per coordinate, without a random generator: 0 for k =
        // 0 and about 1.45 for k = 1.
        for (std::size_t k = 0; k < targets.size(); ++k) targets[k] += 1.5f * std::sin(float(k) * 1.3f);
        std::vector<bool> mask(68, true);
        if (index == 2)
            for (int j = 0; j < 9; ++j) mask[std::size_t(j)] = false; // a half-hidden jaw
        compare_faces(*model, {"model_face_" + std::to_string(index++), targets, mask, 1280, 720});
    }
}

TEST(lm_minimiser, landmark_functors_on_fixture_faces) {
    for (const char* name : {"grace_hopper", "astronaut"}) {
        VNT_FACE_STILL_OR_SKIP(still, name);
        FRX_COMMITTED_MODEL_OR_SKIP(model);
        // Set for each still, because the projection depends on the image size and the stills may
        // differ in it.
        model->set_camera(uint32_t(still.width), uint32_t(still.height), 55.0f);
        compare_faces(*model, {name, std::vector<float>(still.landmarks.begin(), still.landmarks.end()),
                               std::vector<bool>(68, true), uint32_t(still.width), uint32_t(still.height)});
    }
}

} // namespace
