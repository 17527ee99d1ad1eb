#pragma once
// The lips contour fit of beauty preprocessing: moves the 20 lips landmarks (48-67) onto the lips
// that a lips mask shows. The mask, thresholded at 0.5, must give one outer contour (and optionally
// the mouth opening as its hole). The outer lip line is matched to the outer contour by comparing
// scale-free shape signatures (all pairwise distances of the 12 outer points over the distance of
// the mouth corners) over 25 starting points near the contour's start; the inner line follows by a
// least-squares linear map of the outer fit and, with an opening, snaps to it (inner points 1-3 and
// 5-7; 0 and 4 keep the mapped value).
//
// Any rejection (no or more than two contours, a match worse than 0.2, a mirroring map, coincident
// mouth corners) returns the input landmarks 48-67 unchanged: the result always holds 40 values.
// Points are integer pixels while fitting (landmarks are truncated when read). Pure functions; any
// thread.
#include <array>
#include <vector>

#include <opencv2/core.hpp>

namespace vnt::features {

// 65 distances |Pi - Pj| (i < j, pair (0, 6) left out) over |P0 - P6|; non-finite when P0 == P6.
std::array<float, 65> lips_shape_signature(const std::vector<cv::Point>& points);
// Sum of squared differences; +infinity when either signature is not finite.
float signature_distance(const std::array<float, 65>& a, const std::array<float, 65>& b);
// Points at the given ascending parameters (0..1) of normalised arc length along the polyline; a
// parameter outside every segment gives (0, 0).
std::vector<cv::Point> resample_polyline(const std::vector<cv::Point>& polyline, const std::vector<double>& params);

struct inner_lips_map {
    std::vector<cv::Point> points;
    double det = 0.0;
};
// The 2 x 2 least-squares map of the outer landmarks (moved so that their first point lies on the
// fit's) onto the fitted outer points, applied to the inner landmarks (moved alike).
inner_lips_map map_inner_lips(const std::vector<cv::Point>& outer, const std::vector<cv::Point>& fitted,
                              const std::vector<cv::Point>& inner);

// mask: float lips mask covering `rect` (image pixels); landmarks: 136 floats. Returns x, y of
// landmarks 48-67. Fewer than 136 landmark values are an engine error (std::logic_error).
std::vector<float> fit_lips_contour(const cv::Mat& mask, const std::vector<float>& landmarks, cv::Rect rect);

} // namespace vnt::features
