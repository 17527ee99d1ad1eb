#pragma once
// Where a virtual ring sits on a finger. Per frame the ring feature calls update_width (the finger
// outline), update_rotation (three hand points: the ring lies between points 0 and 1, point 2 fixes
// the direction across the finger), update_contact_points and update_transform, then reads the pose
// with get_transform: a 4 x 4 matrix (column by column) whose rows 0 to 2 hold the ring's right, up
// and finger axes and row 3 its position in a camera space of a 55 degree horizontal view.
//
// Outline: P0..P3 as 8 floats in image pixels; P0-P1 and P3-P2 are the finger's edges, P0 across
// from P3 and P1 across from P2. Vertical or parallel edges give infinite contact points (the
// caller checks contacts_finite before update_transform).
//
// Not thread-safe; one per ring feature.
#include <array>

#include <Eigen/Core>

#include "vnt/types/pixel_rect.hpp"
#include "vnt/utils/internal/filters/one_euro.hpp"

namespace vnt::ring_model {

using matrix4 = Eigen::Matrix4f;
using outline = std::array<float, 8>;

class ring {
public:
    ring();
    virtual ~ring() = default;

    void update_width(const outline& points);
    void update_rotation(const Eigen::Matrix3Xf& points, bool side, bool mirrored, int finger);
    void update_contact_points(const outline& points);
    bool contacts_finite() const;
    void update_transform(unsigned width_px, unsigned height_px);
    matrix4 get_transform() const { return transform; }

    float side_score = 1e-7f;
    float width = 10.f;
    float ring_size = 16.9f;
    float fov = 55.f;
    float position_factor = 0.6f;
    float size_margin = 1.1f;
    matrix4 transform;
    Eigen::Vector2f contact_a = Eigen::Vector2f::Zero();
    Eigen::Vector2f contact_b = Eigen::Vector2f::Zero();
    filters::one_euro_filter<double> width_filter{1.0, 1.0, 0.1, 1.0};
};

// Whether the new pose is not to be trusted: the finger's rectangle too far outside the image, too
// large a turn from the previous pose, or the finger or the ring's right axis turned too far out
// of the picture (the limit of the right axis depends on the finger).
bool is_pose_unreliable(const matrix4& previous, const matrix4& next, const pixel_rect& finger_rect, unsigned width_px,
                        unsigned height_px, int finger);

} // namespace vnt::ring_model
