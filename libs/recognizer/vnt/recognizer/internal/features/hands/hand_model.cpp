/*
 * Poses a fixed hand mesh onto 21 landmarks and reads the orientation of the five nails off the
 * posed surface. Data takes one path: the mesh is fitted to the palm, its bones are measured
 * there, their target positions are taken from the landmarks, the vertices follow the bones, and
 * each nail's axis and normal become a rotation. The constructor fixes the mesh and the palm
 * anchors; the later steps are const and hand their results on by value, so each needs the output
 * of the one before.
 */
#include "vnt/recognizer/internal/features/hands/hand_model.hpp"

#include <algorithm>
#include <cstddef>
#include <set>

#include <Eigen/Geometry>

#include "vnt/recognizer/internal/features/hands/hand_model_data.hpp"
#include "vnt/recognizer/internal/features/hands/hand_model_tables.hpp"

namespace vnt::hand_model {

namespace {

// A vector of zero length stays zero.
point normalized(const point& v) {
    const float n = v.norm();
    return n > 0.0f ? point(v / n) : v;
}

// Built so that skew(v) * w equals v.cross(w), which lets rotation_between work with matrix
// products.
Eigen::Matrix3f skew(const point& v) {
    Eigen::Matrix3f s;
    s << 0.0f, -v.z(), v.y(), v.z(), 0.0f, -v.x(), -v.y(), v.x(), 0.0f;
    return s;
}

// The group must not be empty, since the sum is divided by its size.
point group_mean(const Eigen::Matrix3Xf& vertices, const features::vertex_group& group) {
    point sum = point::Zero();
    for (const auto i : group) sum += vertices.col(i);
    return sum / static_cast<float>(group.size());
}

} // namespace

rotation rotation_between(const point& a, const point& b) {
    const point v = a.cross(b);
    const float c = a.dot(b);
    const Eigen::Matrix3f k = skew(v);
    // For a = +X and b = +Y, v is +Z and c is 0, which gives the quarter turn about Z. If either
    // vector is zero, v and c are 0 and the identity remains, so a bone without length is not
    // turned.
    return Eigen::Matrix3f::Identity() + k + k * k / (1.0f + c);
}

rotation nail_frame_rotation(const point& axis, const point& normal) {
    const point n = normal - axis.dot(normal) * axis;
    const rotation r1 = rotation_between(point::UnitY(), axis);
    const point t = r1 * point(-1.0f, 0.0f, 0.0f);
    // Both t and n are perpendicular to the axis, so this turn runs about the axis and leaves +Y
    // where r1 put it.
    const rotation r2 = rotation_between(t, normalized(n));
    return r2 * r1;
}

hand::hand(bool unmirrored)
    : vertices_(Eigen::Map<const Eigen::Matrix3Xf>(data::vertex_table.data(), 3, vertex_count)),
      triangles_(Eigen::Map<const triangle_matrix>(data::triangle_table.data(), 3, triangle_count)) {
    if (!unmirrored) {
        vertices_.row(0) *= -1.0f;
        // Negating one coordinate reverses the orientation of every triangle; turning (a, b, c)
        // into (c, b, a) keeps the cross products in get_nail_rotations on the same side of the
        // surface.
        triangles_.row(0).swap(triangles_.row(2));
    }
    const bone_set bones = bone_end_points(vertices_);
    // Bone i ends at landmark i + 1, so bones 4, 8, 12 and 16 supply the anchors for landmarks 5,
    // 9, 13 and 17.
    for (int i = 0; i < 5; ++i) palm_anchors_.col(i) = bones[static_cast<std::size_t>(4 * i)].second;
    // The anchor for landmark 0 lies on bone 0, a quarter of the way from its start to its end.
    palm_anchors_.col(0) = 0.25f * palm_anchors_.col(0) + 0.75f * bones[0].first;
}

hand::~hand() = default;

bone_set hand::bone_end_points(const Eigen::Matrix3Xf& vertices) const {
    bone_set bones;
    for (std::size_t b = 0; b < bones.size(); ++b) {
        const auto& [start, end] = features::hand_bone_vertex_groups[b];
        bones[b] = {group_mean(vertices, start), group_mean(vertices, end)};
    }
    return bones;
}

Eigen::Matrix3Xf hand::align_to_palm(const landmark_matrix& landmarks) const {
    // The estimate runs in double (Eigen's single-precision 3-vector path also trips GCC's
    // array-bounds analysis).
    Eigen::Matrix<double, 3, 5> palm;
    const int palm_landmarks[5] = {0, 5, 9, 13, 17};
    for (int i = 0; i < 5; ++i) palm.col(i) = landmarks.col(palm_landmarks[i]).cast<double>();
    const Eigen::Matrix4f t = Eigen::umeyama(palm_anchors_.cast<double>().eval(), palm, true).cast<float>();
    return (t.topLeftCorner<3, 3>() * vertices_).colwise() + t.topRightCorner<3, 1>();
}

bone_set hand::target_bones(const landmark_matrix& landmarks, const bone_set& model_bones) const {
    bone_set targets = model_bones;
    // Bone 0 keeps its model position and so is not turned. Bone 5 runs from landmark 5 to 6,
    // while bone 4 keeps its start on the aligned palm and only its end moves to landmark 5.
    for (int i = 1; i < bone_count; ++i) {
        auto& target = targets[static_cast<std::size_t>(i)];
        if (i % 4 != 0) target.first = landmarks.col(i);
        target.second = landmarks.col(i + 1);
    }
    return targets;
}

Eigen::Matrix3Xf hand::skin_to_bones(const bone_set& model_bones, const bone_set& targets,
                                     const Eigen::Matrix3Xf& aligned) const {
    std::array<rotation, bone_count> turns;
    for (std::size_t b = 0; b < turns.size(); ++b) {
        const point from = normalized(model_bones[b].second - model_bones[b].first);
        const point to = normalized(targets[b].second - targets[b].first);
        turns[b] = rotation_between(from, to);
    }
    Eigen::Matrix3Xf posed = Eigen::Matrix3Xf::Zero(3, aligned.cols());
    for (std::size_t e = 0; e < data::skinning_codes.size(); ++e) {
        // A code packs vertex and bone as vertex * 20 + bone: 47 means vertex 2, bone 7.
        const int j = data::skinning_codes[e] / bone_count;
        const auto b = static_cast<std::size_t>(data::skinning_codes[e] % bone_count);
        // The vertex turns about the bone's start and moves with it; a longer target does not
        // stretch it. Weights are summed without dividing by their total.
        posed.col(j) +=
            data::skinning_weights[e] * (turns[b] * (aligned.col(j) - model_bones[b].first) + targets[b].first);
    }
    return posed;
}

nail_rotations hand::get_nail_rotations(const landmark_matrix& landmarks, const std::array<int, 5>& tips) const {
    const Eigen::Matrix3Xf aligned = align_to_palm(landmarks);
    const bone_set model_bones = bone_end_points(aligned);
    const bone_set targets = target_bones(landmarks, model_bones);
    const Eigen::Matrix3Xf posed = skin_to_bones(model_bones, targets, aligned);
    nail_rotations result;
    for (std::size_t i = 0; i < result.size(); ++i) {
        const point h = normalized(landmarks.col(tips[i]) - landmarks.col(tips[i] - 1));
        const std::set<int>& nail = features::fingertip_vertex_sets[i];
        point m = point::Zero();
        for (Eigen::Index t = 0; t < triangles_.cols(); ++t) {
            const auto tri = triangles_.col(t);
            if (!nail.contains(tri(0)) || !nail.contains(tri(1)) || !nail.contains(tri(2))) continue;
            const point a = posed.col(tri(0));
            // Each triangle counts equally whatever its area, and one without area adds nothing.
            m += normalized((posed.col(tri(1)) - a).cross(posed.col(tri(2)) - a));
        }
        // For unit h, (h x m) x h is m without its part along h, so the normal stands square to
        // the last finger bone. The thumb keeps its mean normal as it is.
        const point n = i == 0 ? normalized(m) : normalized(h.cross(normalized(m)).cross(h));
        const auto [first, second] = nail_axis_pairs[i];
        const point axis = normalized(posed.col(second) - posed.col(first));
        result[i] = nail_frame_rotation(axis, n);
    }
    return result;
}

} // namespace vnt::hand_model
