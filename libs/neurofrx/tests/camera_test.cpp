// The camera of a frame size and field of view, its pixel projection and the camera record.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "committed_model.hpp"
#include "frx.reproject/include/FRXCamera.h"

namespace {

struct camera_case {
    uint32_t w, h;
    float fov;
    float t, zc, znear, zfar, focal, cx, cy;
};

TEST(camera, quantities_of_size_and_field_of_view) {
    const float e = frx::reference_half_extent();
    EXPECT_FLOAT_EQ(e, 141.44505f);
    const camera_case cases[] = {
        {640, 480, 55, 0.5205671f, 271.71341f, 59.54583f, 483.88098f, 614.71f, 320, 240},
        {480, 640, 55, 0.5205671f, 271.71341f, 59.54583f, 483.88098f, 614.71f, 240, 320},
        {1920, 1080, 55, 0.5205671f, 271.71341f, 59.54583f, 483.88098f, 1844.14f, 960, 540},
    };
    for (const auto& c : cases) {
        const frx::CameraProjection p = frx::make_camera_projection(c.w, c.h, c.fov);
        EXPECT_NEAR(e / p.r.z(), c.t, 1e-6f);
        EXPECT_NEAR(p.r.z(), c.zc, 1e-3f);
        EXPECT_NEAR(p.K(0, 0), c.focal, 0.01f);
        EXPECT_NEAR(p.K(1, 1), -c.focal, 0.01f);
        // The model origin at tx = ty = 0, s = 1 projects to the centre.
        const frx::Matrix4 g = frx::pose_matrix(p.K, p.r, frx::Pose{});
        const Eigen::Vector4f h = g * Eigen::Vector4f(0, 0, 0, 1);
        EXPECT_NEAR(h[0] / h[3], c.cx, 1e-3f);
        EXPECT_NEAR(h[1] / h[3], c.cy, 1e-3f);
        EXPECT_FLOAT_EQ(h[2], 1.0f);
        const frx::frustum f = frx::Camera(c.w, c.h, c.fov).view_frustum(frx::Pose{});
        EXPECT_NEAR(f[4], c.znear, 1e-3f);
        EXPECT_NEAR(f[5], c.zfar, 1e-3f);
    }
}

TEST(camera, zero_field_of_view_is_raised) {
    const frx::CameraProjection p = frx::make_camera_projection(640, 480, 0.0f);
    const frx::CameraProjection q = frx::make_camera_projection(640, 480, frx::min_field_of_view);
    EXPECT_TRUE(std::isfinite(p.r.z()));
    EXPECT_TRUE(p.K.allFinite());
    EXPECT_EQ(p.r, q.r);
    EXPECT_EQ(p.K, q.K);
    const frx::CameraRecord record = frx::Camera(640, 480, 0.0f).matrices(frx::Pose{});
    for (float v : record) EXPECT_TRUE(std::isfinite(v));
}

frx::Pose random_pose(std::mt19937& rng) {
    std::uniform_real_distribution<float> angle(-0.5f, 0.5f), shift(-0.3f, 0.3f), scale(0.5f, 2.0f);
    std::vector<float> l = {angle(rng), angle(rng), angle(rng), shift(rng), shift(rng), scale(rng)};
    return frx::pose_from_latents(l.data());
}

TEST(camera, record_and_pixel_projection_agree) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coordinate(-80.0f, 80.0f);
    for (const auto& [w, h] : {std::pair{640u, 480u}, std::pair{720u, 1280u}}) {
        const frx::Camera camera(w, h, 55);
        for (int trial = 0; trial < 20; ++trial) {
            const frx::Pose pose = random_pose(rng);
            const frx::CameraRecord record = camera.matrices(pose);
            const Eigen::Map<const frx::Matrix4> mv(record.data()), proj(record.data() + 16);
            const frx::Matrix4 k = camera.pose_matrix(pose);
            for (int i = 0; i < 10; ++i) {
                const Eigen::Vector4f p(coordinate(rng), coordinate(rng), coordinate(rng), 1);
                const Eigen::Vector4f clip = proj * mv * p;
                const Eigen::Vector2f from_record((clip.x() / clip.w() + 1) * float(w) / 2,
                                                  (1 - clip.y() / clip.w()) * float(h) / 2);
                const Eigen::Vector4f hk = k * p;
                EXPECT_NEAR(from_record.x(), hk[0] / hk[3], 1e-3f);
                EXPECT_NEAR(from_record.y(), hk[1] / hk[3], 1e-3f);
            }
        }
    }
}

TEST(camera, record_layout) {
    const std::vector<float> l = {0.1f, -0.2f, 0.3f, 0.25f, -0.5f, 1.5f};
    const frx::Pose pose = frx::pose_from_latents(l.data());
    const frx::CameraRecord r = frx::Camera(640, 480, 55).matrices(pose);
    const float e = frx::reference_half_extent();
    EXPECT_FLOAT_EQ(r[12], 0.25f * e);
    EXPECT_FLOAT_EQ(r[13], -0.5f * e);
    EXPECT_NEAR(r[14], -271.71341f / 1.5f, 1e-3f);
    EXPECT_EQ(r[27], -1.0f);
    EXPECT_EQ(r[31], 0.0f);
    EXPECT_EQ(r[15], 1.0f);
    // The rotation is Rz · Ry · Rx.
    const Eigen::Matrix3f expected =
        (Eigen::AngleAxisf(0.3f, Eigen::Vector3f::UnitZ()) * Eigen::AngleAxisf(-0.2f, Eigen::Vector3f::UnitY()) *
         Eigen::AngleAxisf(0.1f, Eigen::Vector3f::UnitX()))
            .toRotationMatrix();
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) EXPECT_NEAR(r[std::size_t(4 * c + row)], expected(row, c), 1e-6f);
}

TEST(camera, projection_with_depth_uses_the_points_own_box) {
    const frx::Camera camera(640, 480, 55);
    const std::vector<Eigen::Vector4f> points = {{-30, -10, -5, 1}, {-10, 10, 5, 1}, {-20, 0, 0, 1}};
    const std::vector<float> out = camera.project_with_depth(frx::Pose{}, points);
    ASSERT_EQ(out.size(), 9u);
    const frx::Matrix4 k = camera.pose_matrix(frx::Pose{});
    for (int i = 0; i < 3; ++i) {
        const Eigen::Vector4f h = k * points[std::size_t(i)];
        EXPECT_NEAR(out[std::size_t(3 * i)], h[0] / h[3], 1e-3f);
        EXPECT_NEAR(out[std::size_t(3 * i + 1)], h[1] / h[3], 1e-3f);
    }
    // Box side 20 → l = 10; depth order: the nearer point (z = 5) has the smaller value.
    EXPECT_LT(out[5], out[8]);
    EXPECT_LT(out[8], out[2]);
}

TEST(reproject, set_camera_keeps_an_unchanged_camera) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    model->set_camera(640, 480, 55);
    const frx::Camera* first = model->camera();
    model->set_camera(640, 480, 55);
    EXPECT_EQ(model->camera(), first);
    EXPECT_EQ(model->larger_dimension(), 640.0f);
    model->set_camera(640, 480, 5);
    EXPECT_EQ(model->camera()->field_of_view(), 5.0f);
    EXPECT_EQ(model->field_of_view(), 5.0f);
    const std::vector<float> neutral = [] {
        std::vector<float> l(36, 0.0f);
        l[5] = 1;
        return l;
    }();
    const auto mesh = model->mesh_from_latents(neutral);
    ASSERT_EQ(mesh.size(), 3u * 3308);
    for (int i = 0; i < 3 * 3308; ++i) ASSERT_EQ(mesh[std::size_t(i)], model->model().mean_shape()[i]);
}

TEST(reproject, needs_a_camera) {
    FRX_COMMITTED_MODEL_OR_SKIP(model);
    std::vector<float> l(36, 0.0f);
    l[5] = 1;
    EXPECT_THROW(model->camera_matrices(l), std::runtime_error);
    EXPECT_THROW(model->landmarks_basis(), std::runtime_error);
}

} // namespace

// The block projection against the plain point-by-point formula (each point's shape offset as its
// row product, then the 4 x 4 product): the same floats, bit for bit, on the committed model's
// landmark basis (68 points) and edge basis (several blocks and a partial one), for turned poses
// and random shapes.
TEST(camera, basis_projection_is_the_point_by_point_formula) {
    auto model = frx::test::committed_model_copy();
    if (!model) GTEST_SKIP() << "head model resources absent";
    model->set_camera(1280, 720, 55);
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.f, 1.f);
    for (const auto& basis : {model->landmarks_basis(), model->edges_basis()}) {
        for (int trial = 0; trial < 5; ++trial) {
            std::array<float, 6> latents{0.3f * normal(random), 0.3f * normal(random), 0.3f * normal(random),
                                         0.1f * normal(random), 0.1f * normal(random), 1.f + 0.1f * normal(random)};
            const frx::Pose pose = frx::pose_from_latents(latents.data());
            frx::ShapeVector c;
            for (int k = 0; k < frx::shape_components; ++k) c[k] = normal(random);
            const Eigen::Matrix2Xf flat = basis->project(pose, c);
            const Eigen::Matrix3Xf deep = basis->project_with_depth(pose, c);
            const frx::Matrix4 g = frx::pose_matrix(basis->K, basis->r, pose);
            const frx::PointBasis& p = basis->points;
            ASSERT_EQ(flat.cols(), p.X.size());
            ASSERT_EQ(deep.cols(), p.X.size());
            for (Eigen::Index i = 0; i < p.X.size(); ++i) {
                const float x = p.X[i] + p.BX.row(i).dot(c);
                const float y = p.Y[i] + p.BY.row(i).dot(c);
                const Eigen::Vector4f h = g * Eigen::Vector4f(x, y, p.Z[i], 1.0f);
                ASSERT_EQ(flat(0, i), h[0] / h[3]) << i;
                ASSERT_EQ(flat(1, i), h[1] / h[3]) << i;
                ASSERT_EQ(deep(0, i), h[0] / h[3]) << i;
                ASSERT_EQ(deep(1, i), h[1] / h[3]) << i;
                ASSERT_EQ(deep(2, i), h[2]) << i;
            }
        }
    }
}
