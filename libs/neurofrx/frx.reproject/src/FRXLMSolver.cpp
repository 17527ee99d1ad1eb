/*
 * Fits the latents of a face, six pose values followed by the shape components, to 68 image
 * landmarks. fit_initial_pose() finds a pose by Gauss-Newton steps with zero shape.
 * fit_iteration() refines the pose with the first 8 components, moves the contour points of the
 * working basis onto the silhouette, then refines the other 22, while fit_shape_only() holds the
 * pose. These two go through minimise(), whose functors project the basis and call
 * landmark_residuals(). Noise source, minimisers and work vectors are kept per thread.
 */
#include "frx.reproject/include/FRXLMSolver.h"

#include <Eigen/QR>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "frx.reproject/include/FRXLandmarkTables.h"
#include "frx.reproject/include/FRXLevenbergMarquardt.h"
#include "vnt/head_model/landmark_tables.hpp"
#include "vnt/utils/error.hpp"

namespace frx {

namespace {

constexpr float pose_noise = 1e-5f;
constexpr float shape_noise = 1e-4f;

// Each thread seeds its own engine from random_device, so the start points of fits vary between
// runs unless seed_fit_noise() is called on that thread.
struct NoiseSource {
    std::mt19937 engine{std::random_device{}()};
    std::normal_distribution<double> normal{0.0, 1.0};
};

NoiseSource& noise() {
    thread_local NoiseSource source;
    return source;
}

float noisy(float value, float factor) {
    return float(double(value) + noise().normal(noise().engine) * double(factor));
}

// The polylines as flat arrays for the residual's inner loop: entries [offsets[i], offsets[i + 1]).
struct FlatPolylines {
    std::vector<int> offsets, points;
};

const FlatPolylines& flat_polylines() {
    static const FlatPolylines flat = [] {
        FlatPolylines out;
        for (int i = 0; i < int(landmark_count); ++i) {
            out.offsets.push_back(int(out.points.size()));
            const auto& list = landmark_polylines.at(i);
            out.points.insert(out.points.end(), list.begin(), list.end());
        }
        // The closing offset gives the last landmark an upper bound too: lists of 2 and 3 entries
        // give offsets 0, 2, 5.
        out.offsets.push_back(int(out.points.size()));
        return out;
    }();
    return flat;
}

// Column i views entries 2i and 2i + 1 without copying, so the vector has to outlive the map.
Eigen::Map<const Eigen::Matrix2Xf> target_matrix(const std::vector<float>& landmarks) {
    VNT_CHECK(landmarks.size() == 2 * landmark_count);
    return {landmarks.data(), 2, Eigen::Index(landmark_count)};
}

ShapeVector shape_of(const std::vector<float>& latents) {
    VNT_CHECK(latents.size() == std::size_t(latent_count));
    return Eigen::Map<const ShapeVector>(latents.data() + 6);
}

float raised_fov(float fov) { return double(fov) < double(min_field_of_view) ? min_field_of_view : fov; }

// Without a masked-in member, any is false and the returned zero is no position.
Eigen::Vector2f group_mean(const std::string& name, const Eigen::Matrix2Xf& target, const std::vector<bool>& mask,
                           bool& any) {
    Eigen::Vector2f sum = Eigen::Vector2f::Zero();
    int n = 0;
    for (int i : landmark_groups.at(name))
        if (mask[std::size_t(i)]) {
            sum += target.col(i);
            ++n;
        }
    any = n > 0;
    return n > 0 ? Eigen::Vector2f(sum / float(n)) : sum;
}

} // namespace

// Log density of a normal distribution: the log norm minus half the quadratic form of d with the
// precision matrix. The sum is rounded to float after each term, so another loop order can change
// the last digits.
float shape_log_prior(const ShapeVector& c) {
    float sum = shape_prior_log_norm;
    ShapeVector d;
    for (int j = 0; j < shape_components; ++j) d[j] = c[j] - shape_prior_mean[std::size_t(j)];
    for (int j = 0; j < shape_components; ++j)
        for (int k = 0; k < shape_components; ++k)
            sum = float(double(sum) - double(d[j]) * 0.5 * double(d[k]) *
                                          double(shape_prior_precision[std::size_t(k)][std::size_t(j)]));
    return sum;
}

float shape_log_prior(const std::vector<float>& c) {
    VNT_CHECK(c.size() == std::size_t(shape_components));
    return shape_log_prior(ShapeVector(Eigen::Map<const ShapeVector>(c.data())));
}

// Writes, for each landmark, the vector from the nearest point of its target polyline to the
// projected point, so a landmark may slide along the line at no cost. Entries past
// landmark_residual_count are left alone; evaluate() fills those with the shape terms.
void landmark_residuals(const Eigen::Matrix2Xf& projected, const Eigen::Matrix2Xf& target, Eigen::VectorXf& residuals,
                        const std::vector<bool>& mask) {
    VNT_CHECK(projected.cols() == 68);
    VNT_CHECK(target.cols() == 68);
    VNT_CHECK(mask.size() == 68);
    VNT_CHECK(residuals.size() >= landmark_residual_count);
    const FlatPolylines& lines = flat_polylines();
    for (int i = 0; i < 68; ++i) {
        if (!mask[std::size_t(i)]) {
            residuals[2 * i] = 0;
            residuals[2 * i + 1] = 0;
            continue;
        }
        const Eigen::Vector2f p = projected.col(i);
        const int first = lines.offsets[std::size_t(i)], last = lines.offsets[std::size_t(i) + 1];
        // The polyline runs over the masked-in targets of its list only (the landmark's own is one).
        int previous = -1;
        Eigen::Vector2f r = Eigen::Vector2f::Zero();
        for (int k = first; k < last; ++k) {
            const int point = lines.points[std::size_t(k)];
            if (!mask[std::size_t(point)]) continue;
            if (previous < 0) {
                r = p - target.col(point);
            } else {
                const Eigen::Vector2f g0 = target.col(previous);
                const Eigen::Vector2f a = p - g0, b = Eigen::Vector2f(target.col(point)) - g0;
                // t marks the nearest point, held within the segment. For p = (4, 3), previous at
                // (0, 0) and point at (10, 0), t = 40 / 100 = 0.4 and q = (0, 3), which is shorter
                // than the earlier r = (4, 3) and replaces it.
                const float t = std::clamp(a.dot(b) / b.dot(b), 0.0f, 1.0f);
                const Eigen::Vector2f q = a - t * b;
                if (q.norm() < r.norm()) r = q;
            }
            previous = point;
        }
        residuals[2 * i] = r.x();
        residuals[2 * i + 1] = r.y();
    }
}

void LandmarkFunctor::evaluate(const Pose& pose, const ShapeVector& c, ValueType& residuals) const {
    m_basis->project(pose, c, m_projected);
    residuals.resize(residual_count);
    landmark_residuals(m_projected, *m_target, residuals, *m_mask);
    // These terms pull the shape towards zero: a component of 0.7 adds a residual of 2.5, which
    // weighs as much as a landmark coordinate that is off by 2.5.
    for (int k = 0; k < shape_components; ++k)
        residuals[landmark_residual_count + k] = float(double(c[k] * 25.0f) / 7.0);
}

// x holds the six pose values, then shape components 0 to 7; the later components in m_c keep what
// the functor was built with. The scale x[5] needs to be positive for its logarithm, which is why
// fit_iteration() replaces a non-positive one first.
int PoseShapeFunctor::operator()(const InputType& x, ValueType& residuals) const {
    for (int k = 0; k < 8; ++k) m_c[k] = x[6 + k];
    Pose pose;
    pose.q = quaternion_from_angles(x[1], x[0], x[2]);
    pose.tx = x[3];
    pose.ty = x[4];
    pose.log_scale = std::log(x[5]);
    evaluate(pose, m_c, residuals);
    return 0;
}

int ShapeTailFunctor::operator()(const InputType& x, ValueType& residuals) const {
    for (int k = 0; k < 22; ++k) m_c[8 + k] = x[k];
    evaluate(m_pose, m_c, residuals);
    return 0;
}

int ShapeFunctor::operator()(const InputType& x, ValueType& residuals) const {
    for (int k = 0; k < 30; ++k) m_c[k] = x[k];
    evaluate(m_pose, m_c, residuals);
    return 0;
}

namespace {

// One minimiser per residual function and thread, kept so that its vectors, matrices and QR keep
// their memory from fit to fit; every minimisation starts afresh from its own point and parameters.
template <typename Functor>
struct KeptMinimiser {
    explicit KeptMinimiser(const Functor& f) : diff(f), lm(diff) {}
    ForwardDifference<Functor> diff;
    LevenbergMarquardt<ForwardDifference<Functor>> lm;
};

} // namespace

// Starts from x and leaves the result in x. The kept object outlives the call, so the functor is
// assigned anew each time; the basis, target and mask it points to have to live until the call
// returns.
template <typename Functor>
MinimiserCounts minimise(const Functor& functor, Eigen::VectorXf& x, int maxfev, float ftol) {
    thread_local std::unique_ptr<KeptMinimiser<Functor>> kept;
    if (kept)
        static_cast<Functor&>(kept->diff) = functor;
    else
        kept = std::make_unique<KeptMinimiser<Functor>>(functor);
    LevenbergMarquardt<ForwardDifference<Functor>>& lm = kept->lm;
    // Set on each call, since the kept object would otherwise carry over maxfev and ftol from the
    // previous fit.
    lm.parameters.factor = 100.0f;
    lm.parameters.maxfev = maxfev;
    lm.parameters.ftol = ftol;
    lm.parameters.xtol = 10.0f;
    lm.parameters.gtol = 0.0f;
    lm.parameters.epsfcn = 1e-4f;
    lm.minimize(x);
    return {int(lm.nfev), int(lm.njev)};
}

// The template body is in this source file, so code elsewhere can link only against these
// instantiations; a further functor type used there needs its own line.
template MinimiserCounts minimise<PoseShapeFunctor>(const PoseShapeFunctor&, Eigen::VectorXf&, int, float);
template MinimiserCounts minimise<ShapeTailFunctor>(const ShapeTailFunctor&, Eigen::VectorXf&, int, float);
template MinimiserCounts minimise<ShapeFunctor>(const ShapeFunctor&, Eigen::VectorXf&, int, float);

// Derivatives of the image points by the six pose values, from formulas instead of differences. A
// point lands at f * xc / depth with depth = d0 / s - rp.z, and the columns are the quotient rule
// applied to that.
Eigen::Matrix<float, landmark_residual_count, 6> pose_jacobian(const LandmarkBasis& basis, const float* p,
                                                               const ShapeVector& c, float fov, float frame_size) {
    VNT_CHECK(basis.points.size() == 68);
    const float f = 1.0f / std::tan(raised_fov(fov) * 3.1415927f / 180.0f / 2.0f);
    const float e = reference_half_extent();
    const float d0 = e * f;
    const float s = p[5];
    const float ca = std::cos(p[0]), sa = std::sin(p[0]);
    const float cb = std::cos(p[1]), sb = std::sin(p[1]);
    const float cg = std::cos(p[2]), sg = std::sin(p[2]);
    Eigen::Matrix3f rx, ry, rz, drx, dry, drz;
    rx << 1, 0, 0, 0, ca, -sa, 0, sa, ca;
    drx << 0, 0, 0, 0, -sa, -ca, 0, ca, -sa;
    ry << cb, 0, sb, 0, 1, 0, -sb, 0, cb;
    dry << -sb, 0, cb, 0, 0, 0, -cb, 0, -sb;
    rz << cg, -sg, 0, sg, cg, 0, 0, 0, 1;
    drz << -sg, -cg, 0, cg, -sg, 0, 0, 0, 0;
    // The order of the product matters: the rotation about x acts first. Each entry of dr replaces
    // one factor by its derivative.
    const Eigen::Matrix3f r = rz * ry * rx;
    const std::array<Eigen::Matrix3f, 3> dr = {rz * ry * drx, rz * dry * rx, drz * ry * rx};

    Eigen::Matrix<float, landmark_residual_count, 6> j;
    const PointBasis& b = basis.points;
    for (int i = 0; i < 68; ++i) {
        const Eigen::Vector3f point(b.X[i] + b.BX.row(i).dot(c), b.Y[i] + b.BY.row(i).dot(c), b.Z[i]);
        const Eigen::Vector3f rp = r * point;
        const float xc = e * p[3] + rp.x(), yc = e * p[4] + rp.y();
        const float depth = d0 / s - rp.z();
        const float depth2 = depth * depth;
        for (int k = 0; k < 3; ++k) {
            const Eigen::Vector3f d = dr[std::size_t(k)] * point;
            // d(depth) = −d.z
            j(2 * i, k) = f * (d.x() * depth + xc * d.z()) / depth2;
            j(2 * i + 1, k) = f * (d.y() * depth + yc * d.z()) / depth2;
        }
        // With s = 1 and rp.z = 0 the depth is e * f, so this is 1, and a shift of 1 spans
        // frame_size pixels. At s = 2 the depth halves and the value doubles.
        j(2 * i, 3) = f * e / depth;
        j(2 * i + 1, 3) = 0;
        j(2 * i, 4) = 0;
        j(2 * i + 1, 4) = f * e / depth;
        j(2 * i, 5) = f * xc * d0 / (s * s * depth2);
        j(2 * i + 1, 5) = f * yc * d0 / (s * s * depth2);
        j.row(2 * i) *= frame_size;
        // The sign flips because image y runs opposite to the model's y.
        j.row(2 * i + 1) *= -frame_size;
    }
    return j;
}

// Steps until the mean absolute error, measured before each step, is no longer above tolerance.
// The returned scale can be zero, as with max_iterations 0, or whatever the last step left; the
// other fits replace a non-positive one by 1.
std::vector<float> fit_initial_pose(const LandmarkBasis& basis, const std::vector<float>& landmarks, float tolerance,
                                    int max_iterations, float fov, float frame_size, const std::vector<bool>& mask) {
    VNT_CHECK(mask.size() == landmark_count);
    const Eigen::Matrix2Xf target = target_matrix(landmarks);
    std::array<float, 6> p{};
    bool left_any = false, right_any = false;
    const Eigen::Vector2f m_l = group_mean("l_eye", target, mask, left_any);
    const Eigen::Vector2f m_r = group_mean("r_eye", target, mask, right_any);
    if (left_any && right_any) {
        const Eigen::Vector2f d = m_l - m_r;
        // In-plane angle from the line between the eyes: d = (1, 0) gives about 0 and d = (1, 1)
        // about -0.785. With either eye fully masked out the angle starts at 0.
        p[2] = std::atan2(d.x(), d.y()) - 1.570798f;
    }
    const ShapeVector c = ShapeVector::Zero();
    float err = tolerance * 10000.0f;
    Eigen::Matrix2Xf projected;
    Eigen::Matrix<float, landmark_residual_count, 1> q;
    for (int n = 0; n < max_iterations && tolerance < err; ++n) {
        // p starts with scale 0 and pose_jacobian() divides by the scale, so the first pass sets
        // it to 1, as does any pass after a step to zero or below.
        if (p[5] <= 0) p[5] = 1;
        const Eigen::Matrix<float, landmark_residual_count, 6> jac = pose_jacobian(basis, p.data(), c, fov, frame_size);
        const Eigen::MatrixXf pinv = Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXf>(jac).pseudoInverse();
        basis.project(pose_from_latents(p.data()), c, projected);
        double total = 0;
        for (int i = 0; i < int(landmark_count); ++i) {
            const bool in = mask[std::size_t(i)];
            // A masked-out landmark keeps its Jacobian rows but reports no error, so it resists
            // the step instead of dropping out. It also counts in the mean: with half the
            // landmarks masked and the rest off by 4, err is 2.
            q[2 * i] = in ? projected(0, i) - target(0, i) : 0.0f;
            q[2 * i + 1] = in ? projected(1, i) - target(1, i) : 0.0f;
        }
        for (int k = 0; k < landmark_residual_count; ++k) total += std::abs(q[k]);
        err = float(total / landmark_residual_count);
        const Eigen::Matrix<float, 6, 1> step = pinv * q;
        for (int k = 0; k < 6; ++k) p[std::size_t(k)] -= step[k];
    }
    std::vector<float> out(latent_count, 0.0f);
    std::copy(p.begin(), p.end(), out.begin());
    return out;
}

std::vector<float> fit_iteration(LandmarkBasis& working, const LandmarkBasis& edges, const LandmarkBasis& defaults,
                                 const EdgeTopology& topology, const std::vector<float>& landmarks,
                                 const std::vector<float>& latents, float ftol, int max_evaluations, float frame_size,
                                 const std::vector<bool>& mask) {
    std::vector<float> out;
    fit_iteration(working, edges, defaults, topology, landmarks, latents, ftol, max_evaluations, frame_size, mask, out);
    return out;
}

// Runs two minimisations with a change of the working basis in between. working keeps its moved
// contour points after the call, so the next call with it starts from them. out may be the same
// vector as latents.
void fit_iteration(LandmarkBasis& working, const LandmarkBasis& edges, const LandmarkBasis& defaults,
                   const EdgeTopology& topology, const std::vector<float>& landmarks, const std::vector<float>& latents,
                   float ftol, int max_evaluations, float frame_size, const std::vector<bool>& mask,
                   std::vector<float>& out) {
    VNT_CHECK(mask.size() == landmark_count);
    VNT_CHECK(working.points.size() == 68 && defaults.points.size() == 68);
    // The targets and the minimisers' points in per-thread memory, kept from fit to fit.
    thread_local Eigen::Matrix2Xf target;
    thread_local Eigen::VectorXf x(14), y(22);
    target = target_matrix(landmarks);
    if (&out != &latents) out = latents;
    std::vector<float>& l = out;
    ShapeVector c = shape_of(l);
    if (l[5] <= 0) l[5] = 1;
    // A shape this improbable under the prior restarts from zero, while the pose is kept.
    if (shape_log_prior(c) < -200.0f) {
        c.setZero();
        std::fill(l.begin() + 6, l.end(), 0.0f);
    }

    for (int k = 0; k < 14; ++k) x[k] = noisy(l[std::size_t(k)], k < 6 ? pose_noise : shape_noise);
    minimise(PoseShapeFunctor(working, target, mask, c), x, max_evaluations, ftol);
    for (int k = 0; k < 14; ++k) l[std::size_t(k)] = x[k];

    // The jaw contour onto the silhouette.
    c = shape_of(l);
    const Pose pose = pose_from_latents(l.data());
    thread_local Eigen::Matrix3Xf projected;
    edges.project_with_depth(pose, c, projected);
    thread_local std::vector<int> silhouette;
    silhouette_vertices(projected, topology, silhouette);
    if (!silhouette.empty()) {
        // One twentieth of the frame, scaled with the face: 512 pixels at scale 0.5 allow 12.8.
        const double limit = double(frame_size) * double(l[5]) * (1.0 / 20.0);
        for (int j : landmark_groups.at("contour")) {
            if (!mask[std::size_t(j)]) { // no target: the default vertex
                working.points.copy_point(defaults.points, j, j);
                continue;
            }
            const Eigen::Vector2f g = target.col(j);
            int best = -1;
            float best_distance = std::numeric_limits<float>::infinity();
            for (int v : silhouette) {
                const float distance = (projected.col(v).head<2>() - g).norm();
                // The comparison is strict, so the first of equal distances in silhouette order
                // wins. A NaN distance never does; if there are only such, best stays -1 and the
                // default vertex is used.
                if (distance < best_distance) {
                    best_distance = distance;
                    best = v;
                }
            }
            if (best >= 0 && double(best_distance) < limit)
                working.points.copy_point(edges.points, j, best);
            else
                working.points.copy_point(defaults.points, j, j);
        }
    }

    // Only components 8 to 29 move now, against the reassigned contour; the pose and the first
    // eight stay as the first minimisation left them.
    for (int k = 0; k < 22; ++k) y[k] = noisy(c[8 + k], shape_noise);
    minimise(ShapeTailFunctor(working, target, mask, pose, c), y, max_evaluations, ftol);
    for (int k = 0; k < 22; ++k) l[std::size_t(14 + k)] = y[k];
}

std::vector<float> fit_shape_only(const LandmarkBasis& basis, const std::vector<float>& landmarks,
                                  const std::vector<float>& latents, int max_evaluations,
                                  const std::vector<bool>& mask) {
    std::vector<float> out;
    fit_shape_only(basis, landmarks, latents, max_evaluations, mask, out);
    return out;
}

// Fits all shape components at a held pose and adds no noise to the start point. Of the six pose
// latents, only a non-positive scale is changed.
void fit_shape_only(const LandmarkBasis& basis, const std::vector<float>& landmarks, const std::vector<float>& latents,
                    int max_evaluations, const std::vector<bool>& mask, std::vector<float>& out) {
    VNT_CHECK(mask.size() == landmark_count);
    thread_local Eigen::Matrix2Xf target;
    thread_local Eigen::VectorXf z(shape_components);
    target = target_matrix(landmarks);
    if (&out != &latents) out = latents;
    std::vector<float>& l = out;
    const ShapeVector c = shape_of(l);
    if (l[5] <= 0) l[5] = 1;
    z = c;
    // The tolerance follows the size of the face: scale 0.5 gives 0.45. The scale therefore has to
    // be made positive before this line.
    const float ftol = float(0.8999999999999999 * double(l[5]));
    minimise(ShapeFunctor(basis, target, mask, pose_from_latents(l.data())), z, max_evaluations, ftol);
    for (int k = 0; k < shape_components; ++k) l[std::size_t(6 + k)] = z[k];
}

// Affects the calling thread only. A normal_distribution may hold back a second value from its
// last draw; reset() drops it, so that the same seed gives the same noise.
void seed_fit_noise(uint32_t seed) {
    noise().engine.seed(seed);
    noise().normal.reset();
}

} // namespace frx
