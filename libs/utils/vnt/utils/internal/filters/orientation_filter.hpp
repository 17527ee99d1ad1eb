#pragma once
// Smooths a stream of orientations: each step moves toward the input by spherical interpolation
// with a step that grows with the angle of the change, so that small jitter is damped and large
// turns are followed quickly.
#include <Eigen/Core>
#include <Eigen/Geometry>

namespace vnt::filters {

class orientation_filter {
public:
    // The step runs from max(center - width / 2, 0) for no change to min(center + width / 2, 1) for
    // a half turn.
    orientation_filter(float width, float center);
    virtual ~orientation_filter() = default;

    void run(const Eigen::Quaternionf& orientation);
    // One step with a rotation matrix; returns the filtered orientation as a rotation matrix.
    Eigen::Matrix3f run(const Eigen::Matrix3f& rotation);
    void reset();
    const Eigen::Quaternionf& get_orientation() const { return m_orientation; }

private:
    alignas(16) Eigen::Quaternionf m_orientation;
    float m_lower;
    float m_upper;
    float m_range;
};

} // namespace vnt::filters
