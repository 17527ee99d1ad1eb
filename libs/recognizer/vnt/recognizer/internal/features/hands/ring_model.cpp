/*
 * Turns hand points and a finger outline in image pixels into a ring pose in camera space, and
 * judges whether a pose is plausible. The axes and a pixel position are written to the transform
 * first; the contact points are cut from these, and their distance and midpoint then give depth
 * and final position. Each step reads what the one before left in the object, so the order is
 * fixed.
 */
#include "vnt/recognizer/internal/features/hands/ring_model.hpp"

#include <cmath>
#include <numbers>

#include <Eigen/Geometry>

namespace vnt::ring_model {

namespace {

// A zero vector comes back unchanged, which avoids NaN when two hand points coincide.
Eigen::Vector3f normalised(const Eigen::Vector3f& v) {
    const float n = v.norm();
    return n > 0.f ? Eigen::Vector3f(v / n) : v;
}

} // namespace

ring::ring() : transform(matrix4::Identity()) {
    transform(2, 0) = 1.f;
    transform(3, 2) = -100.f;
}

// Averages the lengths P0-P3 and P1-P2; update_transform later replaces this width with the
// smoothed contact distance.
void ring::update_width(const outline& p) {
    const float a = std::hypot(p[0] - p[6], p[1] - p[7]);
    const float b = std::hypot(p[2] - p[4], p[3] - p[5]);
    width = (a + b) * 0.5f;
}

void ring::update_rotation(const Eigen::Matrix3Xf& points, bool side, bool mirrored, int finger) {
    const Eigen::Vector3f c0 = points.col(0), c1 = points.col(1), c2 = points.col(2);
    // The position lies 60 % of the way from point 0 to point 1: x values 100 and 200 give 160.
    const Eigen::Vector3f position = position_factor * c1 + (1.f - position_factor) * c0;
    Eigen::Vector3f axis = c0 - c1;
    Eigen::Vector3f across = (c2 - c0) * (1.f - 2.f * float(side));
    if (finger == 0) across = -across;
    axis = normalised(axis);
    across = normalised(across);
    // `across` need not be perpendicular to the finger. The two cross products keep only its
    // perpendicular part, so right, up and axis end up orthogonal.
    Eigen::Vector3f up = across.cross(axis);
    Eigen::Vector3f right = axis.cross(up);
    if (mirrored) right = -right;
    up = normalised(up);
    right = normalised(right);
    transform.setZero();
    transform.block<1, 3>(0, 0) = right.transpose();
    transform.block<1, 3>(1, 0) = up.transpose();
    transform.block<1, 3>(2, 0) = axis.transpose();
    transform.block<1, 3>(3, 0) = position.transpose();
    transform(3, 3) = 1.f;
}

// Intersects the line through the ring's position along its right axis with both finger edges. It
// needs the position still in pixels, so it must run before update_transform. With k = 0, c = 50
// and an edge from (10, 0) to (20, 100), k1 = 10 and c1 = -100, giving the contact (15, 50).
void ring::update_contact_points(const outline& p) {
    const float tx = transform(3, 0), ty = transform(3, 1), rx = transform(0, 0), ry = transform(0, 1);
    const float k = ry / rx, c = -k * tx + ty;
    const float k1 = (p[3] - p[1]) / (p[2] - p[0]), c1 = p[1] - k1 * p[0];
    const float k2 = (p[5] - p[7]) / (p[4] - p[6]), c2 = p[7] - k2 * p[6];
    contact_a.x() = (c1 - c) / (k - k1);
    contact_a.y() = k * contact_a.x() + c;
    contact_b.x() = (c2 - c) / (k - k2);
    contact_b.y() = k * contact_b.x() + c;
}

bool ring::contacts_finite() const { return contact_a.allFinite() && contact_b.allFinite(); }

void ring::update_transform(unsigned width_px, unsigned height_px) {
    const float w = float(width_px), h = float(height_px);
    const float d = (contact_a - contact_b).norm();
    width = float(width_filter.filter(double(d), -1.0));
    const float aspect = 1.f * h / w;
    // Picks the depth at which the contact distance spans ring_size / size_margin units. For w =
    // 720 and width = 60, z is 92.2 before the division by t and about -177 after it, sign
    // included.
    float z = -ring_size / (2.f * width * size_margin) * w;
    const float t = float(std::tan(double(fov / 2.f) * std::numbers::pi / 180.0));
    z = z / t;
    const float half = t * -z, half_y = half * aspect;
    const float cx = (contact_a.x() + contact_b.x()) / 2.f, cy = (contact_a.y() + contact_b.y()) / 2.f;
    // Pixels become -1..1 with y pointing up: cx = 540 of 720 gives 0.5. Multiplying by the half
    // extents of the view at depth z gives camera units.
    const float nx = 2.f * cx / w - 1.f, ny = 1.f - 2.f * cy / h;
    // Without mirroring the three axis rows form a left-handed frame; negating their x parts makes
    // it a proper rotation.
    for (int r = 0; r < 3; ++r) transform(r, 0) *= -1.f;
    transform(3, 0) = nx * half;
    transform(3, 1) = ny * half_y;
    transform(3, 2) = z;
}

bool is_pose_unreliable(const matrix4& previous, const matrix4& next, const pixel_rect& rect, unsigned width_px,
                        unsigned height_px, int finger) {
    // Kept as the ring has always measured it: horizontal overflows over the rectangle's height and
    // vertical ones over its width, the far edges at x + height and y + width.
    const int64_t x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    const int64_t W = width_px, H = height_px;
    const float left = x <= 0 ? float(-x) / float(h) : 0.f;
    const float top = y <= 0 ? float(-y) / float(w) : 0.f;
    const float right = x + h >= W ? float(x + h - W) / float(h) : 0.f;
    const float bottom = y + w >= H ? float(y + w - H) / float(w) : 0.f;
    if (left > 0.2f || top > 0.32f || right > 0.5f || bottom > 0.3f) return true;

    const Eigen::Quaternionf q_prev(Eigen::Matrix3f(previous.block<3, 3>(0, 0)));
    const Eigen::Quaternionf q_new(Eigen::Matrix3f(next.block<3, 3>(0, 0)));
    // For rotation matrices, turn(0, 0) is the dot product of the old and new right axes, so 0.8
    // allows a turn of about 37 degrees. The absolute value also lets a reversed axis pass.
    const Eigen::Matrix3f turn = (q_new * q_prev.inverse()).toRotationMatrix();
    const float limit = finger == 2 ? 0.65f : finger == 3 ? 0.6f : 0.75f;
    return std::abs(turn(0, 0)) < 0.8f || next(2, 2) > 0.75f || next(2, 2) < -0.75f || next(0, 2) > limit ||
           next(0, 2) < -0.5f;
}

} // namespace vnt::ring_model
