/*
 * Checks when a mesh instance gets a physics simulator from the mesh set on it, and what that
 * simulator uploads, serialises and accepts. The fixture builds a mesh with bones and keeps its
 * bones texture; a test sets a mesh on a fresh instance and reaches the simulator through that
 * instance. Uploads are read back from a recording engine, not from a graphics device. The
 * simulator's sim_type decides whether face vertices set on the instance go on to the bones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "scene_testing.hpp"
#include "vnt/scene/internal/asset_manager/asset_manager.hpp"
#include "vnt/scene/internal/components/mesh_instance.hpp"
#include "vnt/scene/internal/components/physics_simulator.hpp"
#include "vnt/scene/testing/boned_mesh.hpp"

namespace {

using namespace vnt;
namespace api = vnt::interfaces;

// The engine is declared before the asset context, so it is destroyed after the assets that use
// it. The constructor hands it to the asset manager before the mesh is built.
struct boned_mesh {
    boned_mesh() {
        assets.set_render_engine(&engine);
        mesh = test::make_boned_mesh(assets);
        bones_texture = mesh->get_physics_bones_texture();
    }
    test::recording_render_engine engine;
    test::asset_context context;
    asset_manager& assets = context.assets;
    std::shared_ptr<assets::mesh> mesh;
    std::shared_ptr<assets::texture> bones_texture;
};

TEST(physics, a_boned_mesh_gets_a_simulator_and_uploads_three_texels_per_bone) {
    boned_mesh b;
    components::mesh_instance instance;
    instance.set_mesh(b.mesh);
    ASSERT_NE(instance.get_physics_simulator(), nullptr);
    auto material = std::make_shared<assets::material>("m", b.assets.get_render_engine());
    instance.set_sub_geometry_material("body", material);
    EXPECT_EQ(material->get_image("vnt_BONES"), b.bones_texture);

    instance.update_physics(glm::mat4(1.f), glm::quat(1, 0, 0, 0), 5000);
    ASSERT_EQ(b.engine.texture_uploads().size(), 1u);
    const auto& upload = b.engine.texture_uploads().back();
    EXPECT_EQ(upload.texture, b.bones_texture->get_texture_id());
    // A bone takes 48 bytes, three RGBA32F texels of 16 bytes, so two bones fill a texture 2 x 3 =
    // 6 texels wide and one high.
    EXPECT_EQ(upload.bytes.size(), 2u * 48u);
    EXPECT_EQ(upload.width, 6u);
    EXPECT_EQ(upload.height, 1u);
    EXPECT_EQ(upload.format, api::pixel_format_type::RGBA32F);
    float tip_y = 0;
    std::memcpy(&tip_y, upload.bytes.data() + 48 + 4 * 7, 4); // second bone, row 1, translation
    EXPECT_EQ(tip_y, 1.f);
}

TEST(physics, a_mesh_without_hierarchy_or_animation_gets_none) {
    boned_mesh b;
    auto flat = engine_asset<assets::mesh>(b.assets.create_static_mesh("flat"));
    components::mesh_instance instance;
    instance.set_mesh(flat);
    EXPECT_EQ(instance.get_physics_simulator(), nullptr);
    auto still = engine_asset<assets::mesh>(b.assets.create_static_mesh("still"));
    // This mesh has the bones' hierarchy but no animation, which is still not enough for a
    // simulator.
    still->set_skeleton(2, b.mesh->get_hierarchy());
    instance.set_mesh(still);
    EXPECT_EQ(instance.get_physics_simulator(), nullptr);
}

TEST(physics, json_form_and_sphere_indices) {
    boned_mesh b;
    components::mesh_instance instance;
    instance.set_mesh(b.mesh);
    auto& simulator = *instance.get_engine_physics_simulator();
    auto j = simulator.to_json();
    EXPECT_EQ(j["bones_in_mv_space"], false);
    EXPECT_EQ(j["sim_type"], "simulation");
    // The stored value is a float, so the expected number is 0.99f widened to double, which
    // differs from the double 0.99.
    EXPECT_EQ(j["damping"].get<double>(), double(0.99f));
    EXPECT_FALSE(j.contains("spheres"));
    simulator.set_bones_in_mv_space(true);
    simulator.sim_type = 1;
    // Setting index 2 on an empty list grows it to three entries, 0 to 2.
    simulator.set_sphere_collider(2, {0, 0, 0}, 1.f);
    j = simulator.to_json();
    EXPECT_EQ(j["bones_in_mv_space"], true);
    EXPECT_EQ(j["sim_type"], "pose");
    EXPECT_EQ(j["spheres"].size(), 3u);
    simulator.sim_type = 7;
    EXPECT_FALSE(simulator.to_json().contains("sim_type"));

    simulator.set_sphere_collider(255, {0, 0, 0}, 1.f);
    EXPECT_EQ(simulator.to_json()["spheres"].size(), 256u);
    for (int32_t bad : {-1, 256})
        vnt::test::expect_engine_error<std::runtime_error>(
            [&] {
                simulator.set_sphere_collider(bad, {0, 0, 0}, 1.f);
            },
            "Sphere collider index out of range: " + std::to_string(bad));
}

TEST(physics, pose_points_reach_the_bones_only_in_pose_mode) {
    boned_mesh b;
    components::mesh_instance instance;
    instance.set_mesh(b.mesh);
    auto& bones = instance.get_engine_physics_simulator()->bone_physics;
    // 39 x 3 floats make 39 points; in the default simulation mode they are dropped, and the same
    // call delivers them once sim_type is 1.
    instance.set_face_vertices(std::vector<float>(39 * 3, 1.f));
    EXPECT_TRUE(bones.pose_points().empty());
    instance.get_engine_physics_simulator()->sim_type = 1;
    instance.set_face_vertices(std::vector<float>(39 * 3, 1.f));
    EXPECT_EQ(bones.pose_points().size(), 39u);
}

} // namespace
