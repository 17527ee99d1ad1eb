/*
 * Steadies a set of measured points with Lucas-Kanade optical flow. The previous output in points
 * is tracked from prev to next, then mixed with the new measurement: small differences favour the
 * smooth track, large ones the measurement. Both vectors are flat x, y pairs, and points must hold
 * at least as many as measured, since it is read and then overwritten.
 */
#include "vnt/utils/internal/filters/track_points.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include <opencv2/video/tracking.hpp>

namespace vnt::lk {

namespace {

// A larger window_divisor gives a smaller search window; a larger blend_factor keeps the tracked
// position over longer distances.
struct profile {
    int window_divisor;
    float blend_factor;
    int iterations;
    double accuracy;
};

profile profile_of(track_type type) {
    switch (type) {
    case track_type::type_0:
        return {7, 0.4f, 3, 0.5};
    case track_type::type_1:
        return {3, 0.8f, 3, 0.5};
    case track_type::type_2:
        return {5, 0.8f, 3, 0.5};
    }
    // With assertions disabled, an unknown type falls back to the type_0 settings.
    assert(false && "unknown track type");
    return {7, 0.4f, 3, 0.5};
}

} // namespace

void TrackPoints(cv::Mat prev, cv::Mat next, const std::vector<float>& measured, std::vector<float>& points,
                 track_type type) {
    const profile p = profile_of(type);
    const std::size_t n = measured.size() / 2;
    // Nothing to track: an empty point set would make the extent below infinite.
    if (n == 0) return;

    std::vector<cv::Point2f> m(n), tracked_from(n);
    for (std::size_t i = 0; i < n; ++i) {
        m[i] = {measured[2 * i], measured[2 * i + 1]};
        tracked_from[i] = {points[2 * i], points[2 * i + 1]};
    }

    float min_x = std::numeric_limits<float>::infinity(), max_x = -min_x, min_y = min_x, max_y = -min_x;
    for (const auto& q : m) {
        min_x = std::min(min_x, q.x);
        max_x = std::max(max_x, q.x);
        min_y = std::min(min_y, q.y);
        max_y = std::max(max_y, q.y);
    }
    const float half = std::max(max_x - min_x, max_y - min_y) / 2.f;
    // The window scales with the points' extent but is at least 7 pixels: a 200 pixel extent gives
    // 100 / 7 = 14 for type_0.
    const int window = std::max(static_cast<int>(half / p.window_divisor), 7);
    const float sigma = static_cast<float>(double(half) * p.blend_factor);

    std::vector<cv::Point2f> tracked;
    std::vector<unsigned char> status;
    std::vector<float> error;
    // The 0 after the window size is the top pyramid level, so only the full-resolution image is
    // searched.
    cv::calcOpticalFlowPyrLK(
        prev, next, tracked_from, tracked, status, error, cv::Size(window, window), 0,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, p.iterations, p.accuracy), 0, 0.001);

    for (std::size_t i = 0; i < n; ++i) {
        // The measurement stands whenever the flow lost the point.
        cv::Point2f result = m[i];
        if (status[i]) {
            const cv::Point2f diff = tracked_from[i] - m[i];
            const float d2 = diff.x * diff.x + diff.y * diff.y;
            float blend;
            if (sigma > 0.f) {
                // With sigma 40, a 2 pixel difference gives 1 - exp(-0.1), about 0.1, so the track
                // dominates; 20 pixels give almost 1, the measurement.
                blend = 1.f - std::exp(-d2 / sigma);
                if (blend < 0.f || blend > 1.f) blend = 1.f;
            } else {
                // All measured points coincide: a point that moved takes the measurement, one that
                // did not keeps the tracked position (d2 / sigma would be 0 / 0).
                blend = d2 > 0.f ? 1.f : 0.f;
            }
            result = m[i] * blend + tracked[i] * (1.f - blend);
        }
        points[2 * i] = result.x;
        points[2 * i + 1] = result.y;
    }
}

} // namespace vnt::lk
