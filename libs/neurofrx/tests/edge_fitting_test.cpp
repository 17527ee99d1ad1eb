// The compact edge mesh and its silhouette: a small fixture mesh and our model's cheek and jaw band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "committed_model.hpp"
#include "frx.reproject/include/FRXEdgeFitting.h"

namespace {

// Four triangles over vertices 0..5; triangle 3 has corner 5, which no edge names.
//   0 — 1 — 2
//   | \ | \ |      t0 (0, 1, 3), t1 (1, 4, 3), t2 (1, 2, 4), t3 (2, 5, 4)
//   3 — 4 — 5
const std::vector<std::array<int, 3>> fixture_triangles = {{0, 1, 3}, {1, 4, 3}, {1, 2, 4}, {2, 5, 4}};

TEST(edge_fitting, compact_mesh_of_a_fixture) {
    // Edges: (1,3) between t0 and t1; (1,4) between t1 and t2; (0,1) with no faces (-1);
    // (2,4) between t2 and t3, dropped with t3.
    const std::vector<int32_t> faces = {0, 1, 1, 2, -1, -1, 2, 3};
    const std::vector<int32_t> vertices = {1, 3, 1, 4, 0, 1, 2, 4};
    const frx::EdgeTopology t(faces, vertices, fixture_triangles, 6);
    EXPECT_EQ(t.compact_vertices(), (std::vector<int>{0, 1, 2, 3, 4}));
    // t0, t1, t2 kept in positions of the compact vertex list; t3 dropped (corner 5).
    EXPECT_EQ(t.compact_faces(), (std::vector<std::array<int, 3>>{{0, 1, 3}, {1, 4, 3}, {1, 2, 4}}));
    EXPECT_EQ(t.compact_edge_faces(), (std::vector<frx::IndexPair>{{0, 1}, {1, 2}}));
    EXPECT_EQ(t.compact_edge_vertices(), (std::vector<frx::IndexPair>{{1, 3}, {1, 4}}));

    // Flat and facing the same way: no silhouette.
    Eigen::Matrix3Xf flat(3, 5);
    flat << 0, 1, 2, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1;
    EXPECT_TRUE(frx::silhouette_vertices(flat, t).empty());
    // Vertex 2 folded over onto the left: t2 turns round, so edge (1, 4) is on the silhouette.
    Eigen::Matrix3Xf folded = flat;
    folded(0, 2) = 0.5f;
    folded(1, 2) = 2.0f;
    std::vector<int> s = frx::silhouette_vertices(folded, t);
    std::sort(s.begin(), s.end());
    EXPECT_EQ(s, (std::vector<int>{1, 4}));
    // t1 seen edge-on (zero area): facing 0 against ±1 on both of its edges.
    Eigen::Matrix3Xf edge_on = flat;
    // 1, 4 and 3 on one line.
    edge_on(0, 3) = 2.0f;
    edge_on(1, 3) = 1.0f;
    edge_on(0, 1) = 1.0f;
    edge_on(1, 1) = 1.0f;
    edge_on(0, 4) = 1.5f;
    s = frx::silhouette_vertices(edge_on, t);
    std::sort(s.begin(), s.end());
    EXPECT_EQ(s, (std::vector<int>{1, 3, 4}));
}

TEST(edge_fitting, odd_lists_and_bad_indices_are_errors) {
    const std::vector<int32_t> faces = {0, 1}, vertices = {1, 3};
    EXPECT_THROW(frx::EdgeTopology({0, 1, 2}, vertices, fixture_triangles, 6), std::runtime_error);
    EXPECT_THROW(frx::EdgeTopology(faces, {1, 6}, fixture_triangles, 6), std::runtime_error);
    EXPECT_THROW(frx::EdgeTopology({0, 4}, vertices, fixture_triangles, 6), std::runtime_error);
    EXPECT_THROW(frx::EdgeTopology({-2, 0}, vertices, fixture_triangles, 6), std::runtime_error);
    EXPECT_EQ(frx::to_index_pairs({1, 2, 3}).size(), 1u);
}

TEST(edge_fitting, silhouette_of_our_model_follows_the_yaw) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(640, 480, 55);
    const auto edges = model->edges_basis();
    const auto& compact = model->edge_topology().compact_vertices();
    for (float degrees : {15.0f, -15.0f, 30.0f, -45.0f}) {
        std::vector<float> l(36, 0.0f);
        l[1] = degrees * float(std::numbers::pi) / 180;
        l[5] = 1;
        const frx::Pose pose = frx::pose_from_latents(l.data());
        const Eigen::Matrix3Xf projected = edges->project_with_depth(pose, frx::ShapeVector::Zero());
        const std::vector<int> s = frx::silhouette_vertices(projected, model->edge_topology());
        EXPECT_FALSE(s.empty()) << degrees;
        EXPECT_LT(s.size(), 300u) << degrees;
        int away = 0;
        for (int v : s) {
            // On the cheek and jaw band, below the eyes.
            const int vertex = compact[std::size_t(v)];
            const float x = model->model().mean_shape()[3 * vertex], y = model->model().mean_shape()[3 * vertex + 1];
            EXPECT_LT(y, 40.0f) << degrees << " vertex " << vertex;
            // Yaw > 0 turns the face's left (x > 0) away from the camera.
            if ((x > 0) == (degrees > 0)) ++away;
        }
        EXPECT_GT(away, int(s.size()) / 2) << degrees;
    }
}

} // namespace
