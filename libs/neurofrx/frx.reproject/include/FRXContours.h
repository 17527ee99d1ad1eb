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

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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

// ---- Contour corrections of the fitted head mesh ----
//
// Both move contours of the mesh (eyelids and brow edges; outer and inner lip lines), seen through
// the face's camera record, onto the detected landmarks, each point at its own depth, and carry the
// displacements into the surrounding vertices through rows of a blend table (vertex += Σ weight ×
// control entry over three control entries, weights as stored). The eye correction then lets rings
// of vertices round each eye follow the corrected eyelid. Vertices are (x, y, z) triples in model
// space; landmarks (x, y) pixels of a width × height frame. They change only the vertex array and
// keep no state; any thread.
//
// The short overloads run on the head model's tables. The overloads over table views serve tests with
// small tables of the same structure. Sizes are checked (an engine error): the vertex array must hold
// the tables' vertex count, the landmark arrays every point the tables name, and width and height
// must be at least 2.

// Views of the eye and brow tables. Contour order everywhere: right upper, right lower, left upper,
// left lower. The control list is: each eyelid's displacements without its last one (the corner
// its partner list starts with), then the brow edges right upper, left upper, right lower, left
// lower, then the mid-brow entry (vertical only), then zeros up to `control_count`.
struct EyeBrowTables {
    std::array<std::span<const int>, 4> lid_vertices;
    std::array<std::span<const int>, 4> lid_landmarks;  // into the face landmarks
    std::array<std::span<const int>, 4> brow_triangles; // brow point i: the vertex triple 3i .. 3i + 2
    std::array<std::span<const float>, 4> brow_weights; // with these three weights
    std::array<std::span<const int>, 4> brow_landmarks; // into the brow landmarks
    std::span<const int> control_vertices;              // the vertex of eyelid control entry i
    std::size_t control_count = 0;
    std::span<const int> blend_vertices;
    std::span<const int> blend_controls;  // three per row
    std::span<const float> blend_weights; // three per row
    // The right eye's rings; row k applies to vertex a and, mirrored (x offset negated), to the
    // vertex vertex_count − 1 − a.
    std::span<const int> ring_vertices;
    std::span<const int> ring_sources;
    std::span<const float> ring_weights;
    std::span<const std::array<float, 2>> ring_offsets;
    int vertex_count = 0;
};

// Views of the lip tables. Contour order: outer upper, outer lower, inner upper, inner lower. The
// control list is each contour's displacements without its last one, then zeros up to
// `control_count`.
struct LipTables {
    std::array<std::span<const int>, 4> contour_vertices;
    std::array<std::span<const int>, 4> contour_landmarks;
    std::span<const int> control_vertices; // the vertex of control entry i
    std::size_t control_count = 0;
    std::span<const int> blend_vertices;
    std::span<const int> blend_controls;
    std::span<const float> blend_weights;
    int vertex_count = 0;
};

// The head model's tables (3308 vertices; 199 and 144 control entries).
const EyeBrowTables& eye_brow_tables();
const LipTables& lip_tables();

// Eyelids onto landmarks 36-47, brow edges onto the 20 brow landmarks (0-9 right, 10-19 left, even
// points on the upper edge, outer end first). latents[1] (yaw) damps the far brow: × (1 − min(1,
// yaw² / 0.25)), the right brow for yaw < 0, else the left.
void fit_eye_brow_contours(std::vector<float>& vertices, const std::vector<float>& landmarks,
                           const std::vector<float>& brow_landmarks, const std::vector<float>& latents,
                           const Eigen::Matrix4f& model_view, const Eigen::Matrix4f& projection, int width, int height);
void fit_eye_brow_contours(const EyeBrowTables& tables, std::vector<float>& vertices,
                           const std::vector<float>& landmarks, const std::vector<float>& brow_landmarks,
                           const std::vector<float>& latents, const Eigen::Matrix4f& model_view,
                           const Eigen::Matrix4f& projection, int width, int height);

// Outer and inner lip lines onto landmarks 48-67.
void fit_lip_contours(const std::vector<float>& landmarks, std::vector<float>& vertices,
                      const Eigen::Matrix4f& model_view, const Eigen::Matrix4f& projection, int width, int height);
void fit_lip_contours(const LipTables& tables, const std::vector<float>& landmarks, std::vector<float>& vertices,
                      const Eigen::Matrix4f& model_view, const Eigen::Matrix4f& projection, int width, int height);

} // namespace frx
