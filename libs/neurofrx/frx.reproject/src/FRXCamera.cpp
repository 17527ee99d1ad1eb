/*
 * Turns a pose (rotation, image shift, scale) and a frame size into matrices, and pushes shaped
 * face points through them to pixels. make_camera_projection builds K and the reference distances
 * r once per camera; pose_matrix then puts the rotated model at its distance and multiplies by K,
 * and each projection divides by the fourth row. A LandmarkBasis holds its own K, r and points, so
 * its results do not follow a later camera. Camera::matrices describes the same placement as
 * separate model-view and projection matrices, with y pointing up instead of down.
 */
#include "frx.reproject/include/FRXCamera.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vnt/utils/error.hpp"

namespace frx {

namespace {

constexpr float pi_f = 3.1415927f;

// Fields of view under the minimum are raised to it, which keeps the tangent used as a divisor
// away from zero. A NaN compares false and passes through.
float raised_fov(float fov) { return double(fov) < double(min_field_of_view) ? min_field_of_view : fov; }

// Takes degrees. A field of 90 that passes the minimum gives tan(45 degrees) = 1.
float half_fov_tan(float fov) { return std::tan(raised_fov(fov) / 180.0f * pi_f * 0.5f); }

Eigen::Matrix3f rotation_of(const Pose& pose) { return pose.q.toRotationMatrix(); }

} // namespace

// Half of the longest side of the reference box; the box's centre plays no part.
float reference_half_extent() {
    const Eigen::Vector3f dims = reference_box.max - reference_box.min;
    return float(0.5 * double(dims.maxCoeff()));
}

// Works per axis: the scale is the ratio of the extents, and the offset puts from_min on to_min.
// Mapping -1..1 to 0..640 gives scale 320 and offset 0 - (-1 * 320) = 320. The source box must
// have a non-zero extent on both axes.
BoxMap BoxMap::between(const Eigen::Vector2f& from_min, const Eigen::Vector2f& from_max, const Eigen::Vector2f& to_min,
                       const Eigen::Vector2f& to_max) {
    BoxMap map;
    map.scale = (to_max - to_min).cwiseQuotient(from_max - from_min);
    map.offset = to_min - from_min.cwiseProduct(map.scale);
    return map;
}

// The result applies `first` and then this map: scale * (first.scale * x + first.offset) + offset.
// Swapping the two maps changes the offset.
BoxMap BoxMap::after(const BoxMap& first) const {
    BoxMap map;
    map.scale = scale.cwiseProduct(first.scale);
    map.offset = scale.cwiseProduct(first.offset) + offset;
    return map;
}

// Acting on a column vector, the product turns about X by b first, then about Y by a, then about Z
// by c. The arguments are therefore not in x, y, z order, and pose_from_latents passes l[1] before
// l[0].
Eigen::Quaternionf quaternion_from_angles(float a, float b, float c) {
    return Eigen::Quaternionf(Eigen::AngleAxisf(c, Eigen::Vector3f::UnitZ()) *
                              Eigen::AngleAxisf(a, Eigen::Vector3f::UnitY()) *
                              Eigen::AngleAxisf(b, Eigen::Vector3f::UnitX()));
}

Pose pose_from_latents(const float* l) {
    Pose pose;
    pose.q = quaternion_from_angles(l[1], l[0], l[2]);
    pose.tx = l[3];
    pose.ty = l[4];
    // The scale is kept as a logarithm and later recovered with exp. A zero would become minus
    // infinity and a negative value NaN, so l[5] must be positive.
    pose.log_scale = std::log(l[5]);
    return pose;
}

CameraProjection make_camera_projection(uint32_t width, uint32_t height, float fov) {
    const float e = reference_half_extent();
    const float tau = half_fov_tan(fov);
    CameraProjection out;
    // At distance e / tau, a half extent of e fills half of the larger frame side. This is the
    // distance of a face with scale 1.
    out.r = {e, e, e / tau};
    const float w = float(width), h = float(height);
    const float g = std::max(w, h);
    // Dividing both sides by the larger one keeps pixels square. For 640 x 480, q is (tau, 0.75
    // tau), so the combined scales are 320 / tau and 240 / (0.75 tau) = 320 / tau, with offsets
    // 320 and 240.
    const Eigen::Vector2f q(w / g * tau, h / g * tau);
    const BoxMap t1 = BoxMap::between(-q, q, {-1.0f, -1.0f}, {1.0f, 1.0f});
    const BoxMap t2 = BoxMap::between({-1.0f, -1.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {w, h});
    const BoxMap t = t2.after(t1);
    Matrix4 v = Matrix4::Zero();
    v(0, 0) = t.scale.x();
    v(0, 3) = t.offset.x();
    v(1, 1) = t.scale.y();
    v(1, 3) = t.offset.y();
    v(2, 2) = 1;
    v(3, 3) = 1;
    // d turns y downwards and makes the divisor -z, because the camera looks along negative z. The
    // pixel offsets in v sit in the divisor's column, so after the division they are plain shifts
    // of the image centre.
    Matrix4 d = Matrix4::Zero();
    d(0, 0) = 1;
    d(1, 1) = -1;
    d(2, 3) = 1;
    d(3, 2) = -1;
    out.K = v * d;
    return out;
}

Matrix4 pose_matrix(const Matrix4& K, const Eigen::Vector3f& r, const Pose& pose) {
    Matrix4 m = Matrix4::Identity();
    m.topLeftCorner<3, 3>() = rotation_of(pose);
    m(0, 3) = r.x() * pose.tx;
    m(1, 3) = r.y() * pose.ty;
    // Scale changes the distance, not the size of the mesh: scale 2 puts the face at half of r.z.
    // tx and ty are in units of r, not pixels.
    m(2, 3) = -r.z() / std::exp(pose.log_scale);
    return K * m;
}

Matrix4 Camera::pose_matrix(const Pose& pose) const {
    const CameraProjection p = projection();
    // The qualifier is needed, since the member of the same name hides the free function here.
    return frx::pose_matrix(p.K, p.r, pose);
}

std::vector<float> Camera::project_with_depth(const Pose& pose, const std::vector<Eigen::Vector4f>& points) const {
    Matrix4 p = pose_matrix(pose);
    Eigen::Vector3f lo = Eigen::Vector3f::Constant(std::numeric_limits<float>::max());
    Eigen::Vector3f hi = Eigen::Vector3f::Constant(std::numeric_limits<float>::lowest());
    for (const auto& point : points) {
        lo = lo.cwiseMin(point.head<3>());
        hi = hi.cwiseMax(point.head<3>());
    }
    std::vector<float> out;
    // Returns before hi - lo is formed, as without points both still hold their extreme start
    // values.
    if (points.empty()) return out;
    const float l = float(0.5 * double((hi - lo).maxCoeff()));
    const float s = std::exp(pose.log_scale);
    // The distance here comes from the half extent of the given points, not from the reference
    // box. The planes lie 1.5 half extents before and behind it.
    const float delta = l / half_fov_tan(m_fov) / s;
    const float near_plane = float(double(delta) - 1.5 * double(l));
    const float far_plane = float(double(delta) + 1.5 * double(l));
    // Just two entries of the third row are replaced. The rows for x, y and the divisor stay as
    // pose_matrix made them, so the first two outputs remain pixels.
    p(2, 2) = -(far_plane + near_plane) / (far_plane - near_plane);
    p(2, 3) = float(-2.0 * double(far_plane) * double(near_plane) / (double(far_plane) - double(near_plane)));
    out.reserve(points.size() * 3);
    for (const auto& point : points) {
        const Eigen::Vector4f h = p * point;
        out.push_back(h[0] / h[3]);
        out.push_back(h[1] / h[3]);
        out.push_back(h[2] / h[3]);
    }
    return out;
}

// The order is left, right, bottom, top, near, far. With tau 0.5 and scale 1 the distance is 2e,
// so near is 0.5e and far 3.5e. Near stays positive only while tau * s is below 2/3.
frustum Camera::view_frustum(const Pose& pose) const {
    const float e = reference_half_extent();
    const float tau = half_fov_tan(m_fov);
    const float g = float(std::max(m_width, m_height));
    const float ax = float(m_width) / g, ay = float(m_height) / g;
    const float s = std::exp(pose.log_scale);
    const float delta = e / tau / s;
    const float near_plane = float(double(delta) - 1.5 * double(e));
    const float far_plane = float(double(delta) + 1.5 * double(e));
    // This reduces to near * tau, the half size of the larger frame side on the near plane; ax and
    // ay shrink it for the shorter side.
    const float j = e * near_plane / (e / tau);
    return {-j * ax, j * ax, -j * ay, j * ay, near_plane, far_plane};
}

CameraRecord Camera::matrices(const Pose& pose) const {
    const float e = reference_half_extent();
    const float tau = half_fov_tan(m_fov);
    const float g = float(std::max(m_width, m_height));
    const Eigen::Vector2f a(float(m_width) / g, float(m_height) / g);
    const float s = std::exp(pose.log_scale);
    const float delta = e / tau / s;
    const frustum f = view_frustum(pose);
    // The planes are taken from view_frustum so that the record and the frustum agree.
    const float near_plane = f[4], far_plane = f[5];
    // Both boxes are centred on zero, so the map's offset vanishes and just its scale goes into
    // the projection.
    const BoxMap xy = BoxMap::between(-a * tau, a * tau, {-1.0f, -1.0f}, {1.0f, 1.0f});

    Matrix4 projection = Matrix4::Zero();
    projection(0, 0) = xy.scale.x();
    projection(1, 1) = xy.scale.y();
    projection(2, 2) = -(far_plane + near_plane) / (far_plane - near_plane);
    projection(2, 3) = -2.0f * far_plane * near_plane / (far_plane - near_plane);
    projection(3, 2) = -1;

    Matrix4 model_view = Matrix4::Identity();
    model_view.topLeftCorner<3, 3>() = rotation_of(pose);
    model_view(0, 3) = e * pose.tx;
    model_view(1, 3) = e * pose.ty;
    model_view(2, 3) = -delta;

    CameraRecord record{};
    // Both matrices are stored column by column, model-view in entries 0 to 15 and projection in
    // 16 to 31. The model-view translation thus lies in entries 12 to 14.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            record[4 * c + r] = model_view(r, c);
            record[16 + 4 * c + r] = projection(r, c);
        }
    return record;
}

// Overwrites point a with point b of `source`, mean position and shape rows together; copying one
// without the other would mix two vertices. Both indices are checked first.
void PointBasis::copy_point(const PointBasis& source, int a, int b) {
    VNT_CHECK(a >= 0 && a < size() && b >= 0 && b < source.size());
    X[a] = source.X[b];
    Y[a] = source.Y[b];
    Z[a] = source.Z[b];
    BX.row(a) = source.BX.row(b);
    BY.row(a) = source.BY.row(b);
}

// Output point i is point indices[i], so the caller's order is kept and an index may occur more
// than once. The values are copied, and an index out of range fails the check.
PointBasis PointBasis::subset(const std::vector<int>& indices) const {
    PointBasis out;
    const auto n = Eigen::Index(indices.size());
    out.X.resize(n);
    out.Y.resize(n);
    out.Z.resize(n);
    out.BX.resize(n, shape_components);
    out.BY.resize(n, shape_components);
    for (Eigen::Index i = 0; i < n; ++i) {
        const int v = indices[std::size_t(i)];
        VNT_CHECK(v >= 0 && v < size());
        out.X[i] = X[v];
        out.Y[i] = Y[v];
        out.Z[i] = Z[v];
        out.BX.row(i) = BX.row(v);
        out.BY.row(i) = BY.row(v);
    }
    return out;
}

LandmarkBasis::LandmarkBasis(const Matrix4& k, const Eigen::Vector3f& reference, const PointBasis& model,
                             const std::vector<int>& vertices)
    : K(k), r(reference), points(model.subset(vertices)) {}

namespace {

// The points are projected a few at a time, across the points: the shape offset of each point sums
// its 30 terms in component order and the homogeneous coordinates add their four terms in column
// order, exactly as the point-by-point row product and 4 x 4 product do, so every value is the
// same; only the work runs down contiguous columns, in registers.
template <int lanes>
using Lanes = Eigen::Array<float, lanes, 1>;

// mean_j + sum_k rows(j, k) c_k for the `lanes` points from `first`.
template <int lanes>
Lanes<lanes> shaped(const Eigen::VectorXf& mean, const ShapeRows& rows, const ShapeVector& c, Eigen::Index first) {
    using Column = Eigen::Map<const Lanes<lanes>>;
    // Relies on column-major storage: component k of the same point lies k * rows() floats further
    // on.
    const float* column = rows.data() + first;
    const Eigen::Index stride = rows.rows();
    Lanes<lanes> sum = Column(column) * c[0];
    for (Eigen::Index k = 1; k < shape_components; ++k) sum += Column(column + k * stride) * c[k];
    // The mean is added after the 30 terms. Adding it earlier would round differently and break
    // the equality with the point-by-point product.
    return Column(mean.data() + first) + sum;
}

// Row `row` of g applied to (x, y, z, 1).
template <int lanes>
Lanes<lanes> homogeneous(const Matrix4& g, int row, const Lanes<lanes>& x, const Lanes<lanes>& y,
                         const Lanes<lanes>& z) {
    return ((g(row, 0) * x + g(row, 1) * y) + g(row, 2) * z) + g(row, 3);
}

// Points [first, first + lanes) into the columns of `out`: pixel x and y, and for three rows the
// undivided third coordinate.
template <int lanes, int rows>
void project_lanes(const Matrix4& g, const PointBasis& points, const ShapeVector& c, Eigen::Index first,
                   Eigen::Matrix<float, rows, Eigen::Dynamic>& out) {
    const Lanes<lanes> x = shaped<lanes>(points.X, points.BX, c, first);
    const Lanes<lanes> y = shaped<lanes>(points.Y, points.BY, c, first);
    // Depth has no shape term: the coefficients move a point in x and y alone.
    const Lanes<lanes> z = Eigen::Map<const Lanes<lanes>>(points.Z.data() + first);
    const Lanes<lanes> w = homogeneous<lanes>(g, 3, x, y, z);
    const Lanes<lanes> px = homogeneous<lanes>(g, 0, x, y, z) / w;
    const Lanes<lanes> py = homogeneous<lanes>(g, 1, x, y, z) / w;
    for (int j = 0; j < lanes; ++j) {
        out(0, first + j) = px[j];
        out(1, first + j) = py[j];
    }
    if constexpr (rows == 3) {
        const Lanes<lanes> pz = homogeneous<lanes>(g, 2, x, y, z);
        for (int j = 0; j < lanes; ++j) out(2, first + j) = pz[j];
    }
}

// Whole blocks of eight go first, the rest one by one: 68 points make eight blocks and four single
// points. `out` must already have a column for every point, as nothing is resized here.
template <int rows>
void project_points(const Matrix4& g, const PointBasis& points, const ShapeVector& c,
                    Eigen::Matrix<float, rows, Eigen::Dynamic>& out) {
    const Eigen::Index n = points.X.size();
    Eigen::Index first = 0;
    for (; first + 8 <= n; first += 8) project_lanes<8>(g, points, c, first, out);
    for (; first < n; ++first) project_lanes<1>(g, points, c, first, out);
}

} // namespace

void LandmarkBasis::project(const Pose& pose, const ShapeVector& c, Eigen::Matrix2Xf& out) const {
    // Eigen keeps the memory when the size is unchanged, so a caller that reuses `out` avoids an
    // allocation per projection.
    out.resize(2, points.X.size());
    project_points(pose_matrix(K, r, pose), points, c, out);
}

Eigen::Matrix2Xf LandmarkBasis::project(const Pose& pose, const ShapeVector& c) const {
    Eigen::Matrix2Xf out;
    project(pose, c, out);
    return out;
}

void LandmarkBasis::project_with_depth(const Pose& pose, const ShapeVector& c, Eigen::Matrix3Xf& out) const {
    out.resize(3, points.X.size());
    project_points(pose_matrix(K, r, pose), points, c, out);
}

Eigen::Matrix3Xf LandmarkBasis::project_with_depth(const Pose& pose, const ShapeVector& c) const {
    Eigen::Matrix3Xf out;
    project_with_depth(pose, c, out);
    return out;
}

} // namespace frx
