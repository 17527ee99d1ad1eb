#pragma once
// Plane geometry of lip lines for the lips shine feature: arc-length parameters, linear
// interpolation, resampling and point-to-point alignment of point lists, mirror symmetrisation about
// the chord's perpendicular bisector, prolongation of an inner lip line towards the outer corners,
// and Hann-window smoothing. Single-precision arithmetic in a fixed order (built without fused
// multiply-add), so results repeat bit for bit.
//
// Degenerate input (coincident points, a zero-length chord, an inner line of zero width, a kernel
// longer than the list) gives an empty result, never NaN; callers treat an empty line as failure.
// Pure functions; inputs are never changed.
#include <span>
#include <vector>

#include <opencv2/core/types.hpp>

namespace vnt::features::lip_geometry {

using point_list = std::vector<cv::Point2f>;

// n floats from 0 to 1 (relative arc length at each point); empty when the total length is zero
// or not finite, or P is empty.
std::vector<float> arc_length_params(const point_list& p);

// Piecewise-linear y(q) over knots x that never decrease: for each query, the first knot x[j] >= q (j >= 1)
// gives the segment; a query past the last knot gets 0 (y[0] for the first query). An empty or
// mismatched knot list gives an empty result.
std::vector<float> interpolate(std::span<const float> q, std::span<const float> x, std::span<const float> y);

// The points of P at the given arc-length parameters.
point_list resample(const point_list& p, std::span<const float> params);

// O resampled at R's arc-length parameters: point i lies on O at R[i]'s relative arc length.
point_list align_to(const point_list& r, const point_list& o);

// Each point keeps its position along the end-to-end chord and takes the mean of its own offset
// from the chord and that of the point at the mirrored arc length.
point_list symmetrize(const point_list& p);

// Prolongs inner line I with straight runs towards corners A (left) and B (right), at the line's
// own point density; I unchanged when a corner lies inside I's x range.
point_list extend_to_corners(const point_list& inner, cv::Point2f a, cv::Point2f b);

// Centred convolution of a point list with kernel v (zero points beyond the ends); same length as a.
point_list convolve(const point_list& a, std::span<const float> v);

// Hann-window smoothing of half-width h; the first h + 1 and the last h points stay as they are.
point_list smooth(const point_list& p, int h);

} // namespace vnt::features::lip_geometry
