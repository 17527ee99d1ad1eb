// The built-in hand: its tables (one surface open at the wrist, wound outwards, inside the model
// box, skinning weights per vertex), the mirrored instance, and the nail rotations on landmarks at
// the model's own joints, with one finger bent, mirrored, and scaled and turned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "vnt/recognizer/internal/features/hands/hand_model.hpp"
#include "vnt/recognizer/internal/features/hands/hand_model_data.hpp"
#include "vnt/recognizer/internal/features/hands/hand_model_tables.hpp"

namespace {

using namespace vnt::hand_model;
using vnt::features::fingertip_vertex_sets;

const std::array<int, 5> tips{4, 8, 12, 16, 20};

// Landmarks at the model's own joints: the wrist is palm anchor 0, the thumb's joints the ends of
// its bones 1 to 3 (from the start of bone 1), every other finger's the ends of its four bones.
landmark_matrix own_joints(const hand& model) {
    const bone_set bones = model.bone_end_points(model.vertices());
    landmark_matrix l;
    l.col(0) = model.palm_anchors().col(0);
    l.col(1) = bones[1].first;
    for (int b = 1; b < 20; ++b) l.col(b + 1) = bones[static_cast<std::size_t>(b)].second;
    return l;
}

float angle_between(const rotation& a, const rotation& b) {
    const float c = ((a * b.transpose()).trace() - 1.0f) / 2.0f;
    return std::acos(std::clamp(c, -1.0f, 1.0f)) * 180.0f / static_cast<float>(M_PI);
}

float largest_difference(const rotation& a, const rotation& b) { return (a - b).cwiseAbs().maxCoeff(); }

TEST(hand_model_data, one_surface_open_at_the_wrist_wound_outwards) {
    ASSERT_EQ(data::vertex_table.size(), 3u * vertex_count);
    ASSERT_EQ(data::triangle_table.size(), 3u * triangle_count);
    const hand model(true);
    const auto& v = model.vertices();
    const auto& t = model.triangles();
    EXPECT_EQ(t.maxCoeff(), 1256);
    std::set<int> used(t.data(), t.data() + t.size());
    EXPECT_EQ(used.size(), static_cast<std::size_t>(vertex_count));
    // Every directed edge once; the edges without their reverse form one loop of 16 (the wrist).
    std::map<std::pair<int, int>, int> directed;
    for (Eigen::Index k = 0; k < t.cols(); ++k)
        for (int e = 0; e < 3; ++e) {
            ++directed[{t(e, k), t((e + 1) % 3, k)}];
        }
    std::map<int, int> next;
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1) << edge.first << "-" << edge.second;
        if (!directed.contains({edge.second, edge.first})) next[edge.first] = edge.second;
    }
    ASSERT_EQ(next.size(), 16u);
    int at = next.begin()->first, steps = 0;
    do {
        at = next.at(at);
        ++steps;
    } while (at != next.begin()->first && steps < 20);
    EXPECT_EQ(steps, 16);
    // Outwards: positive volume with the wrist closed by a fan around its centre.
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    for (const auto& [a, b] : next) centre += v.col(a).cast<double>() / 16.0;
    double volume = 0.0;
    for (Eigen::Index k = 0; k < t.cols(); ++k)
        volume += v.col(t(0, k)).cast<double>().dot(v.col(t(1, k)).cast<double>().cross(v.col(t(2, k)).cast<double>()));
    for (const auto& [a, b] : next) volume += v.col(b).cast<double>().dot(v.col(a).cast<double>().cross(centre));
    EXPECT_GT(volume / 6.0, 1e-4); // a hand of some 0.17 units holds about 3e-4 cubic units
    // The model box.
    EXPECT_GE(v.row(0).minCoeff(), -0.794f);
    EXPECT_LE(v.row(0).maxCoeff(), -0.574f);
    EXPECT_GE(v.row(1).minCoeff(), -0.151f);
    EXPECT_LE(v.row(1).maxCoeff(), 0.0055f);
    EXPECT_GE(v.row(2).minCoeff(), 1.085f);
    EXPECT_LE(v.row(2).maxCoeff(), 1.278f);
}

TEST(hand_model_data, skinning_weights_per_vertex_and_bone) {
    ASSERT_EQ(data::skinning_codes.size(), data::skinning_weights.size());
    std::vector<int> entries(vertex_count, 0), per_bone(20, 0);
    std::vector<double> sums(vertex_count, 0.0);
    for (std::size_t e = 0; e < data::skinning_codes.size(); ++e) {
        if (e > 0) {
            EXPECT_LT(data::skinning_codes[e - 1], data::skinning_codes[e]) << e;
        }
        const int vertex = data::skinning_codes[e] / 20;
        ASSERT_LT(vertex, vertex_count);
        EXPECT_GT(data::skinning_weights[e], 0.0f);
        ++entries[static_cast<std::size_t>(vertex)];
        ++per_bone[data::skinning_codes[e] % 20];
        sums[static_cast<std::size_t>(vertex)] += data::skinning_weights[e];
    }
    for (int i = 0; i < vertex_count; ++i) {
        EXPECT_GE(entries[static_cast<std::size_t>(i)], 1) << i;
        EXPECT_LE(entries[static_cast<std::size_t>(i)], 6) << i;
        EXPECT_NEAR(sums[static_cast<std::size_t>(i)], 1.0, 1e-5) << i;
    }
    for (int b = 0; b < 20; ++b) EXPECT_GT(per_bone[static_cast<std::size_t>(b)], 0) << b;
}

TEST(hand_model_data, nails_lie_on_the_back_of_each_fingertip) {
    const hand model(true);
    const auto& v = model.vertices();
    const auto& t = model.triangles();
    const bone_set bones = model.bone_end_points(v);
    // The back of the hand: the palm's normal from the knuckles and the wrist, pointing the way the
    // palm triangles' winding says is out of the back (the side the nails are on).
    for (std::size_t f = 0; f < 5; ++f) {
        const auto& nail = fingertip_vertex_sets[f];
        EXPECT_TRUE(nail.contains(nail_axis_pairs[f].first) && nail.contains(nail_axis_pairs[f].second)) << f;
        int inside = 0;
        point normal = point::Zero();
        for (Eigen::Index k = 0; k < t.cols(); ++k) {
            if (!nail.contains(t(0, k)) || !nail.contains(t(1, k)) || !nail.contains(t(2, k))) continue;
            ++inside;
            normal += (v.col(t(1, k)) - v.col(t(0, k))).cross(v.col(t(2, k)) - v.col(t(0, k))).normalized();
        }
        EXPECT_GE(inside, 6) << f;
        // The nail faces away from its bone's axis and is nearly perpendicular to it.
        const auto& tip = bones[4 * f + 3];
        const point along = (tip.second - tip.first).normalized();
        point centre = point::Zero();
        for (int i : nail) centre += v.col(i) / 12.0f;
        const point out = centre - tip.first - along * along.dot(centre - tip.first);
        EXPECT_GT(normal.normalized().dot(out.normalized()), 0.8f) << f;
        // The axis pair runs along the finger, from the nail's tip-side end back to the cuticle.
        const point axis = (v.col(nail_axis_pairs[f].second) - v.col(nail_axis_pairs[f].first)).normalized();
        EXPECT_LT(axis.dot(along), -0.9f) << f;
    }
}

TEST(hand_model, mirrored_instance_negates_x_and_reverses_winding) {
    const hand plain(true), mirrored(false);
    EXPECT_TRUE(mirrored.vertices().row(0).isApprox(-plain.vertices().row(0)));
    EXPECT_EQ(mirrored.vertices().bottomRows(2), plain.vertices().bottomRows(2));
    EXPECT_EQ(mirrored.triangles().row(0), plain.triangles().row(2));
    EXPECT_EQ(mirrored.triangles().row(1), plain.triangles().row(1));
    EXPECT_EQ(mirrored.triangles().row(2), plain.triangles().row(0));
    Eigen::Matrix<float, 3, 5> expected = plain.palm_anchors();
    expected.row(0) *= -1.0f;
    EXPECT_TRUE(mirrored.palm_anchors().isApprox(expected, 1e-6f));
}

TEST(hand_model, landmarks_at_the_models_joints_give_each_nails_rest_frame) {
    const hand model(true);
    const landmark_matrix l = own_joints(model);
    const nail_rotations r = model.get_nail_rotations(l, tips);
    const auto& v = model.vertices();
    const auto& t = model.triangles();
    for (std::size_t f = 0; f < 5; ++f) {
        point m = point::Zero();
        const auto& nail = fingertip_vertex_sets[f];
        for (Eigen::Index k = 0; k < t.cols(); ++k)
            if (nail.contains(t(0, k)) && nail.contains(t(1, k)) && nail.contains(t(2, k)))
                m += (v.col(t(1, k)) - v.col(t(0, k))).cross(v.col(t(2, k)) - v.col(t(0, k))).normalized();
        point n = m.normalized();
        if (f > 0) {
            const point h = (l.col(tips[f]) - l.col(tips[f] - 1)).normalized();
            n = h.cross(n).cross(h).normalized();
        }
        const point axis = (v.col(nail_axis_pairs[f].second) - v.col(nail_axis_pairs[f].first)).normalized();
        const rotation rest = nail_frame_rotation(axis, n);
        EXPECT_LT(largest_difference(r[f], rest), 1e-4f) << f;
        // A rotation: orthonormal, +Y onto the nail axis, -X along the normal.
        EXPECT_TRUE((r[f] * r[f].transpose()).isApprox(rotation::Identity(), 1e-5f)) << f;
        EXPECT_NEAR(r[f].determinant(), 1.0f, 1e-5f) << f;
        EXPECT_TRUE((r[f] * point::UnitY()).isApprox(axis, 1e-5f)) << f;
    }
}

// Bends the landmarks beyond joint `joint` of finger `finger` by `degrees` about the finger's side
// (the rest nail frame's z).
landmark_matrix bent(const landmark_matrix& l, const nail_rotations& rest, int finger, int joint, float degrees) {
    landmark_matrix out = l;
    const Eigen::AngleAxisf turn(degrees * static_cast<float>(M_PI) / 180.0f,
                                 rest[static_cast<std::size_t>(finger)].col(2));
    for (int j = joint + 1; j <= tips[static_cast<std::size_t>(finger)]; ++j)
        out.col(j) = l.col(joint) + turn * (l.col(j) - l.col(joint));
    return out;
}

TEST(hand_model, a_finger_bent_ninety_degrees_turns_only_its_nail) {
    const hand model(true);
    const landmark_matrix l = own_joints(model);
    const nail_rotations rest = model.get_nail_rotations(l, tips);
    struct bend {
        int finger, joint;
    };
    // The last joint of every finger; the middle joint of the index and the little finger.
    for (const bend b : {bend{0, 3}, bend{1, 7}, bend{2, 11}, bend{3, 15}, bend{4, 19}, bend{1, 6}, bend{4, 18}}) {
        const nail_rotations r = model.get_nail_rotations(bent(l, rest, b.finger, b.joint, 90.0f), tips);
        for (int f = 0; f < 5; ++f) {
            const float turned = angle_between(r[static_cast<std::size_t>(f)], rest[static_cast<std::size_t>(f)]);
            if (f == b.finger) {
                EXPECT_NEAR(turned, 90.0f, 2.0f) << "finger " << b.finger << " joint " << b.joint;
            } else {
                EXPECT_LT(turned, 0.05f) << "finger " << f << " when bending " << b.finger;
            }
        }
    }
}

TEST(hand_model, mirrored_landmarks_on_the_mirrored_hand_give_mirrored_rotations) {
    const hand plain(true), mirrored(false);
    const landmark_matrix l = own_joints(plain);
    const nail_rotations rest = plain.get_nail_rotations(l, tips);
    const landmark_matrix pose = bent(l, rest, 2, 10, 40.0f);
    const nail_rotations r = plain.get_nail_rotations(pose, tips);
    const Eigen::Matrix3f m = Eigen::Vector3f(-1.0f, 1.0f, 1.0f).asDiagonal();
    // The mirrored nail frame keeps +Y on the mirrored axis and -X on the mirrored normal:
    // M R M diag(-1, 1, -1).
    const Eigen::Matrix3f d = Eigen::Vector3f(-1.0f, 1.0f, -1.0f).asDiagonal();
    const landmark_matrix mirrored_pose = m * pose;
    const nail_rotations rm = mirrored.get_nail_rotations(mirrored_pose, tips);
    for (std::size_t f = 0; f < 5; ++f) EXPECT_LT(largest_difference(rm[f], m * r[f] * m * d), 1e-4f) << f;
    EXPECT_TRUE(mirrored.get_nail_rotations(m * l, tips)[1].allFinite());
}

TEST(hand_model, scaled_and_turned_landmarks_give_the_turned_rotations) {
    const hand model(true);
    const landmark_matrix l = own_joints(model);
    const nail_rotations rest = model.get_nail_rotations(l, tips);
    const landmark_matrix pose = bent(bent(l, rest, 1, 6, 30.0f), rest, 0, 2, -20.0f);
    const nail_rotations r = model.get_nail_rotations(pose, tips);
    const Eigen::Matrix3f q =
        Eigen::AngleAxisf(2.1f, Eigen::Vector3f(1.0f, -2.0f, 0.5f).normalized()).toRotationMatrix();
    // Image pixels: some 300 times the model's unit, moved into the picture.
    const landmark_matrix image = ((400.0f * q) * pose).colwise() + Eigen::Vector3f(640.0f, 360.0f, -25.0f);
    const nail_rotations ri = model.get_nail_rotations(image, tips);
    for (std::size_t f = 0; f < 5; ++f) EXPECT_LT(largest_difference(ri[f], q * r[f]), 1e-3f) << f;
}

TEST(hand_model, steps_align_keep_palm_bones_and_point_the_nail_axis) {
    const hand model(true);
    const landmark_matrix l = own_joints(model);
    // Landmarks that are an exact similarity of the palm anchors place the stored mesh by it.
    const Eigen::Matrix3f q =
        Eigen::AngleAxisf(-0.8f, Eigen::Vector3f(0.2f, 1.0f, 0.3f).normalized()).toRotationMatrix();
    const Eigen::Vector3f shift(3.0f, -1.0f, 2.0f);
    const landmark_matrix moved = ((2.5f * q) * l).colwise() + shift;
    const Eigen::Matrix3Xf aligned = model.align_to_palm(moved);
    const Eigen::Matrix3Xf expected = ((2.5f * q) * model.vertices()).colwise() + shift;
    EXPECT_LT((aligned - expected).cwiseAbs().maxCoeff(), 1e-4f);
    // Target bones: bone 0 as posed; the first bone of each other finger keeps its posed start.
    const nail_rotations rest = model.get_nail_rotations(l, tips);
    const landmark_matrix pose = bent(l, rest, 3, 14, 50.0f);
    const Eigen::Matrix3Xf p = model.align_to_palm(pose);
    const bone_set bones = model.bone_end_points(p);
    const bone_set targets = model.target_bones(pose, bones);
    EXPECT_EQ(targets[0].first, bones[0].first);
    EXPECT_EQ(targets[0].second, bones[0].second);
    for (int b : {4, 8, 12, 16}) {
        EXPECT_EQ(targets[static_cast<std::size_t>(b)].first, bones[static_cast<std::size_t>(b)].first);
        EXPECT_EQ(targets[static_cast<std::size_t>(b)].second, pose.col(b + 1));
    }
    EXPECT_EQ(targets[5].first, pose.col(5));
    EXPECT_EQ(targets[5].second, pose.col(6));
    // Each rotation takes +Y onto the posed nail axis.
    const Eigen::Matrix3Xf posed = model.skin_to_bones(bones, targets, p);
    const nail_rotations r = model.get_nail_rotations(pose, tips);
    for (std::size_t f = 0; f < 5; ++f) {
        const point axis = (posed.col(nail_axis_pairs[f].second) - posed.col(nail_axis_pairs[f].first)).normalized();
        EXPECT_TRUE((r[f] * point::UnitY()).isApprox(axis, 1e-5f)) << f;
    }
}

TEST(hand_model, rotation_between_turns_a_onto_b) {
    const point a = point(1.0f, 2.0f, -0.5f).normalized(), b = point(-0.3f, 0.1f, 1.0f).normalized();
    const rotation r = rotation_between(a, b);
    EXPECT_TRUE((r * a).isApprox(b, 1e-6f));
    EXPECT_TRUE((r * a.cross(b)).isApprox(a.cross(b), 1e-6f)); // about their common normal
    EXPECT_TRUE(rotation_between(a, a).isApprox(rotation::Identity()));
    // The nail frame: +Y onto the axis, -X onto the normal.
    const rotation frame = nail_frame_rotation(point::UnitZ(), point(0.0f, 1.0f, 0.0f));
    EXPECT_TRUE((frame * point::UnitY()).isApprox(point::UnitZ(), 1e-6f));
    EXPECT_TRUE((frame * point(-1.0f, 0.0f, 0.0f)).isApprox(point::UnitY(), 1e-6f));
}

} // namespace
