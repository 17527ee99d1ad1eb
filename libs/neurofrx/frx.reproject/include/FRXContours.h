#pragma once
// Contour reprojection: the helpers with which the eye, brow and lip corrections move a contour of
// the fitted head mesh onto the matching contour of detected landmarks. reproject_contour projects
// the mesh contour with the face's camera, matches each projected point to the landmark polyline at
// the same normalised arc length (the polyline resampled with a Catmull-Rom spline) and turns that
// pixel back into model space at the point's own depth: one displacement per mesh point.
//
// Pixels: origin top left, y downwards. Stateless, single precision, any thread. Degenerate input
// gives finite output: a sample on a zero-length knot segment takes t = 0, a target polyline of zero
// length gives every source point its first point, and a point whose clip w is 0 does not move.
#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace frx {

using Points2 = std::vector<Eigen::Vector2f>;
using Points3 = std::vector<Eigen::Vector3f>;

// Taps: `per` indices and weights per output point.
struct Taps {
    std::vector<int32_t> indices;
    std::vector<float> weights;
};

// Point i = (a[2k], a[2k + 1]) (2-D) or (a[3k], a[3k + 1], a[3k + 2]) (3-D), k the i-th index.
Points2 gather_points_2d(const std::vector<float>& flat, const std::vector<int32_t>& indices);
Points3 gather_points_3d(const std::vector<float>& flat, const std::vector<int32_t>& indices);
// Vertex 3k + c gains component c of displacement i, k the i-th index (repeats accumulate).
// Returns the number of indices.
std::size_t scatter_add(std::vector<float>& flat, const std::vector<int32_t>& indices, const Points3& displacements);
// Output n = Σ_j point(kn + j) · weight(kn + j) for j < k, weights as given; floor(weights / k)
// outputs (an engine error when fewer points than that need).
Points2 weighted_sum_2d(const Points2& points, const std::vector<float>& weights, int k);
Points3 weighted_sum_3d(const Points3& points, const std::vector<float>& weights, int k);
// Cumulative lengths divided by the total (left as they are when the total is 0); at least one value.
std::vector<float> arc_length_params(const Points2& points);
// Catmull-Rom taps (4 per sample) of ascending knots at ascending samples; first and last samples
// take the end knots, missing neighbours are reflected about the end knot.
Taps catmull_rom_taps(const std::vector<float>& knots, const std::vector<float>& samples);
// Linear taps (2 per query).
Taps linear_taps(const std::vector<float>& knots, const std::vector<float>& queries);
// For each source point, the target polyline's point at the same normalised arc length.
Points2 match_by_arc_length(const Points2& source, const Points2& target);
// The displacement of every mesh point that brings its projection onto its matched target.
Points3 reproject_contour(int half_w, int half_h, Points3 mesh_points, const Points2& targets,
                          const Eigen::Matrix4f& mvp, const Eigen::Matrix4f& inverse);

} // namespace frx
