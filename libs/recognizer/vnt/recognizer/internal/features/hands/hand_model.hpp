#pragma once
// The built-in hand: a 3-D hand mesh of 1257 vertices and 2496 triangles (a left hand of our own,
// tools/hand_model), 20 bones whose ends are means of vertex groups (hand_model_tables.hpp) and
// per-vertex skinning weights. get_nail_rotations poses the mesh onto the 21 landmarks of a hand
// skeleton and answers, per finger, the rotation of its nail: in the nail's frame +Y runs along the
// nail (from its tip-side end back to the cuticle) and -X points out of its surface.
//
// Posing: a similarity transform (Umeyama) takes the palm anchors onto landmarks 0, 5, 9, 13 and
// 17; every bone then turns onto its landmarks (the finger bones from joint to joint, the first bone
// of each finger from the posed palm to its knuckle) and every vertex follows its bones by its
// skinning weights. Nothing is kept between calls.
//
// Fingers are numbered 0 thumb, 1 index, 2 middle, 3 ring, 4 little.
//
// Degenerate landmarks (a finger's last bone of zero length, a bone turned exactly back on itself)
// give zero or non-finite entries in the affected rotations; nothing is reported.
//
// Threads: immutable after construction; get_nail_rotations may run on several threads at once.
#include <array>
#include <cstdint>
#include <utility>

#include <Eigen/Core>

namespace vnt::hand_model {

using point = Eigen::Vector3f;
using rotation = Eigen::Matrix3f;
using bone = std::pair<point, point>;
using bone_set = std::array<bone, 20>;
using landmark_matrix = Eigen::Matrix<float, 3, 21>;
using nail_rotations = std::array<rotation, 5>;
using triangle_matrix = Eigen::Matrix<uint16_t, 3, Eigen::Dynamic>;

inline constexpr int vertex_count = 1257;
inline constexpr int triangle_count = 2496;
inline constexpr int bone_count = 20;

// Per finger: two vertices of its nail (first, second) whose difference gives the nail's long axis;
// on our mesh the first lies at the nail's tip-side end, the second at its cuticle.
inline constexpr std::array<std::pair<uint16_t, uint16_t>, 5> nail_axis_pairs{{
    {142, 153},
    {103, 98},
    {762, 757},
    {940, 935},
    {1118, 1113},
}};

// The rotation that turns the unit direction a onto the unit direction b about their common normal
// (I + [v] + [v]^2 / (1 + c) with v = a x b, c = a . b); not defined for opposite directions.
rotation rotation_between(const point& a, const point& b);
// The nail frame of a unit axis and a normal: +Y turned onto the axis, then about it so that -X
// lies along the normal's part perpendicular to the axis.
rotation nail_frame_rotation(const point& axis, const point& normal);

class hand {
public:
    // unmirrored false: every vertex's x negated and every triangle's winding reversed (the other
    // hand).
    explicit hand(bool unmirrored);
    virtual ~hand();

    // landmarks: column j is landmark j of the 21-point skeleton (x, y, z in one unit); tips: the
    // landmark index of each finger's tip (4, 8, 12, 16, 20).
    nail_rotations get_nail_rotations(const landmark_matrix& landmarks, const std::array<int, 5>& tips) const;

    // The steps of get_nail_rotations.
    bone_set bone_end_points(const Eigen::Matrix3Xf& vertices) const;
    Eigen::Matrix3Xf align_to_palm(const landmark_matrix& landmarks) const;
    bone_set target_bones(const landmark_matrix& landmarks, const bone_set& model_bones) const;
    Eigen::Matrix3Xf skin_to_bones(const bone_set& model_bones, const bone_set& targets,
                                   const Eigen::Matrix3Xf& aligned) const;

    const Eigen::Matrix3Xf& vertices() const { return vertices_; }
    const triangle_matrix& triangles() const { return triangles_; }
    const Eigen::Matrix<float, 3, 5>& palm_anchors() const { return palm_anchors_; }

private:
    Eigen::Matrix3Xf vertices_;
    triangle_matrix triangles_;
    Eigen::Matrix<float, 3, 5> palm_anchors_;
};

} // namespace vnt::hand_model
