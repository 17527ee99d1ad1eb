/*
 * Keeps one quaternion as state and moves it part of the way to each input; both run overloads
 * advance that same state. It starts at identity, also after reset, so the first input is blended
 * and not adopted.
 */
#include "vnt/utils/internal/filters/orientation_filter.hpp"

#include <algorithm>
#include <cmath>

namespace vnt::filters {

orientation_filter::orientation_filter(float width, float center)
    : m_orientation(Eigen::Quaternionf::Identity()), m_lower(std::max(center - width / 2.f, 0.f)),
      m_upper(std::min(center + width / 2.f, 1.f)), m_range(m_upper - m_lower) {}

void orientation_filter::run(const Eigen::Quaternionf& orientation) {
    constexpr double pi = 3.141592653589793;
    const Eigen::Quaternionf delta = m_orientation.inverse() * orientation;
    // The vector part's norm is the sine of half the angle and w its cosine.
    const float angle = 2.f * std::atan2(delta.vec().norm(), delta.w());
    // With width 0.5 and center 0.5, a quarter turn gives 0.5 * 0.5 + 0.25 = 0.5.
    const float t = static_cast<float>(double(angle) / pi * m_range + m_lower);
    m_orientation = m_orientation.slerp(t, orientation);
}

Eigen::Matrix3f orientation_filter::run(const Eigen::Matrix3f& rotation) {
    run(Eigen::Quaternionf(rotation));
    return m_orientation.toRotationMatrix();
}

void orientation_filter::reset() { m_orientation = Eigen::Quaternionf::Identity(); }

} // namespace vnt::filters
