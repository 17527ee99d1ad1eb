#pragma once
// Places one nail mesh over one nail of the camera picture. The mesh is the built-in nail strip
// (nail_tables.hpp: half a cylinder of radius 1 along x, its arc from (y, z) = (-1, -1) over (0, 0)
// to (-1, 1)); fit_nail turns it like the nail (the rotation of get_nail_rotations), stretches it
// to the nail's proportions, scales it to the nail's size and puts the middle of its camera-facing
// part on the outline's centroid. model_matrix and projection_matrix turn a fit into the matrices
// of the textured-nails result.
//
// Points are image pixels (x right, y down). Matrices are 4 x 4 floats column by column (element
// (r, c) at 4c + r) and map row vectors: translation terms stand in the fourth row.
//
// Degenerate input (no outline points, a zero finger direction, a zero box side or projected rung)
// gives non-finite values; nothing is reported. Pure functions; any thread.
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vnt/types/full_image.hpp"
#include "vnt/types/pixel_rect.hpp"

namespace vnt::nail_pose {

using rotation = Eigen::Matrix3f;
using strip = Eigen::Matrix<float, 34, 3>;
using matrix4 = std::array<float, 16>;
using corners = std::array<Eigen::Vector2f, 4>;

struct nail_fit {
    float size = 0.f;       // image pixels per strip unit
    Eigen::Vector2f centre; // image pixels
    float stretch = 1.f;    // factor on the strip's x axis
};

// The built-in strip as a matrix (row i = vertex i).
const strip& strip_vertices();

// The box of the outline along u = (cos, sin) and across v = (-sin, cos), about the outline's mean
// c: corners c + a u + b v for (a_min, b_min), (a_min, b_max), (a_max, b_max), (a_max, b_min).
corners oriented_box(const std::vector<point2d>& outline, float cos, float sin);

// The lengths of the box's sides 0-1 and 1-2, the one more nearly parallel to d first (a tie goes
// to side 1-2).
std::pair<float, float> box_sides(const corners& box, const Eigen::Vector2f& d);

// The strip vertices (i0, i1), both of the x = +1 side, of the first and the last rung of the first
// run of triangles that face the camera (normal z <= 0); none when no triangle faces it.
std::optional<std::pair<int, int>> visible_span(const strip& rotated, const std::vector<int>& triangles);

nail_fit fit_nail(const rotation& r, const strip& vertices, const std::vector<point2d>& outline,
                  const Eigen::Vector2f& finger_direction, const std::vector<int>& triangles);

// The strip scaled (x by size x stretch, y and z by size), turned by r with its second column
// flipped, and moved to the centre in image-centred, upward coordinates.
matrix4 model_matrix(const rotation& r, const image_format& format, float size, const Eigen::Vector2f& centre,
                     float stretch);

// The orthographic projection of the image-centred space (width and height swapped for a quarter
// turn of the camera), near -2 x depth and far 2 x depth.
matrix4 projection_matrix(const image_format& format, float depth);

} // namespace vnt::nail_pose
