// The eye, brow and lip contour corrections. On small fixture tables with an identity camera, where
// every contour has two points (its ends, which the arc-length match places exactly), so that each
// control entry is a known displacement: what each step does with it. On our head model: a synthetic
// face whose lids and lips moved 2 mm.
#include <gtest/gtest.h>

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "committed_model.hpp"
#include "frx.reproject/include/FRXContours.h"
#include "vnt/head_model/eye_brow_tables.hpp"
#include "vnt/head_model/landmark_tables.hpp"
#include "vnt/head_model/lip_tables.hpp"
#include "vnt/neurofrx/face_regions.hpp"

namespace {

using Eigen::Vector2f;
using Eigen::Vector3f;

const Eigen::Matrix4f identity = Eigen::Matrix4f::Identity();

Vector3f vertex(const std::vector<float>& v, int i) { return {v[3 * i], v[3 * i + 1], v[3 * i + 2]}; }
Vector3f frx_vertex(const std::vector<float>& v, int i) { return vertex(v, i); }

// With the identity camera a model point (x, y) is the pixel ((x + 1) hw, (1 - y) hh), and a pixel
// displacement d the model displacement (d.x / hw, -d.y / hh, 0).
Vector2f identity_pixel(const Vector3f& p, int hw, int hh) { return {(p.x() + 1) * hw, (1 - p.y()) * hh}; }
Vector3f model_shift(const Vector2f& d, int hw, int hh) { return {d.x() / hw, -d.y() / hh, 0}; }

void set_point(std::vector<float>& points, int i, const Vector2f& p) {
    if (points.size() < std::size_t(2 * i + 2)) points.resize(std::size_t(2 * i + 2), 0.0f);
    points[std::size_t(2 * i)] = p.x();
    points[std::size_t(2 * i + 1)] = p.y();
}

// Mirror-symmetric: vertex count - 1 - i is vertex i with x negated.
std::vector<float> fixture_mesh(int count) {
    std::vector<float> v(std::size_t(3 * count));
    for (int i = 0; i < count / 2; ++i)
        for (int side : {i, count - 1 - i}) {
            v[std::size_t(3 * side)] = (0.9f - 0.06f * float(i)) * (side == i ? -1.0f : 1.0f);
            v[std::size_t(3 * side + 1)] = 0.5f - 0.03f * float(i % 7);
            v[std::size_t(3 * side + 2)] = 0.1f * float(i % 3);
        }
    return v;
}

// ---- Eye and brow fixture: 30 vertices, mirror 29 - v. ----
// Right lids 1 (outer corner) and 2 (inner corner), left lids their mirrors 28 and 27. Brow edges of
// two points that sit on single vertices: right upper 3, 4; right lower 5, 6; left upper 26, 25;
// left lower 24, 23. Blend rows on 7 to 11, rings on 0, 12, 13 (mirrors 29, 17, 16).
namespace eye {

constexpr int vertex_count = 30;
constexpr std::array<int, 2> r_up = {1, 2}, r_dn = {2, 1}, l_up = {28, 27}, l_dn = {27, 28};
// Landmarks: the lower lids follow other landmarks than the upper ones, so that the two
// displacements of a corner differ.
constexpr std::array<int, 2> r_up_lms = {36, 39}, r_dn_lms = {40, 41}, l_up_lms = {45, 42}, l_dn_lms = {47, 46};
constexpr std::array<int, 6> r_brow_up = {3, 3, 3, 4, 4, 4}, r_brow_dn = {5, 5, 5, 6, 6, 6};
constexpr std::array<int, 6> l_brow_up = {26, 26, 26, 25, 25, 25}, l_brow_dn = {24, 24, 24, 23, 23, 23};
constexpr std::array<float, 6> on_vertex = {1, 0, 0, 1, 0, 0};
constexpr std::array<int, 2> r_brow_up_lms = {0, 2}, r_brow_dn_lms = {1, 3}, l_brow_up_lms = {10, 12},
                             l_brow_dn_lms = {11, 13};
// Control entries: 0 right upper lid (corner 1), 1 right lower (corner 2), 2 left upper, 3 left
// lower, 4-5 right upper brow, 6-7 left upper brow, 8-9 right lower, 10-11 left lower, 12 mid-brow,
// 13-15 anchors.
constexpr std::array<int, 4> control_vertices = {1, 2, 28, 27};
constexpr int mid_brow = 12;
constexpr std::array<int, 5> blend_vertices = {7, 8, 9, 10, 11};
constexpr std::array<int, 15> blend_controls = {
    0,        0,  0,  // 7: three times entry 0
    4,        13, 14, // 8: the right upper brow's outer point
    mid_brow, 13, 14, // 9: a mid-brow row
    6,        13, 14, // 10: the left upper brow's outer point
    1,        13, 15, // 11: half of entry 1, anchors
};
constexpr std::array<float, 15> blend_weights = {1, 1, 1, 1, 0, 0, 0.4f, 0.4f, 0.6f, 1, 0, 0, 0.5f, 0.25f, 0.25f};
// A chain: 0 follows lid vertex 1, 12 follows 0, 13 follows 12.
constexpr std::array<int, 3> ring_vertices = {0, 12, 13}, ring_sources = {1, 0, 12};
constexpr std::array<float, 3> ring_weights = {1, 0.7f, 0.3f};

struct fixture {
    std::vector<float> mesh = fixture_mesh(vertex_count);
    std::array<std::array<float, 2>, 3> offsets{};
    frx::EyeBrowTables tables;

    fixture() {
        // Offsets as the mesh has them, so that a mesh on its landmarks does not move at all.
        for (std::size_t k = 0; k < 3; ++k)
            for (int c = 0; c < 2; ++c)
                offsets[k][std::size_t(c)] =
                    mesh[std::size_t(3 * ring_vertices[k] + c)] - mesh[std::size_t(3 * ring_sources[k] + c)];
        tables.lid_vertices = {r_up, r_dn, l_up, l_dn};
        tables.lid_landmarks = {r_up_lms, r_dn_lms, l_up_lms, l_dn_lms};
        tables.brow_triangles = {r_brow_up, r_brow_dn, l_brow_up, l_brow_dn};
        tables.brow_weights = {on_vertex, on_vertex, on_vertex, on_vertex};
        tables.brow_landmarks = {r_brow_up_lms, r_brow_dn_lms, l_brow_up_lms, l_brow_dn_lms};
        tables.control_vertices = control_vertices;
        tables.control_count = 16;
        tables.blend_vertices = blend_vertices;
        tables.blend_controls = blend_controls;
        tables.blend_weights = blend_weights;
        tables.ring_vertices = ring_vertices;
        tables.ring_sources = ring_sources;
        tables.ring_weights = ring_weights;
        tables.ring_offsets = offsets;
        tables.vertex_count = vertex_count;
    }
};

// Landmarks and brow landmarks at the projections of the vertices they follow, each moved by its
// pixel displacement (zero unless given).
struct targets {
    std::vector<float> landmarks = std::vector<float>(2 * 48, 0.0f), brows = std::vector<float>(2 * 20, 0.0f);

    targets(const std::vector<float>& mesh, int hw, int hh, const std::vector<std::pair<int, Vector2f>>& lid_moves,
            const std::vector<std::pair<int, Vector2f>>& brow_moves) {
        const auto place = [&](std::vector<float>& out, std::span<const int> lms, std::span<const int> vertices,
                               std::size_t step, const std::vector<std::pair<int, Vector2f>>& moves) {
            for (std::size_t i = 0; i < lms.size(); ++i) {
                Vector2f p = identity_pixel(vertex(mesh, vertices[i * step]), hw, hh);
                for (const auto& [lm, d] : moves)
                    if (lm == lms[i]) p += d;
                set_point(out, lms[i], p);
            }
        };
        place(landmarks, r_up_lms, r_up, 1, lid_moves);
        place(landmarks, r_dn_lms, r_dn, 1, lid_moves);
        place(landmarks, l_up_lms, l_up, 1, lid_moves);
        place(landmarks, l_dn_lms, l_dn, 1, lid_moves);
        place(brows, r_brow_up_lms, r_brow_up, 3, brow_moves);
        place(brows, r_brow_dn_lms, r_brow_dn, 3, brow_moves);
        place(brows, l_brow_up_lms, l_brow_up, 3, brow_moves);
        place(brows, l_brow_dn_lms, l_brow_dn, 3, brow_moves);
    }
};

std::vector<float> latents(float yaw) { return {0.0f, yaw}; }

} // namespace eye

TEST(eye_brow_fit, a_mesh_on_its_landmarks_does_not_move) {
    const eye::fixture f;
    const eye::targets t(f.mesh, 100, 50, {}, {});
    std::vector<float> v = f.mesh;
    frx::fit_eye_brow_contours(f.tables, v, t.landmarks, t.brows, eye::latents(0.2f), identity, identity, 200, 100);
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], f.mesh[i], 1e-6f) << "element " << i;
}

TEST(eye_brow_fit, each_step_moves_exactly_its_vertices) {
    const eye::fixture f;
    const int hw = 100, hh = 50;
    const Vector2f d36(4, -2), d41(-2, 6), d39(1, 1), d40(3, -1), d_brow_outer(2, 4), d_brow_inner(-6, 10);
    const eye::targets t(f.mesh, hw, hh, {{36, d36}, {41, d41}, {39, d39}, {40, d40}},
                         {{0, d_brow_outer}, {2, d_brow_inner}, {12, d_brow_inner}});
    std::vector<float> v = f.mesh;
    frx::fit_eye_brow_contours(f.tables, v, t.landmarks, t.brows, eye::latents(0.0f), identity, identity, 2 * hw,
                               2 * hh);
    const auto moved = [&](int i) -> Vector3f { return vertex(v, i) - vertex(f.mesh, i); };
    const auto shift = [&](const Vector2f& d) { return model_shift(d, hw, hh); };
    const float tol = 1e-5f;
    // Each corner takes one displacement: the mean of the lids that meet there.
    const Vector3f corner_outer = (shift(d36) + shift(d41)) * 0.5f, corner_inner = (shift(d39) + shift(d40)) * 0.5f;
    EXPECT_LT((moved(1) - corner_outer).norm(), tol) << moved(1).transpose();
    EXPECT_LT((moved(2) - corner_inner).norm(), tol) << moved(2).transpose();
    // A row naming one entry three times moves by three times that entry.
    EXPECT_LT((moved(7) - 3.0f * corner_outer).norm(), tol) << moved(7).transpose();
    // Brow points reach their vertices only through blend rows.
    EXPECT_LT((moved(8) - shift(d_brow_outer)).norm(), tol) << moved(8).transpose();
    for (int brow_vertex : {3, 4, 5, 6, 23, 24, 25, 26}) EXPECT_EQ(moved(brow_vertex), Vector3f::Zero()) << brow_vertex;
    // The mid-brow row moves in y only, by its weight times the mean of the inner upper brow ends.
    const float mid_y = (shift(d_brow_inner).y() + shift(d_brow_inner).y()) * 0.5f;
    EXPECT_EQ(moved(9).x(), 0.0f);
    EXPECT_EQ(moved(9).z(), 0.0f);
    EXPECT_NEAR(moved(9).y(), 0.4f * mid_y, tol);
    // Anchors add nothing.
    EXPECT_LT((moved(11) - 0.5f * corner_inner).norm(), tol) << moved(11).transpose();
    // The ring chain: 0 = source 1 + offset; 12 moves 0.7 of the way to the moved 0 + offset; 13 0.3
    // of the way to the moved 12 + offset; z never changes. The left eye mirrors it with x negated.
    const auto ring_expect = [&](int a, int b, float w, const std::array<float, 2>& o, float sign) {
        const Vector3f was = vertex(f.mesh, a), source = vertex(v, b);
        return Vector3f((1 - w) * was.x() + (source.x() + sign * o[0]) * w, (1 - w) * was.y() + (source.y() + o[1]) * w,
                        was.z());
    };
    for (std::size_t k = 0; k < 3; ++k) {
        const int a = eye::ring_vertices[k], b = eye::ring_sources[k];
        EXPECT_LT((vertex(v, a) - ring_expect(a, b, eye::ring_weights[k], f.offsets[k], 1)).norm(), tol) << a;
        EXPECT_LT((vertex(v, 29 - a) - ring_expect(29 - a, 29 - b, eye::ring_weights[k], f.offsets[k], -1)).norm(), tol)
            << 29 - a;
    }
    EXPECT_GT(moved(13).norm(), 0.0f); // the chain reached the last ring row
    // Nothing else moves.
    const std::set<int> listed = {0, 1, 2, 7, 8, 9, 10, 11, 12, 13, 16, 17, 27, 28, 29};
    for (int i = 0; i < eye::vertex_count; ++i)
        if (!listed.contains(i)) {
            EXPECT_EQ(moved(i), Vector3f::Zero()) << "vertex " << i;
        }
}

TEST(eye_brow_fit, yaw_damps_the_far_brow) {
    struct yaw_case {
        float yaw, right, left;
    };
    const yaw_case cases[] = {
        {0.0f, 1, 1}, {-0.3f, 0.64f, 1}, {0.3f, 1, 0.64f}, {-0.5f, 0, 1}, {0.5f, 1, 0}, {0.8f, 1, 0}, {-1.2f, 0, 1},
    };
    const eye::fixture f;
    const Vector2f d(5, -8);
    const eye::targets t(f.mesh, 100, 50, {}, {{0, d}, {10, d}});
    const Vector3f full = model_shift(d, 100, 50);
    for (const auto& c : cases) {
        std::vector<float> v = f.mesh;
        frx::fit_eye_brow_contours(f.tables, v, t.landmarks, t.brows, eye::latents(c.yaw), identity, identity, 200,
                                   100);
        EXPECT_LT((vertex(v, 8) - vertex(f.mesh, 8) - c.right * full).norm(), 1e-5f) << "yaw " << c.yaw << " right";
        EXPECT_LT((vertex(v, 10) - vertex(f.mesh, 10) - c.left * full).norm(), 1e-5f) << "yaw " << c.yaw << " left";
    }
}

TEST(eye_brow_fit, half_sizes_are_truncated) {
    // A corner whose two lids both want the pixel (150, 20) lands where the truncated half sizes put it.
    struct size_case {
        int width, height, hw, hh;
    };
    const size_case cases[] = {{200, 100, 100, 50}, {201, 101, 100, 50}, {641, 480, 320, 240}, {2, 3, 1, 1}};
    const eye::fixture f;
    for (const auto& c : cases) {
        eye::targets t(f.mesh, c.hw, c.hh, {}, {});
        set_point(t.landmarks, 36, {150, 20});
        set_point(t.landmarks, 41, {150, 20});
        std::vector<float> v = f.mesh;
        frx::fit_eye_brow_contours(f.tables, v, t.landmarks, t.brows, eye::latents(0), identity, identity, c.width,
                                   c.height);
        EXPECT_NEAR(v[3], 150.0f / float(c.hw) - 1, 1e-5f) << c.width;
        EXPECT_NEAR(v[4], 1 - 20.0f / float(c.hh), 1e-5f) << c.height;
    }
}

TEST(eye_brow_fit, input_of_the_wrong_size_is_an_error) {
    const eye::fixture f;
    const eye::targets t(f.mesh, 100, 50, {}, {});
    std::vector<float> short_mesh(f.mesh.begin(), f.mesh.end() - 3);
    const std::vector<float> few_landmarks(2 * 47), few_brows(2 * 13);
    std::vector<float> v = f.mesh;
    EXPECT_THROW(frx::fit_eye_brow_contours(f.tables, short_mesh, t.landmarks, t.brows, eye::latents(0), identity,
                                            identity, 200, 100),
                 std::logic_error);
    EXPECT_THROW(
        frx::fit_eye_brow_contours(f.tables, v, few_landmarks, t.brows, eye::latents(0), identity, identity, 200, 100),
        std::logic_error);
    EXPECT_THROW(
        frx::fit_eye_brow_contours(f.tables, v, t.landmarks, few_brows, eye::latents(0), identity, identity, 200, 100),
        std::logic_error);
    EXPECT_THROW(frx::fit_eye_brow_contours(f.tables, v, t.landmarks, t.brows, {0.0f}, identity, identity, 200, 100),
                 std::logic_error);
    EXPECT_THROW(
        frx::fit_eye_brow_contours(f.tables, v, t.landmarks, t.brows, eye::latents(0), identity, identity, 1, 100),
        std::logic_error);
    EXPECT_EQ(v, f.mesh);
}

// ---- Lip fixture: 20 vertices. Outer line upper 1 -> 2, lower 2 -> 1; inner upper 3 -> 4, lower
// 4 -> 3. Control entries 0-3 (vertices 1-4), anchors 4-7; blend rows on 5, 6, 7. ----
namespace lip {

constexpr int vertex_count = 20;
constexpr std::array<int, 2> outer_up = {1, 2}, outer_dn = {2, 1}, inner_up = {3, 4}, inner_dn = {4, 3};
constexpr std::array<int, 2> outer_up_lms = {54, 48}, outer_dn_lms = {49, 53}, inner_up_lms = {64, 60},
                             inner_dn_lms = {61, 63};
constexpr std::array<int, 4> control_vertices = {1, 2, 3, 4};
constexpr std::array<int, 3> blend_vertices = {5, 6, 7};
constexpr float t = 0.3f;
constexpr std::array<int, 9> blend_controls = {3, 3, 3, 0, 4, 5, 1, 2, 1};
constexpr std::array<float, 9> blend_weights = {1, 1, 1, 0.5f, 0.7f, 0.2f, 1 - t, t, t};

frx::LipTables tables() {
    frx::LipTables out;
    out.contour_vertices = {outer_up, outer_dn, inner_up, inner_dn};
    out.contour_landmarks = {outer_up_lms, outer_dn_lms, inner_up_lms, inner_dn_lms};
    out.control_vertices = control_vertices;
    out.control_count = 8;
    out.blend_vertices = blend_vertices;
    out.blend_controls = blend_controls;
    out.blend_weights = blend_weights;
    out.vertex_count = vertex_count;
    return out;
}

std::vector<float> landmarks(const std::vector<float>& mesh, int hw, int hh,
                             const std::vector<std::pair<int, Vector2f>>& moves) {
    std::vector<float> out(2 * 68, 0.0f);
    const std::array<std::pair<std::span<const int>, std::span<const int>>, 4> contours = {
        {{outer_up_lms, outer_up}, {outer_dn_lms, outer_dn}, {inner_up_lms, inner_up}, {inner_dn_lms, inner_dn}}};
    for (const auto& [lms, vertices] : contours)
        for (std::size_t i = 0; i < lms.size(); ++i) {
            Vector2f p = identity_pixel(vertex(mesh, vertices[i]), hw, hh);
            for (const auto& [lm, d] : moves)
                if (lm == lms[i]) p += d;
            set_point(out, lms[i], p);
        }
    return out;
}

} // namespace lip

TEST(lip_fit, a_mesh_on_its_landmarks_does_not_move) {
    const std::vector<float> mesh = fixture_mesh(lip::vertex_count);
    std::vector<float> v = mesh;
    frx::fit_lip_contours(lip::tables(), lip::landmarks(mesh, 100, 50, {}), v, identity, identity, 200, 100);
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], mesh[i], 1e-6f) << "element " << i;
}

TEST(lip_fit, corners_rows_and_untouched_vertices) {
    struct size_case {
        int width, height, hw, hh;
    };
    const size_case sizes[] = {{200, 100, 100, 50}, {1279, 719, 639, 359}};
    const Vector2f d54(3, 1), d53(-1, 5), d49(2, -4), d48(7, 7), d64(-3, 2), d63(1, -6), d61(4, 4), d60(-5, -5);
    const std::vector<float> mesh = fixture_mesh(lip::vertex_count);
    for (const auto& s : sizes) {
        const auto lms = lip::landmarks(
            mesh, s.hw, s.hh, {{54, d54}, {53, d53}, {49, d49}, {48, d48}, {64, d64}, {63, d63}, {61, d61}, {60, d60}});
        std::vector<float> v = mesh;
        frx::fit_lip_contours(lip::tables(), lms, v, identity, identity, s.width, s.height);
        const auto moved = [&](int i) -> Vector3f { return vertex(v, i) - vertex(mesh, i); };
        const auto shift = [&](const Vector2f& d) { return model_shift(d, s.hw, s.hh); };
        const float tol = 1e-5f;
        // Where an upper line starts: the mean of both lines; where it ends: the lower line's only.
        const Vector3f e0 = (shift(d54) + shift(d53)) * 0.5f, e1 = shift(d49), e2 = (shift(d64) + shift(d63)) * 0.5f,
                       e3 = shift(d61);
        EXPECT_LT((moved(1) - e0).norm(), tol) << s.width << ": " << moved(1).transpose();
        EXPECT_LT((moved(2) - e1).norm(), tol) << s.width << ": " << moved(2).transpose();
        EXPECT_LT((moved(3) - e2).norm(), tol) << s.width << ": " << moved(3).transpose();
        EXPECT_LT((moved(4) - e3).norm(), tol) << s.width << ": " << moved(4).transpose();
        EXPECT_LT((moved(5) - 3.0f * e3).norm(), tol) << "three times one entry";
        EXPECT_LT((moved(6) - 0.5f * e0).norm(), tol) << "anchors add nothing";
        EXPECT_LT((moved(7) - (e1 + lip::t * e2)).norm(), tol) << "entry a plus t times entry b";
        for (int i : {0, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19})
            EXPECT_EQ(moved(i), Vector3f::Zero()) << "vertex " << i;
    }
}

// ---- Our head model ----

struct model_face {
    static constexpr int width = 1280, height = 720;
    std::vector<float> latents = std::vector<float>(36, 0.0f);
    Eigen::Matrix4f model_view, projection, mvp;
    std::vector<float> mesh;

    explicit model_face(frx::Reproject& model) {
        model.set_camera(width, height, 55);
        latents[0] = 0.08f;  // pitch
        latents[1] = 0.15f;  // yaw
        latents[2] = -0.05f; // roll
        latents[3] = 0.05f;
        latents[5] = 0.5f;
        const frx::CameraRecord record = model.camera_matrices(latents);
        model_view = Eigen::Map<const Eigen::Matrix4f>(record.data());
        projection = Eigen::Map<const Eigen::Matrix4f>(record.data() + 16);
        mvp = projection * model_view;
        mesh = model.mesh_from_latents(latents);
    }
    Vector2f pixel(const std::vector<float>& v, int i) const {
        const Eigen::Vector4f c = mvp * Eigen::Vector4f(v[3 * i], v[3 * i + 1], v[3 * i + 2], 1);
        return {(c.x() / c.w() + 1) * float(width / 2), (1 - c.y() / c.w()) * float(height / 2)};
    }
    std::vector<float> landmarks_of(const std::vector<float>& v) const {
        std::vector<float> out(136);
        for (int i = 0; i < 68; ++i) set_point(out, i, pixel(v, frx::landmark_vertices[std::size_t(i)]));
        return out;
    }
    // Triangles of at least `min_area` square pixels whose projection turned over between two meshes.
    int flips(const frx::Reproject& model, const std::vector<float>& before, const std::vector<float>& after,
              float min_area) const {
        int count = 0;
        for (const auto& t : model.triangles()) {
            const auto area = [&](const std::vector<float>& v) {
                const Vector2f a = pixel(v, t[0]), b = pixel(v, t[1]), c = pixel(v, t[2]);
                return (b - a).x() * (c - a).y() - (b - a).y() * (c - a).x();
            };
            if (std::abs(area(before)) >= min_area && area(before) * area(after) < 0) ++count;
        }
        return count;
    }
};

TEST(contour_fits_model, moved_lids_and_lips_are_followed) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    const model_face face(*model);
    // The synthetic face: our model's blink and jaw-open components, scaled so that the middle of the
    // upper lids and of the lower lip move 2 mm.
    const auto component_move = [&](int component, int vertex) {
        std::vector<float> l = face.latents;
        l[std::size_t(6 + component)] = 1.0f;
        const std::vector<float> m = model->mesh_from_latents(l);
        return (frx_vertex(m, vertex) - frx_vertex(face.mesh, vertex)).norm();
    };
    std::vector<float> synthetic = face.latents;
    synthetic[6 + 10] = 2.0f / component_move(10, frx::r_eye_up_verts[8]);
    synthetic[6 + 2] = 2.0f / component_move(2, frx::ext_mouth_dn_verts[10]);
    const std::vector<float> moved = model->mesh_from_latents(synthetic);
    const std::vector<float> still = face.landmarks_of(face.mesh), targets = face.landmarks_of(moved);

    // The same mesh corrected onto its own landmarks: what the corrections do to our mesh at rest.
    vnt::face_data rest;
    rest.latents = face.latents;
    rest.landmarks = still;
    rest.vertices = face.mesh;
    std::copy_n(face.model_view.data(), 16, rest.camera_position.model_view_m.begin());
    std::copy_n(face.projection.data(), 16, rest.camera_position.projection_m.begin());
    vnt::face_data fd = rest;
    fd.landmarks = targets;
    vnt::features::project_face_regions(rest, face.width, face.height);
    vnt::features::project_face_regions_alt(rest, face.width, face.height);
    vnt::features::project_face_regions(fd, face.width, face.height);
    vnt::features::project_face_regions_alt(fd, face.width, face.height);

    // Lid landmark vertices land within a pixel of their targets. The lips' arc-length match places
    // their landmark vertices less exactly, as the lower lip stretches unevenly when the jaw opens
    // (seven landmarks for lines of 21 and 25 vertices): within 2.5 px, 1 px on average.
    float before = 0, lip_squares = 0;
    for (int i = 36; i < 68; ++i) {
        const Vector2f target(targets[2 * i], targets[2 * i + 1]);
        before = std::max(before, (face.pixel(face.mesh, frx::landmark_vertices[std::size_t(i)]) - target).norm());
        const float error = (face.pixel(fd.vertices, frx::landmark_vertices[std::size_t(i)]) - target).norm();
        EXPECT_LT(error, i < 48 ? 1.0f : 2.5f) << "landmark " << i;
        if (i >= 48) lip_squares += error * error;
    }
    EXPECT_LT(std::sqrt(lip_squares / 20), 1.0f);
    EXPECT_GT(before, 4.0f) << "the synthetic face moved its contours by too little to show anything";
    // The motion folds no triangle of a pixel or more, beyond what the corrections do at rest. (Our
    // mesh has slivers below a pixel in the mouth opening and round the eye rings, some of which fold
    // even at rest.)
    EXPECT_EQ(face.flips(*model, rest.vertices, fd.vertices, 1.0f), 0);
    // The face without brow landmarks kept its brows: they are the mesh's own brow edges.
    for (int i = 17; i < 27; ++i)
        EXPECT_LT((face.pixel(fd.vertices, frx::landmark_vertices[std::size_t(i)]) -
                   face.pixel(face.mesh, frx::landmark_vertices[std::size_t(i)]))
                      .norm(),
                  0.5f)
            << "brow landmark " << i;
}

TEST(contour_fits_model, only_the_tables_vertices_move) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    const model_face face(*model);
    std::vector<float> lms = face.landmarks_of(face.mesh);
    for (float& x : lms) x += 3.0f; // every target 3 px off
    std::vector<float> brows(40);
    const std::array<std::span<const int>, 4> brow_lms = {frx::r_brow_up_lms, frx::r_brow_dn_lms, frx::l_brow_up_lms,
                                                          frx::l_brow_dn_lms};
    const std::array<int, 4> brow_ends = {17, 17, 26, 26};
    for (std::size_t b = 0; b < 4; ++b)
        for (std::size_t k = 0; k < 5; ++k)
            set_point(brows, brow_lms[b][k],
                      Vector2f(lms[2 * brow_ends[b]] + 4.0f * float(k) * (b < 2 ? 1.0f : -1.0f),
                               lms[2 * brow_ends[b] + 1] + float(b % 2) * 5.0f));
    std::set<int> listed;
    for (int v : frx::eye_control_vertices) listed.insert(v);
    for (int v : frx::eye_blend_vertices) listed.insert(v);
    for (int v : frx::eye_ring_verts) listed.insert({v, 3307 - v});
    for (int v : frx::lip_control_vertices) listed.insert(v);
    for (int v : frx::lip_blend_vertices) listed.insert(v);
    std::vector<float> v = face.mesh;
    frx::fit_eye_brow_contours(v, lms, brows, face.latents, face.model_view, face.projection, face.width, face.height);
    frx::fit_lip_contours(lms, v, face.model_view, face.projection, face.width, face.height);
    int moved_listed = 0;
    for (int i = 0; i < 3308; ++i) {
        const bool moved = vertex(v, i) != vertex(face.mesh, i);
        if (!listed.contains(i)) {
            EXPECT_FALSE(moved) << "vertex " << i;
        }
        moved_listed += moved;
    }
    EXPECT_GT(moved_listed, 1500);
}

} // namespace
