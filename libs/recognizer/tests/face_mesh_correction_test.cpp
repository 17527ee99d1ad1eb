// The face mesh correction on our head model: raised brows come down to the reference face's, the
// jaw widens, the tracked pose stays, and the model's camera and the face's other fields are as
// they were.
#include <gtest/gtest.h>

#include <Eigen/Core>

#include <optional>
#include <tuple>
#include <memory>
#include <optional>
#include <vector>

#include "frx.reproject/include/load_head_model.hpp"
#include "vnt/head_model/beauty_tables.hpp"
#include "vnt/head_model/eye_brow_tables.hpp"
#include "vnt/head_model/landmark_tables.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/recognizer/internal/algorithms/face/face_mesh_correction.hpp"
#include "vnt/recognizer/testing/scripted_face_pipeline.hpp"
#include "vnt/types/face_data.hpp"

namespace {

std::unique_ptr<frx::Reproject> committed_model() {
    const auto folder = vnt::test::engine_head_resources();
    if (!folder) return nullptr;
    vnt::test::resources_over resources(*folder);
    return std::make_unique<frx::Reproject>(vnt::features::load_head_model("MoMoFRX"));
}

constexpr int width = 1280, height = 720;
constexpr int brow_raise = 6 + 11, face_width = 6 + 9;

// A tracked face of the given brow raise: its mesh, camera record, landmarks and brow landmarks as
// the tracker leaves them (at 55 degrees).
vnt::face_data tracked_face(frx::Reproject& model, float brows) {
    model.set_camera(width, height, 55);
    std::vector<float> latents(36, 0.0f);
    latents[0] = 0.1f;
    latents[1] = 0.2f;
    latents[2] = -0.05f;
    latents[3] = 0.05f;
    latents[5] = 0.5f;
    latents[brow_raise] = brows;
    vnt::face_data face = vnt::test::fitted_face(model, std::move(latents));
    const frx::CameraRecord record = model.camera_matrices(face.latents);
    // Brow landmarks as a detector would find them on this face: five points along each edge of the
    // mesh's brows.
    const Eigen::Matrix4f mvp =
        Eigen::Map<const Eigen::Matrix4f>(record.data() + 16) * Eigen::Map<const Eigen::Matrix4f>(record.data());
    const std::array<const std::array<int, 33>*, 4> edges = {&frx::r_brow_up_tris, &frx::r_brow_dn_tris,
                                                             &frx::l_brow_up_tris, &frx::l_brow_dn_tris};
    const std::array<int, 4> first_landmark = {0, 1, 10, 11};
    face.brows_lms.assign(40, 0.0f);
    for (std::size_t b = 0; b < 4; ++b)
        for (int k = 0; k < 5; ++k) {
            const std::size_t i = std::size_t(std::array<int, 5>{0, 3, 5, 7, 10}[std::size_t(k)]);
            const auto& weights = b % 2 ? frx::brow_dn_weights : frx::brow_up_weights;
            Eigen::Vector4f p(0, 0, 0, 1);
            for (std::size_t j = 0; j < 3; ++j) {
                const std::size_t v = std::size_t((*edges[b])[3 * i + j]);
                p.head<3>() +=
                    Eigen::Vector3f(face.vertices[3 * v], face.vertices[3 * v + 1], face.vertices[3 * v + 2]) *
                    weights[3 * i + j];
            }
            const Eigen::Vector4f c = mvp * p;
            const std::size_t lm = std::size_t(first_landmark[b] + 2 * k);
            face.brows_lms[2 * lm] = (c.x() / c.w() + 1) * float(width / 2);
            face.brows_lms[2 * lm + 1] = (1 - c.y() / c.w()) * float(height / 2);
        }
    return face;
}

// Pixels of a mesh's landmark vertices seen frontally at scale 0.5 through the 5-degree camera.
Eigen::Matrix2Xf frontal_landmarks(frx::Reproject& model, const std::vector<float>& vertices) {
    model.set_camera(width, height, 5);
    std::vector<float> frontal(36, 0.0f);
    frontal[5] = 0.5f;
    const frx::CameraRecord r = model.camera_matrices(frontal);
    const Eigen::Matrix4f mvp =
        Eigen::Map<const Eigen::Matrix4f>(r.data() + 16) * Eigen::Map<const Eigen::Matrix4f>(r.data());
    Eigen::Matrix2Xf out(2, 68);
    for (int i = 0; i < 68; ++i) {
        const int v = frx::landmark_vertices[std::size_t(i)];
        const Eigen::Vector4f c = mvp * Eigen::Vector4f(vertices[3 * v], vertices[3 * v + 1], vertices[3 * v + 2], 1);
        out(0, i) = (c.x() / c.w() + 1) * float(width / 2);
        out(1, i) = (1 - c.y() / c.w()) * float(height / 2);
    }
    model.set_camera(width, height, 55);
    return out;
}

// The reference face's frontal landmarks and the frontal landmarks of a face's own latents.
std::pair<Eigen::Matrix2Xf, Eigen::Matrix2Xf> frontal_fit_targets(frx::Reproject& model, const vnt::face_data& face) {
    model.set_camera(width, height, 5);
    const std::vector<float> reference(vnt::features::canonical_latents.begin(),
                                       vnt::features::canonical_latents.end());
    std::vector<float> lat = face.latents;
    std::fill(lat.begin(), lat.begin() + 5, 0.0f);
    lat[5] = 0.5f;
    auto out = std::make_pair(model.landmarks_from_latents(reference), model.landmarks_from_latents(lat));
    model.set_camera(width, height, 55);
    return out;
}

TEST(face_mesh_correction, raised_brows_come_down_to_the_reference) {
    auto model = committed_model();
    if (!model) GTEST_SKIP() << "the head-model resources are absent";
    // Brow-raise coefficients: lowered brows (their height above eye corner 39 at most 0.9 of the
    // reference's) keep their points; neutral and raised ones take the reference's, lowered by a
    // tenth of that height, and the face's brow landmarks (where the brows were detected) do not
    // pull them back up.
    struct brow_case {
        float raise;
        bool comes_down;
    };
    const brow_case cases[] = {{-1.5f, false}, {-0.5f, false}, {0.0f, true}, {1.0f, true}, {2.0f, true}};
    for (const auto& c : cases) {
        vnt::face_data face = tracked_face(*model, c.raise);
        vnt::correct_face_mesh(*model, face, width, height);
        const auto [reference, own_fit] = frontal_fit_targets(*model, face);
        const float dt = own_fit(1, 39) - reference(1, 21);
        ASSERT_EQ(face.corrected_vertices.size(), face.vertices.size());
        const Eigen::Matrix2Xf own = frontal_landmarks(*model, face.vertices);
        const Eigen::Matrix2Xf corrected = frontal_landmarks(*model, face.corrected_vertices);
        for (int j = 17; j <= 26; ++j) {
            const Eigen::Vector2f want = c.comes_down ? Eigen::Vector2f(reference(0, j), reference(1, j) + 0.1f * dt)
                                                      : Eigen::Vector2f(own(0, j), own(1, j));
            EXPECT_LT((corrected.col(j) - want).norm(), 1.0f) << "raise " << c.raise << ", brow point " << j;
        }
        // The jaw outline is widened before the refit. Our basis has little of the face's width
        // in the jaw alone, so the refit widens it only a little.
        EXPECT_GT(own(0, 16) - own(0, 0) + 0.5f, 0.0f);
        EXPECT_GT((corrected(0, 16) - corrected(0, 0)) - (own(0, 16) - own(0, 0)), 0.5f) << "raise " << c.raise;
    }
}

TEST(face_mesh_correction, keeps_the_pose_the_face_and_the_camera_it_found) {
    auto model = committed_model();
    if (!model) GTEST_SKIP() << "the head-model resources are absent";
    struct camera_case {
        std::optional<std::tuple<uint32_t, uint32_t, float>> found;
        std::tuple<uint32_t, uint32_t, float> after;
    };
    // A frame format with its own field of view leaves the tracker's camera at that one; a model
    // without a camera gets the tracking camera of the frame.
    const camera_case cases[] = {
        {std::make_tuple(1280u, 720u, 55.0f), {1280u, 720u, 55.0f}},
        {std::make_tuple(1280u, 720u, 40.0f), {1280u, 720u, 40.0f}},
        {std::make_tuple(640u, 480u, 70.0f), {640u, 480u, 70.0f}},
        {std::nullopt, {1280u, 720u, 55.0f}},
    };
    for (const auto& c : cases) {
        auto fresh = committed_model();
        vnt::face_data face = tracked_face(*fresh, 1.0f);
        for (int i : {37, 38, 43, 44}) face.landmarks[std::size_t(2 * i + 1)] += 3; // lids the fit did not follow
        face.filtered_vertices = {1, 2, 3};
        face.ears_landmarks = {4, 5};
        const vnt::face_data before = face;
        auto fresh_model = committed_model(); // no camera yet
        frx::Reproject& m = c.found ? *fresh : *fresh_model;
        if (c.found) m.set_camera(std::get<0>(*c.found), std::get<1>(*c.found), std::get<2>(*c.found));
        vnt::correct_face_mesh(m, face, width, height);
        ASSERT_NE(m.camera(), nullptr);
        EXPECT_EQ(std::make_tuple(m.camera()->width(), m.camera()->height(), m.camera()->field_of_view()), c.after);
        EXPECT_EQ(face.landmarks, before.landmarks);
        EXPECT_EQ(face.latents, before.latents);
        EXPECT_EQ(face.vertices, before.vertices);
        EXPECT_EQ(face.brows_lms, before.brows_lms);
        EXPECT_EQ(face.filtered_vertices, before.filtered_vertices);
        EXPECT_EQ(face.ears_landmarks, before.ears_landmarks);
        EXPECT_EQ(face.camera_position.model_view_m, before.camera_position.model_view_m);
        EXPECT_EQ(face.camera_position.projection_m, before.camera_position.projection_m);
        EXPECT_EQ(face.face_rect.valid, before.face_rect.valid);
        // The corrected mesh has the tracked pose and went through the eye correction with the face's
        // camera record: seen through that record, its lids lie on the face's lid landmarks.
        const Eigen::Matrix4f mvp = Eigen::Map<const Eigen::Matrix4f>(face.camera_position.projection_m.data()) *
                                    Eigen::Map<const Eigen::Matrix4f>(face.camera_position.model_view_m.data());
        for (int i = 36; i <= 47; ++i) {
            const int v = frx::landmark_vertices[std::size_t(i)];
            const Eigen::Vector4f p =
                mvp * Eigen::Vector4f(face.corrected_vertices[3 * v], face.corrected_vertices[3 * v + 1],
                                      face.corrected_vertices[3 * v + 2], 1);
            const Eigen::Vector2f pixel((p.x() / p.w() + 1) * (width / 2), (1 - p.y() / p.w()) * (height / 2));
            EXPECT_LT((pixel - Eigen::Vector2f(face.landmarks[2 * i], face.landmarks[2 * i + 1])).norm(), 1.0f)
                << "lid landmark " << i;
        }
    }
}

TEST(face_mesh_correction, a_face_without_its_latents_is_an_error_and_changes_nothing) {
    auto model = committed_model();
    if (!model) GTEST_SKIP() << "the head-model resources are absent";
    vnt::face_data face = tracked_face(*model, 0.0f);
    model->set_camera(640, 480, 40);
    face.latents.resize(35);
    EXPECT_THROW(vnt::correct_face_mesh(*model, face, width, height), std::logic_error);
    EXPECT_TRUE(face.corrected_vertices.empty());
    EXPECT_EQ(model->camera()->width(), 640u);
    EXPECT_EQ(model->camera()->field_of_view(), 40.0f);
}

} // namespace
