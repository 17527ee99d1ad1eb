// Bone physics seen in the picture: a glTF model loaded with physics, two joints (a root and a tip
// half a unit beside it) and a small red quad skinned to the tip, drawn by the built-in physics
// shaders on llvmpipe. Frames run on the mesh instance's own clock (its creation time + k / 30 s).
// The same model's records baked into their first frame draw like the model itself.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <glm/ext/matrix_transform.hpp>

#include "config_testing.hpp"
#include "render_testing.hpp"
#include "vnt/renderer_common/internal/gltf/gltf.hpp"
#include "vnt/renderer_common/internal/io/skm.hpp"
#include "vnt/scene/internal/assets/load_gltf.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/components/physics_simulator.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/test/gltf_model_writer.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_data.hpp"

namespace vnt {
namespace {

constexpr uint32_t frame_size = 64;
constexpr int64_t frame_ns = 33333333;

// glTF: joint "root" at the origin, joint "tip" at (0.5, 0, 0), and a 0.1-wide red quad in the XZ
// plane around the tip, skinned to it. The import stands the XZ plane up facing the viewer at 1000
// times the size: the tip lands at (500, 0, 0).
test::gltf_model_writer two_joint_model() {
    test::gltf_model_writer w;
    const float h = 0.05f;
    const int position = w.vec3({0.5f - h, 0, -h, 0.5f + h, 0, -h, 0.5f + h, 0, h, 0.5f - h, 0, h});
    const int normal = w.vec3({0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0});
    const int uv = w.vec2({0, 0, 1, 0, 1, 1, 0, 1});
    const int indices = w.indices({0, 1, 2, 0, 2, 3});
    w.add("materials", {{"name", "glow"},
                        {"pbrMetallicRoughness", {{"baseColorFactor", {0, 0, 0, 1}}, {"metallicFactor", 0}}},
                        {"emissiveFactor", {1, 0, 0}},
                        {"doubleSided", true}});
    nlohmann::json attributes = {{"POSITION", position}, {"NORMAL", normal}, {"TEXCOORD_0", uv}};
    attributes["JOINTS_0"] =
        w.accessor(std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4", 4, 5121);
    attributes["WEIGHTS_0"] = w.accessor(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4", 4);
    const int tip = w.add("nodes", {{"name", "tip"}, {"translation", {0.5, 0, 0}}});
    const int root = w.root_node({{"name", "root"}, {"children", {tip}}});
    const int mesh = w.mesh(attributes, indices, 0);
    w.root_node({{"name", "quad"}, {"mesh", mesh}, {"skin", 0}});
    const std::vector<float> inverse_binds{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0,     0, 0, 1,
                                           1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.5f, 0, 0, 1};
    w.add("skins", {{"joints", {root, tip}}, {"inverseBindMatrices", w.accessor(inverse_binds, "MAT4", 2)}});
    return w;
}

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class physics_gl : public test::render_gl_test {
protected:
    void SetUp() override {
        render_gl_test::SetUp();
        write_bytes(folder / "arm.glb", two_joint_model().glb());
        resources().add_base_url("file://" + folder.path().string() + "/");
    }
    test::temp_dir folder;
};

// One model in a 64 x 64 target. The projection scales by 1 / 1000 (the tip at clip x 0.5); the
// entity's transform places the model in model units, the space the physics runs in.
struct arm_scene {
    explicit arm_scene(bool physics) {
        io::mesh_table meshes;
        io::image_table images;
        io::material_table materials;
        io::render_target_table targets;
        load_gltf(*s.scene, meshes, images, materials, components, targets, {}, "arm.glb", "arm", physics);
        auto component = components.at("arm_mesh_instance");
        e = std::static_pointer_cast<entity>(s.scene->create_entity("arm"));
        s.scene->get_root_entity()->add_child(e);
        e->add_component(component);
        e->add_into_layer(model_layer);
        instance = std::dynamic_pointer_cast<components::mesh_instance>(component);
        s.list->add_task(model_layer, target, std::nullopt);
        s.scene->build_render_resources(nullptr);
        place(glm::mat4(1.f));
    }
    physics_simulator& physics() { return *instance->get_engine_physics_simulator(); }
    void place(const glm::mat4& m) { e->get_component<components::transformation>()->set_matrix(m); }
    // Frame k on the instance's clock. Top row first.
    std::vector<uint8_t> draw(int64_t k) {
        frame_data frame;
        s.scene->update(frame, glm::quat(1, 0, 0, 0), instance->get_created_ns() + k * frame_ns);
        const float scale = 1e-3f;
        const std::array<float, 16> projection{scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1};
        s.engine->set_parameter(s.scene->get_params_list_handler("vnt_GLOBAL_"), 2, projection.data());
        const auto& world = e->get_component<components::transformation>()->get_world_matrix();
        for (int32_t id = 0; id < s.scene->get_entity_element_count(); ++id)
            s.engine->set_parameter(s.scene->get_params_list_handler("vnt_MV_"), uint32_t(id), &world[0][0]);
        std::vector<uint8_t> buffer(frame_size * frame_size * 4);
        s.engine->draw_to_buffer(*s.scene, buffer.data());
        return buffer;
    }

    test::render_scene s{{frame_size, frame_size}, {frame_size, frame_size}, false};
    io::component_table components;
    std::shared_ptr<layer> model_layer = s.make_layer("models");
    std::shared_ptr<assets::render_target> target = s.make_target("screen");
    std::shared_ptr<entity> e;
    std::shared_ptr<components::mesh_instance> instance;
};

bool is_red(const uint8_t* p) { return p[0] >= 200 && p[1] < 100 && p[2] < 100; }

// The red pixels in clip coordinates (pixel centres), and their centroid.
struct red_area {
    std::vector<glm::vec2> pixels;
    glm::vec2 centre{0.f};
};

red_area red_of(const std::vector<uint8_t>& frame) {
    red_area r;
    for (uint32_t row = 0; row < frame_size; ++row)
        for (uint32_t x = 0; x < frame_size; ++x)
            if (is_red(&frame[(std::size_t(row) * frame_size + x) * 4])) {
                const float cx = (float(x) + 0.5f) / frame_size * 2.f - 1.f;
                const float cy = 1.f - (float(row) + 0.5f) / frame_size * 2.f; // rows run top down
                r.pixels.push_back({cx, cy});
                r.centre += glm::vec2(cx, cy);
            }
    if (!r.pixels.empty()) r.centre /= float(r.pixels.size());
    return r;
}

TEST_F(physics_gl, the_tip_falls_below_the_anchor) {
    arm_scene a(true);
    ASSERT_TRUE(a.instance->get_engine_physics_simulator());
    const auto first = red_of(a.draw(0));
    ASSERT_FALSE(first.pixels.empty());
    EXPECT_NEAR(first.centre.x, 0.5f, 0.05f) << "the first frame starts at rest, beside the anchor";
    EXPECT_NEAR(first.centre.y, 0.f, 0.05f);
    a.physics().set_gravity({0, -20000, 0});
    red_area last;
    for (int k = 1; k <= 60; ++k) last = red_of(a.draw(k));
    ASSERT_FALSE(last.pixels.empty());
    for (const auto& p : last.pixels) EXPECT_LT(p.y, 0.f);
    EXPECT_LT(last.centre.y, -0.3f) << "it swings low under the anchor";
}

TEST_F(physics_gl, pinned_bones_draw_like_the_model_without_physics) {
    // The turn is a quarter, so the quad's edges stay off pixel centres: the path without physics
    // reads its bones from a half-float texture.
    const glm::mat4 placements[] = {
        glm::mat4(1.f),
        glm::rotate(glm::translate(glm::mat4(1.f), glm::vec3(-300, 200, 0)), 1.5707964f, glm::vec3(0, 0, 1)),
    };
    for (const auto& placement : placements) {
        arm_scene with(true), without(false);
        with.physics().set_inv_mass("root", 0.f);
        with.physics().set_inv_mass("tip", 0.f);
        with.physics().set_gravity({0, -20000, 0});
        with.place(placement);
        without.place(placement);
        for (int k = 0; k < 5; ++k) {
            const auto a = with.draw(k), b = without.draw(k);
            ASSERT_EQ(a.size(), b.size());
            int worst = 0;
            for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
            EXPECT_LE(worst, 1) << "frame " << k << " at x " << placement[3][0];
            EXPECT_FALSE(red_of(a).pixels.empty());
        }
    }
}

TEST_F(physics_gl, a_moving_entity_leaves_the_tip_behind_then_it_swings_past_and_settles) {
    arm_scene a(true);
    a.physics().set_gravity({0, -5000, 0});
    a.physics().set_damping(0.95f);
    int64_t k = 0;
    for (; k < 120; ++k) a.draw(k);
    const auto hanging = red_of(a.draw(k++));
    EXPECT_NEAR(hanging.centre.x, 0.f, 0.03f);
    // Five frames of 0.05 to the right: the anchor ends at x 0.25, the tip lags on its left.
    float x = 0;
    red_area seen;
    for (int i = 0; i < 5; ++i) {
        x += 0.05f;
        a.place(glm::translate(glm::mat4(1.f), glm::vec3(1000 * x, 0, 0)));
        seen = red_of(a.draw(k++));
    }
    EXPECT_LT(seen.centre.x, x - 0.05f);
    float furthest = -1;
    for (int i = 0; i < 60; ++i) furthest = std::max(furthest, red_of(a.draw(k++)).centre.x);
    EXPECT_GT(furthest, x + 0.01f) << "it swings past the anchor";
    for (int i = 0; i < 120; ++i) a.draw(k++);
    const auto settled = red_of(a.draw(k++));
    EXPECT_NEAR(settled.centre.x, x, 0.03f);
    EXPECT_NEAR(settled.centre.y, -0.5f, 0.03f);
}

TEST_F(physics_gl, a_sphere_under_the_anchor_keeps_the_tip_out) {
    arm_scene a(true);
    a.physics().set_gravity({0, -20000, 0});
    // Model units: the clip-space disc at (0, -0.55) of radius 0.3.
    a.physics().set_sphere_collider(0, {0, -550, 0}, 300.f);
    red_area last;
    for (int k = 0; k < 60; ++k) last = red_of(a.draw(k));
    ASSERT_FALSE(last.pixels.empty());
    const glm::vec2 centre(0, -0.55f);
    EXPECT_GE(glm::length(last.centre - centre), 0.3f - 2.f / frame_size);
    // The quad reaches 0.05 beyond its bone's tip.
    for (const auto& p : last.pixels) EXPECT_GE(glm::length(p - centre), 0.3f - 0.05f * 1.5f - 2.f / frame_size);
    EXPECT_LT(last.centre.y, 0.f) << "it still falls as far as the sphere lets it";
}

// The same model in an effect: the configuration reader loads it with physics (a model's settings
// come from scripts, here the simulator's own setter), and the free bones fall on the EGL context.
TEST_F(physics_gl, an_effect_with_a_physics_model_loads_through_the_configuration_and_falls) {
    folder.write("config.json", R"({
        "scene": "physics",
        "assets": {"attachments": {"colour": {"type": "color"}}},
        "render_targets": {"main": {"attachments": ["colour"]}},
        "layers": {"models": {}},
        "entities": {
            "arm": {"components": {"mesh_instance": {"mesh": "arm.glb", "use_physics": true}}, "layer": "models"}
        },
        "hierarchy": {"root": ["arm"]},
        "render_list": {"default": [{"layer": "models", "render_target": "main"}]}
    })");
    test::render_scene s({frame_size, frame_size}, {frame_size, frame_size}, false);
    scene_json_deserializer_1 reader(frame_size, frame_size);
    activation_actions first, second;
    script_engine_holder script;
    reader.deserialize("file://" + folder.path().string(), parse_effect_config(test::read_file(folder / "config.json")),
                       s.scene, first, script, second);
    const auto instance =
        std::dynamic_pointer_cast<components::mesh_instance>(reader.components().at("arm_mesh_mesh_instance"));
    ASSERT_TRUE(instance && instance->get_engine_physics_simulator());
    instance->get_physics_simulator()->set_gravity({0, -20000, 0});
    s.scene->build_render_resources(nullptr);
    red_area first_frame, last;
    for (int64_t k = 0; k <= 60; ++k) {
        frame_data frame;
        s.scene->update(frame, glm::quat(1, 0, 0, 0), instance->get_created_ns() + k * frame_ns);
        const float scale = 1e-3f;
        const std::array<float, 16> projection{scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1};
        s.engine->set_parameter(s.scene->get_params_list_handler("vnt_GLOBAL_"), 2, projection.data());
        std::vector<uint8_t> buffer(frame_size * frame_size * 4);
        s.engine->draw_to_buffer(*s.scene, buffer.data());
        (k == 0 ? first_frame : last) = red_of(buffer);
    }
    ASSERT_FALSE(first_frame.pixels.empty());
    EXPECT_NEAR(first_frame.centre.x, 0.5f, 0.05f);
    ASSERT_FALSE(last.pixels.empty());
    for (const auto& p : last.pixels) EXPECT_LT(p.y, 0.f);
}

// The model's records as the import makes them (without physics), baked into frame 0 and loaded
// as a mesh of their own, replace the model's mesh under the same materials: the picture stays.
TEST_F(physics_gl, a_baked_model_draws_like_its_first_frame) {
    const auto model = two_joint_model().parse(true);
    const gltf::error_handler ignore = [](const std::string&) {};
    const auto root = gltf::build_hierarchy(model);
    const auto skins = gltf::read_skins(model, root);
    const auto joints = gltf::collect_joints(skins);
    root->update_world();
    const auto primitives = gltf::read_primitives(model, skins, ignore, root);
    root->set_scale(glm::vec3(1000.f));
    root->set_rotation(glm::quat(0.70710677f, 0.70710677f, 0.f, 0.f));
    root->update_world();
    const auto records = gltf::read_materials(model);
    auto [geometry, blend_shapes] = gltf::build_geometry(primitives, joints, skins, records);
    skm::mesh_data baked{geometry, gltf::bake_animations({}, joints, root, false), {}};
    ASSERT_GT(std::get<0>(baked).bones_size_, 1u);
    skm::bake_first_frame(baked);

    const glm::mat4 placement = glm::translate(glm::mat4(1.f), glm::vec3(-200, 100, 0));
    arm_scene original(false);
    original.place(placement);
    const auto expected = original.draw(0);
    ASSERT_FALSE(red_of(expected).pixels.empty());

    // The model's own mesh takes the baked records in place; its materials bind the new bone track.
    arm_scene replaced(false);
    const auto& mesh = replaced.instance->get_engine_mesh();
    mesh->load_skinned_mesh("baked", std::move(baked));
    for (const auto& sub : mesh->get_sub_geometries())
        replaced.instance->set_sub_geometry_material(sub, replaced.instance->get_sub_geometry_material(sub));
    replaced.s.scene->build_render_resources(nullptr);
    replaced.place(placement);
    const auto frame = replaced.draw(0);
    int worst = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) worst = std::max(worst, std::abs(int(frame[i]) - int(expected[i])));
    EXPECT_LE(worst, 1);
}

} // namespace
} // namespace vnt
