#pragma once
// Stabilises 2-D points between two frames: Lucas-Kanade tracking blended with fresh measurements,
// weighted by how far each point moved.
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vnt::lk {

// Tracking profiles: each selects a window divisor and a blend factor.
enum class track_type : int { type_0 = 0, type_1 = 1, type_2 = 2 };

// `points` holds positions in `prev` and, on return, the stabilised positions in `next`;
// `measured` holds the same points as measured for `next`. Both are x, y pairs of the same length.
void TrackPoints(cv::Mat prev, cv::Mat next, const std::vector<float>& measured, std::vector<float>& points,
                 track_type type);

} // namespace vnt::lk
