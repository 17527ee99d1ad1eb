#pragma once
// The landmark solver: fits the head model's latent vector to the 68 landmarks of a face.
//
// Latents (36 floats): rotations rx, ry, rz (radians; R = Rz(rz) · Ry(ry) · Rx(rx)), translations tx,
// ty (units of the reference half extent e), scale s > 0, then the 30 shape coefficients c0..c29.
// Targets: 136 floats x0, y0, …, x67, y67 in pixels; mask: 68 flags, true for a landmark that takes
// part. The shape is held near zero by a penalty of 25/7 per coefficient; the components our basis
// lacks (all but 2, 3, 9, 10, 11, 18) stay at zero.
//
// The Gaussian shape prior keeps fixed numbers (vnt/head_model/landmark_tables.hpp): they are not
// statistics of our basis. Its log density serves as a plausibility line (−100, frx::Reproject) and a
// reset line (a pass that starts below −200 restarts from zero shape); our fits score above −60.
//
// The full-fit passes start from the latents plus small normal noise drawn from a generator of the
// calling thread (seeded from the random device; seed_fit_noise makes a thread's fits repeatable).
// Everything else is a pure function of the arguments; the full fit changes the working basis it is
// given (the jaw-contour entries follow the silhouette).
#include <Eigen/Core>

#include <cstdint>
#include <vector>

#include "frx.reproject/include/FRXCamera.h"
#include "frx.reproject/include/FRXEdgeFitting.h"

namespace frx {

inline constexpr int latent_count = 36;
inline constexpr int landmark_residual_count = 136;
inline constexpr int residual_count = landmark_residual_count + shape_components;

// The log density of 30 shape coefficients under the prior: −19.183168 − Σ_j Σ_k ½ δ_j δ_k W_kj with
// δ = c − mean, each term in double, the sum kept in a float.
float shape_log_prior(const ShapeVector& c);
float shape_log_prior(const std::vector<float>& c);

// Residuals 0..135 of `residuals`: per landmark, the offset of its projection from the nearest point
// of its target polyline (frx::landmark_polylines); (0, 0) for a masked-out landmark. Polylines run
// over masked-in targets only, so a masked-out landmark's target value never counts.
void landmark_residuals(const Eigen::Matrix2Xf& projected, const Eigen::Matrix2Xf& target, Eigen::VectorXf& residuals,
                        const std::vector<bool>& mask);

// The residual function of the minimiser: 136 landmark residuals, then the 30 shape penalties.
struct LandmarkFunctor {
    using Scalar = float;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = Eigen::VectorXf;
    using ValueType = Eigen::VectorXf;
    using JacobianType = Eigen::MatrixXf;

    LandmarkFunctor(int inputs, const LandmarkBasis& basis, const Eigen::Matrix2Xf& target,
                    const std::vector<bool>& mask)
        : m_inputs(inputs), m_basis(&basis), m_target(&target), m_mask(&mask) {}
    LandmarkFunctor(const LandmarkFunctor&) = default;
    // Takes the other's problem and keeps its own projection scratch (and that scratch's memory).
    LandmarkFunctor& operator=(const LandmarkFunctor& other) {
        m_inputs = other.m_inputs;
        m_basis = other.m_basis;
        m_target = other.m_target;
        m_mask = other.m_mask;
        return *this;
    }

    int inputs() const { return m_inputs; }
    int values() const { return residual_count; }

protected:
    // Projects with `pose` and `c` and writes every residual.
    void evaluate(const Pose& pose, const ShapeVector& c, ValueType& residuals) const;

    int m_inputs;
    const LandmarkBasis* m_basis;
    const Eigen::Matrix2Xf* m_target;
    const std::vector<bool>* m_mask;
    mutable Eigen::Matrix2Xf m_projected;
};

// Inputs rx, ry, rz, tx, ty, s, c0..c7; c8..c29 held.
struct PoseShapeFunctor : LandmarkFunctor {
    PoseShapeFunctor(const LandmarkBasis& basis, const Eigen::Matrix2Xf& target, const std::vector<bool>& mask,
                     const ShapeVector& c)
        : LandmarkFunctor(14, basis, target, mask), m_c(c) {}
    int operator()(const InputType& x, ValueType& residuals) const;

private:
    mutable ShapeVector m_c;
};

// Inputs c8..c29; the pose and c0..c7 held.
struct ShapeTailFunctor : LandmarkFunctor {
    ShapeTailFunctor(const LandmarkBasis& basis, const Eigen::Matrix2Xf& target, const std::vector<bool>& mask,
                     const Pose& pose, const ShapeVector& c)
        : LandmarkFunctor(22, basis, target, mask), m_pose(pose), m_c(c) {}
    int operator()(const InputType& x, ValueType& residuals) const;

private:
    Pose m_pose;
    mutable ShapeVector m_c;
};

// Inputs c0..c29; the pose held.
struct ShapeFunctor : LandmarkFunctor {
    ShapeFunctor(const LandmarkBasis& basis, const Eigen::Matrix2Xf& target, const std::vector<bool>& mask,
                 const Pose& pose)
        : LandmarkFunctor(30, basis, target, mask), m_pose(pose) {}
    int operator()(const InputType& x, ValueType& residuals) const;

private:
    Pose m_pose;
    mutable ShapeVector m_c = ShapeVector::Zero(); // every call writes all 30 first
};

// Counts of one minimisation: function evaluations (the minimiser's own) and Jacobians.
struct MinimiserCounts {
    int evaluations = 0;
    int jacobians = 0;
};

// Eigen's Levenberg-Marquardt as frx::LevenbergMarquardt repeats it (bit for bit, in a workspace the
// calling thread keeps per functor kind, so a fit allocates nothing) over forward differences:
// factor 100, maxfev, ftol, xtol 10, gtol 0, epsfcn 1e-4. The difference step of input j is √ε_float · max(|x_j|, 1): a step proportional to
// |x_j| alone is lost in the float rounding of pixel coordinates for inputs near 0, which would keep
// shape coefficients that start at 0 there. `x` becomes the final point.
template <typename Functor>
MinimiserCounts minimise(const Functor& functor, Eigen::VectorXf& x, int maxfev, float ftol);

// 136 × 6 derivatives of the pixel offsets of the 68 landmarks (rows 2i, 2i + 1) by rx, ry, rz, tx,
// ty, s, scaled by frame_size (x rows) and −frame_size (y rows).
Eigen::Matrix<float, landmark_residual_count, 6> pose_jacobian(const LandmarkBasis& basis, const float* pose6,
                                                               const ShapeVector& c, float fov, float frame_size);

// The pose alone by Gauss-Newton from a roll estimated from the eyes; shape zero. `frame_size` is the
// larger side of the frame. The eye means take only masked-in landmarks (no roll when an eye has none).
std::vector<float> fit_initial_pose(const LandmarkBasis& basis, const std::vector<float>& landmarks, float tolerance,
                                    int max_iterations, float fov, float frame_size, const std::vector<bool>& mask);

// One pass of the full fit from `latents`: pose and c0..c7, the jaw contour onto the silhouette of
// the edge mesh (masked-out contour landmarks keep their default vertices), then c8..c29.
std::vector<float> fit_iteration(LandmarkBasis& working, const LandmarkBasis& edges, const LandmarkBasis& defaults,
                                 const EdgeTopology& topology, const std::vector<float>& landmarks,
                                 const std::vector<float>& latents, float ftol, int max_evaluations, float frame_size,
                                 const std::vector<bool>& mask);
// The same into `out` (its memory kept), which may be `latents` itself.
void fit_iteration(LandmarkBasis& working, const LandmarkBasis& edges, const LandmarkBasis& defaults,
                   const EdgeTopology& topology, const std::vector<float>& landmarks, const std::vector<float>& latents,
                   float ftol, int max_evaluations, float frame_size, const std::vector<bool>& mask,
                   std::vector<float>& out);

// The 30 shape coefficients with the pose of `latents` held (ftol 0.9 × s).
std::vector<float> fit_shape_only(const LandmarkBasis& basis, const std::vector<float>& landmarks,
                                  const std::vector<float>& latents, int max_evaluations,
                                  const std::vector<bool>& mask);
// The same into `out` (its memory kept), which may be `latents` itself.
void fit_shape_only(const LandmarkBasis& basis, const std::vector<float>& landmarks, const std::vector<float>& latents,
                    int max_evaluations, const std::vector<bool>& mask, std::vector<float>& out);

// Seeds the calling thread's start-noise generator (tests: repeatable fits).
void seed_fit_noise(uint32_t seed);

} // namespace frx
