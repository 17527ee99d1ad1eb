#pragma once
// The eyelash vertices of the lashes mesh: 700 lash vertices built from the fitted face model of one
// face, in four strips of 175 along the upper and lower eyelid contours of each eye. Each vertex gets
// a root position on the face, its texture coordinate and a length vector pointing away from the eye
// centre, for the lashes material. The lash tables come with the head-model data (morph_tables.hpp).
// Pure functions; any thread.
#include <array>
#include <cstdint>
#include <span>

#include "vnt/head_model/lash_lids.hpp"

namespace vnt {
struct lash_tables;
}

namespace vnt::assets {

// One vertex of the per-frame stream (32 bytes).
struct lash_vertex {
    std::array<float, 3> position;
    std::array<float, 2> uv;
    std::array<float, 3> length_vector;
};
static_assert(sizeof(lash_vertex) == 32);

// The face vertex numbers of the four eyelid contours (16, 16, 14 and 14 points) and the highest
// face vertex the lashes read, shared with the head model.
using vnt::lash_contour_1;
using vnt::lash_contour_2;
using vnt::lash_contour_3;
using vnt::lash_contour_4;
using vnt::lash_last_face_vertex;

// Writes the strip's entries into `out` (indexed by `strip_vertices`): entry i's root p interpolates
// the contour points of pair i with weights i, and with r = p - centre, t = the pair's tangent turned
// along `direction` (not when their dot product is 0), u = r x t, v = u x t (all three normalized),
// the profile (length, curl) turned by `angle_degrees` into (a, b): position p + v S + u b, length
// vector r a. Face vertex n is floats 3n..3n+2 of `face`, which must reach the contour's vertices.
void build_lash_strip(std::span<const float> face, std::span<const uint16_t> contour,
                      std::span<const std::array<uint16_t, 2>> pairs, std::span<const std::array<float, 2>> weights,
                      const std::array<float, 3>& centre, const std::array<float, 3>& direction,
                      std::span<lash_vertex> out, std::span<const uint16_t> strip_vertices, const lash_tables& tables,
                      float angle_degrees);

// All 700 vertices: the texture coordinates, then strips 1 to 4 around the two eye centres. `face`
// must hold at least (lash_last_face_vertex + 1) x 3 floats and `out` 700 vertices.
void build_lashes_vertices(std::span<lash_vertex> out, std::span<const float> face, const lash_tables& tables);

} // namespace vnt::assets
