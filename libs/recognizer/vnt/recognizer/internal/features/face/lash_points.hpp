#pragma once
// The eyelash points of beauty preprocessing: 700 points in the head model's space, four strips of
// 175 along the upper and lower lid of each eye. Each point is a lash-template offset (the lash
// tables' length, curl and spread) in a local frame on the lid: its root interpolates two lid
// points (weights outside 0..1 reach past the lid's ends), its first axis points from the eye centre
// to the root, the others follow from the lid tangent; the template is turned by 7.5 degrees on the
// upper lids and 25 on the lower ones and its length scaled by 1.3. The lid contours and the strip
// tables are the head model's (lash_lids.hpp, morph_tables.hpp), shared with the scene's lashes.
//
// A degenerate frame (root on the eye centre, tangent along the radius) gives non-finite values for
// that point only. Pure functions; any thread.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

namespace vnt {
struct lash_tables;
}

namespace vnt::features {

// One strip: entry k writes out[indices[k]] from lid points pairs[k] weighted by weights[k].
void lash_strip(const std::vector<cv::Vec4f>& mesh, std::span<const uint16_t> lid,
                std::span<const std::array<uint16_t, 2>> pairs, std::span<const std::array<float, 2>> weights,
                const cv::Vec3f& centre, const cv::Vec3f& direction, std::vector<cv::Vec4f>& out,
                std::span<const uint16_t> indices, float scale, float angle_degrees, const lash_tables& tables);

// Resizes `out` to 700 points unless it holds them, then fills every one. `mesh` holds the head
// mesh as (x, y, z, 1) points; fewer than the lids need is an engine error (std::logic_error).
void place_lash_points(std::vector<cv::Vec4f>& out, const std::vector<cv::Vec4f>& mesh, const lash_tables& tables);

} // namespace vnt::features
