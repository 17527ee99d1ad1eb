#pragma once
// The geometry between the head model and a camera frame: the fixed reference box of the head, the
// pinhole camera of a frame size and field of view, its pixel projection K with the reference vector
// r, the head pose, the point and landmark bases the solver projects, the projection with an OpenGL
// depth and the camera record (model-view then projection matrix, column-major, 32 floats).
//
// Pixels have their origin at the top-left corner, y downwards. The camera looks down −z in camera
// space; the model's y points up and the face looks towards +z. Everything is single precision
// except where a function says otherwise. Pure functions of their inputs, any thread.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <vector>

#include "vnt/head_model/landmark_tables.hpp"

namespace frx {

// The shape coefficients of the head model, as an Eigen dimension.
inline constexpr int shape_components = int(shape_count);

using ShapeVector = Eigen::Matrix<float, shape_components, 1>;
using ShapeRows = Eigen::Matrix<float, Eigen::Dynamic, shape_components>;
using Matrix4 = Eigen::Matrix4f;

// The fixed axis-aligned reference box of the head (model units): the head's size in pixels depends
// only on the scale latent.
struct ReferenceBox {
    Eigen::Vector3f min, max;
};
inline const ReferenceBox reference_box{{-94.51714f, -156.94724f, -123.67375f}, {94.78775f, 125.94287f, 113.249306f}};

// e: half the box's largest side (141.44505), the product taken in double and rounded to float.
float reference_half_extent();

// The smallest field of view in degrees any camera uses: smaller ones, 0 included, are raised to it.
inline constexpr float min_field_of_view = 0.0001f;

// The per-axis affine map between two 2-D boxes.
struct BoxMap {
    Eigen::Vector2f scale, offset;

    static BoxMap between(const Eigen::Vector2f& from_min, const Eigen::Vector2f& from_max,
                          const Eigen::Vector2f& to_min, const Eigen::Vector2f& to_max);
    // This map after `first`.
    BoxMap after(const BoxMap& first) const;
};

// left, right, bottom, top, near, far.
using frustum = std::array<float, 6>;

// A head pose: unit quaternion, translation in units of e, natural logarithm of the scale.
struct Pose {
    Eigen::Quaternionf q = Eigen::Quaternionf::Identity();
    float tx = 0, ty = 0, log_scale = 0;
};

// The unit quaternion of Rz(c) · Ry(a) · Rx(b).
Eigen::Quaternionf quaternion_from_angles(float a, float b, float c);
// The pose of latents 0-5 (rx, ry, rz, tx, ty, s): R = Rz(rz) · Ry(ry) · Rx(rx), λ = ln s.
Pose pose_from_latents(const float* latents);

// The pixel projection of a camera: reference vector r = (e, e, d) with d = e / tan(fov/2), and K
// taking a camera-space point (x, y, z, 1) to (F·x − (w/2)·z, −F·y − (h/2)·z, 1, −z), F = max(w, h)
// / (2 tan(fov/2)).
struct CameraProjection {
    Eigen::Vector3f r;
    Matrix4 K;
};

CameraProjection make_camera_projection(uint32_t width, uint32_t height, float fov);

// K · M(pose), M = [R | (r.x·tx, r.y·ty, −r.z / s)] over (0, 0, 0, 1): model point to homogeneous
// pixel (h0/h3, h1/h3), h2 = 1.
Matrix4 pose_matrix(const Matrix4& K, const Eigen::Vector3f& r, const Pose& pose);

// The camera record: model-view (16 floats), then projection (16 floats), both column-major.
using CameraRecord = std::array<float, 32>;

class Camera {
public:
    Camera(uint32_t width, uint32_t height, float fov) : m_width(width), m_height(height), m_fov(fov) {}

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    float field_of_view() const { return m_fov; }

    CameraProjection projection() const { return make_camera_projection(m_width, m_height, m_fov); }
    Matrix4 pose_matrix(const Pose& pose) const;
    // Pixel x, pixel y and an OpenGL depth per point (x, y, z, w: normally w = 1); near and far
    // come from the points' own bounding box.
    std::vector<float> project_with_depth(const Pose& pose, const std::vector<Eigen::Vector4f>& points) const;
    CameraRecord matrices(const Pose& pose) const;
    frustum view_frustum(const Pose& pose) const;

private:
    uint32_t m_width, m_height;
    float m_fov;
};

// Mean coordinates X, Y, Z of N model points and their x and y shape rows BX, BY (N × 30): a point
// with coefficients c is (X_i + BX_i·c, Y_i + BY_i·c, Z_i). Shape moves points in x and y only.
struct PointBasis {
    Eigen::VectorXf X, Y, Z;
    ShapeRows BX, BY;

    int size() const { return int(X.size()); }
    // Entry a takes point b of `source` (its mean and its shape rows).
    void copy_point(const PointBasis& source, int a, int b);
    // The listed points, in list order (indices below size()).
    PointBasis subset(const std::vector<int>& indices) const;
};

// Points selected from the model's point basis, with the camera's K and r when they were selected.
// Owned by its caller; it does not follow later camera changes.
struct LandmarkBasis {
    LandmarkBasis(const Matrix4& K, const Eigen::Vector3f& r, const PointBasis& model,
                  const std::vector<int>& vertices);

    // Pixel x and y of every point (2 × N).
    Eigen::Matrix2Xf project(const Pose& pose, const ShapeVector& c) const;
    // Into `out` (resized when needed), so a caller's buffer is reused.
    void project(const Pose& pose, const ShapeVector& c, Eigen::Matrix2Xf& out) const;
    // Pixel x, pixel y and the third homogeneous coordinate (not divided; 1 for this camera) (3 × N).
    Eigen::Matrix3Xf project_with_depth(const Pose& pose, const ShapeVector& c) const;
    // Into `out` (resized when needed).
    void project_with_depth(const Pose& pose, const ShapeVector& c, Eigen::Matrix3Xf& out) const;

    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

    Matrix4 K;
    Eigen::Vector3f r;
    PointBasis points;
};

} // namespace frx
