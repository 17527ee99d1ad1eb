// glTF models drawn by the scene's render engine on llvmpipe with their generated materials and the
// engine's glTF shaders: the emission of a generated quad, the joint matrices of the frame the mesh
// instance plays (bone-texture layout and row), and the Draco form of a sample model against its
// plain form.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fxr/ktx_conversion.hpp>

#include "render_testing.hpp"
#include "vnt/scene/internal/assets/images/cubemap.hpp"
#include "vnt/scene/internal/assets/load_gltf.hpp"
#include "vnt/test/gltf_model_writer.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_data.hpp"

namespace vnt {
namespace {

namespace api = vnt::interfaces;
using rgba = std::array<int, 4>;

constexpr uint32_t frame_size = 16;

// The tables one load fills.
struct tables {
    io::mesh_table meshes;
    io::image_table images;
    io::material_table materials;
    io::component_table components;
    io::render_target_table render_targets;
};

// A unit quad in the model's XZ plane facing +Y, which the loader's quarter turn about X and scale
// 1000 stand up facing the viewer: glTF (x, 0, z) lands at (1000 x, -1000 z, 0). A double-sided
// dielectric (roughness 1) of the base colour and emission given (black and red by default). With
// `animated`, the quad is skinned to joint node 0, which the first animation moves linearly from
// x = 0 at 0 s to x = `slide` (1 by default) at 2 s (61 baked frames; frame 30 is x = slide / 2).
test::gltf_model_writer emissive_quad(bool animated, std::array<float, 4> base = {0, 0, 0, 1},
                                      std::array<float, 3> emission = {1, 0, 0}, float slide = 1.f) {
    test::gltf_model_writer w;
    const int position = w.vec3({-0.5f, 0, -0.5f, 0.5f, 0, -0.5f, 0.5f, 0, 0.5f, -0.5f, 0, 0.5f});
    const int normal = w.vec3({0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0});
    const int uv = w.vec2({0, 0, 1, 0, 1, 1, 0, 1});
    const int indices = w.indices({0, 1, 2, 0, 2, 3});
    w.add("materials", {{"name", "glow"},
                        {"pbrMetallicRoughness", {{"baseColorFactor", base}, {"metallicFactor", 0}}},
                        {"emissiveFactor", emission},
                        {"doubleSided", true}});
    nlohmann::json attributes = {{"POSITION", position}, {"NORMAL", normal}, {"TEXCOORD_0", uv}};
    if (animated) {
        attributes["JOINTS_0"] = w.accessor(std::vector<uint8_t>(16, 0), "VEC4", 4, 5121);
        attributes["WEIGHTS_0"] =
            w.accessor(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4", 4);
        const int joint = w.root_node({{"name", "joint"}});
        const int mesh = w.mesh(attributes, indices, 0);
        w.root_node({{"name", "quad"}, {"mesh", mesh}, {"skin", 0}});
        w.add("skins", {{"joints", {joint}}});
        const int times = w.scalars({0, 2});
        w.doc["accessors"][times]["min"] = {0};
        w.doc["accessors"][times]["max"] = {2};
        const int moves = w.vec3({0, 0, 0, slide, 0, 0});
        w.add("animations", {{"name", "slide"},
                             {"samplers", {{{"input", times}, {"output", moves}, {"interpolation", "LINEAR"}}}},
                             {"channels", {{{"sampler", 0}, {"target", {{"node", joint}, {"path", "translation"}}}}}}});
    } else {
        w.root_node({{"name", "quad"}, {"mesh", w.mesh(attributes, indices, 0)}});
    }
    return w;
}

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Models are effect files: the test's folder and the sample models' folder serve them.
class gltf_render : public test::render_gl_test {
protected:
    void SetUp() override {
        render_gl_test::SetUp();
        resources().add_base_url("file://" + folder.path().string() + "/");
        resources().add_base_url("file://" + samples.string() + "/");
    }
    test::temp_dir folder;
    const std::filesystem::path samples = "/usr/share/assimp/models/glTF2";
};

// A scene that draws one loaded model into a 16 x 16 target, placed with a model-view of scale
// 1 / 1000 and an identity projection.
struct model_scene {
    test::render_scene s{{frame_size, frame_size}, {frame_size, frame_size}, false};
    tables t;
    std::shared_ptr<layer> model_layer = s.make_layer("models");
    std::shared_ptr<assets::render_target> target = s.make_target("screen");

    // Loads the file and attaches its mesh instance to a new entity of the layer.
    std::shared_ptr<components::mesh_instance> load(const std::string& path, const std::string& name) {
        load_gltf(*s.scene, t.meshes, t.images, t.materials, t.components, t.render_targets, {}, path, name, false);
        auto component = t.components.at(name + "_mesh_instance");
        auto e = std::static_pointer_cast<entity>(s.scene->create_entity(name));
        s.scene->get_root_entity()->add_child(e);
        e->add_component(component);
        e->add_into_layer(model_layer);
        return std::dynamic_pointer_cast<components::mesh_instance>(component);
    }
    void build() {
        s.list->add_task(model_layer, target, std::nullopt);
        s.scene->build_render_resources(nullptr);
    }
    // One frame at the instance's current position: the scene's update (which picks each instance's
    // frame), then the placement, then the draw. Top row first.
    std::vector<uint8_t> draw() {
        frame_data frame;
        s.scene->update(frame, glm::quat(1, 0, 0, 0), 1);
        const float scale = 1.f / 1000.f;
        const std::array<float, 16> model_view{scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1};
        const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        s.engine->set_parameter(s.scene->get_params_list_handler("vnt_GLOBAL_"), 2, identity.data());
        for (int32_t id = 0; id < s.scene->get_entity_element_count(); ++id)
            s.engine->set_parameter(s.scene->get_params_list_handler("vnt_MV_"), uint32_t(id), model_view.data());
        std::vector<uint8_t> buffer(frame_size * frame_size * 4);
        s.engine->draw_to_buffer(*s.scene, buffer.data());
        return buffer;
    }
};

// (x, y) from the bottom left of a top-row-first frame.
rgba at(const std::vector<uint8_t>& frame, uint32_t x, uint32_t y) {
    const uint8_t* p = &frame[(std::size_t(frame_size - 1 - y) * frame_size + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Red where the emission shows: full red; green and blue equal and small (a black dielectric's
// reflection of the ambient light).
bool is_red(const rgba& p) { return p[0] >= 250 && p[1] == p[2] && p[1] < 100; }

// The columns of row y that show red.
std::vector<uint32_t> red_columns(const std::vector<uint8_t>& frame, uint32_t y) {
    std::vector<uint32_t> columns;
    for (uint32_t x = 0; x < frame_size; ++x)
        if (is_red(at(frame, x, y))) columns.push_back(x);
    return columns;
}

std::vector<uint32_t> range(uint32_t first, uint32_t last) {
    std::vector<uint32_t> r;
    for (uint32_t x = first; x <= last; ++x) r.push_back(x);
    return r;
}

TEST_F(gltf_render, a_black_quad_with_red_emission_renders_red) {
    for (bool glb : {true, false}) {
        const auto w = emissive_quad(false);
        const std::string name = glb ? "quad.glb" : "quad.gltf";
        if (glb) {
            write_bytes(folder / name, w.glb());
        } else {
            const std::string text = w.gltf_text();
            write_bytes(folder / name, std::vector<uint8_t>(text.begin(), text.end()));
        }
        model_scene m;
        m.load(name, "quad");
        m.build();
        const auto frame = m.draw();
        // The quad spans clip space -0.5 to 0.5: pixels 4 to 11 on both axes.
        for (uint32_t y : {4u, 8u, 11u}) EXPECT_EQ(red_columns(frame, y), range(4, 11)) << "row " << y << glb;
        EXPECT_TRUE(is_red(at(frame, 8, 8)));
        EXPECT_FALSE(is_red(at(frame, 8, 2)));
        EXPECT_FALSE(is_red(at(frame, 8, 13)));
    }
}

TEST_F(gltf_render, a_quad_on_an_animated_joint_is_drawn_where_the_frame_puts_it) {
    write_bytes(folder / "slide.glb", emissive_quad(true).glb());
    model_scene m;
    auto instance = m.load("slide.glb", "slide");
    m.build();
    ASSERT_EQ(instance->get_animation_state().name, "slide");
    // Frame k moves the joint by k / 60 of a model unit, a clip-space shift of k / 60 (8 pixels per
    // clip unit on this frame).
    const struct {
        uint32_t frame;
        std::vector<uint32_t> columns;
    } cases[] = {{0, range(4, 11)}, {30, range(8, 15)}, {15, range(6, 13)}};
    for (const auto& c : cases) {
        instance->animation_seek(int64_t(c.frame) * 33333333);
        const auto frame = m.draw();
        EXPECT_EQ(instance->get_animation_state().frame, float(c.frame));
        for (uint32_t y : {4u, 11u}) EXPECT_EQ(red_columns(frame, y), c.columns) << "frame " << c.frame;
        EXPECT_TRUE(red_columns(frame, 2).empty()) << "frame " << c.frame;
    }
}

// Two skinned models whose materials share the name "glow", one sliding right and one left: each is
// drawn with its own bones (a material shared by name would hold the last-bound model's bone texture
// and draw both on the same side).
TEST_F(gltf_render, models_whose_materials_share_names_draw_with_their_own_bones) {
    write_bytes(folder / "right.glb", emissive_quad(true).glb());
    write_bytes(folder / "left.glb", emissive_quad(true, {0, 0, 0, 1}, {1, 0, 0}, -1.f).glb());
    model_scene m;
    auto right = m.load("right.glb", "right");
    auto left = m.load("left.glb", "left");
    m.build();
    EXPECT_NE(right->get_sub_geometry_material("glow"), left->get_sub_geometry_material("glow"));
    EXPECT_EQ(left->get_sub_geometry_material("glow")->get_name(), "left_glow");
    EXPECT_EQ(m.t.materials.at("glow"), right->get_sub_geometry_material("glow")); // the first keeps the name
    // Frame 30: the right quad at pixels 8 to 15, the left one at 0 to 7.
    right->animation_seek(30 * 33333333);
    left->animation_seek(30 * 33333333);
    const auto frame = m.draw();
    for (uint32_t y : {4u, 11u}) EXPECT_EQ(red_columns(frame, y), range(0, 15)) << "row " << y;
    // Each on its own frame: the right one back at the start, the left one still at frame 30.
    right->animation_seek(0);
    const auto apart = m.draw();
    for (uint32_t y : {4u, 11u}) EXPECT_EQ(red_columns(apart, y), range(0, 11)) << "row " << y;
}

// A one-level cube map file of one colour on every face, 2 x 2 texels.
std::vector<uint8_t> uniform_cube(std::array<uint8_t, 4> colour) {
    std::array<cubemap_side, 6> sides;
    for (auto& side : sides) {
        side = {2, 2, 3, {}};
        for (int i = 0; i < 4; ++i) side.pixels.insert(side.pixels.end(), colour.begin(), colour.end());
    }
    return convert_cubemap_to_ktx(sides);
}

// A white dielectric quad without emission: under the fixed ambient light it shows white; with the
// effect's "ibl_diff.ktx" (green all round) and "ibl_spec.ktx" (black) it shows the green irradiance.
TEST_F(gltf_render, the_effects_image_based_light_replaces_the_ambient_light) {
    write_bytes(folder / "white.glb", emissive_quad(false, {1, 1, 1, 1}, {0, 0, 0}).glb());
    write_bytes(folder / "diffuse.ktx", uniform_cube({0, 128, 0, 255}));
    write_bytes(folder / "specular.ktx", uniform_cube({0, 0, 0, 255}));
    for (bool ibl : {false, true}) {
        model_scene m;
        if (ibl)
            for (const auto& [name, file] :
                 {std::pair{"ibl_diff.ktx", "diffuse.ktx"}, {"ibl_spec.ktx", "specular.ktx"}}) {
                auto cube = engine_asset<assets::cubemap>(m.s.assets->create_image(name, api::image_type::CUBEMAP));
                cube->set_filtering(api::texture_filtering_mode::LINEAR);
                cube->load(file);
                m.t.images[name] = cube;
            }
        m.load("white.glb", "white");
        m.build();
        const rgba p = at(m.draw(), 8, 8);
        if (ibl) {
            EXPECT_LE(p[0], 3);
            EXPECT_NEAR(p[1], 128, 3);
            EXPECT_LE(p[2], 3);
        } else {
            EXPECT_GE(p[0], 250);
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
        }
        EXPECT_EQ(p[3], 255) << ibl;
    }
}

TEST_F(gltf_render, the_draco_sample_engine_loads_like_the_plain_one) {
    if (!std::filesystem::exists(samples / "draco/2CylinderEngine.gltf")) GTEST_SKIP() << "assimp-testmodels is absent";
    model_scene m;
    auto plain = m.load("2CylinderEngine-glTF-Binary/2CylinderEngine.glb", "plain");
    auto draco = m.load("draco/2CylinderEngine.gltf", "draco");
    m.build();
    const auto plain_mesh = plain->get_engine_mesh();
    const auto draco_mesh = draco->get_engine_mesh();
    ASSERT_TRUE(plain_mesh && draco_mesh);
    EXPECT_EQ(draco_mesh->get_sub_geometries(), plain_mesh->get_sub_geometries());
    EXPECT_EQ(draco_mesh->get_animations(), plain_mesh->get_animations());
    EXPECT_EQ(draco_mesh->get_bones_count(), plain_mesh->get_bones_count());
    EXPECT_GT(plain_mesh->get_sub_geometries().size(), 1u);
    // One drawable per sub-geometry; Draco drops degenerate triangles, so at most as many indices.
    const auto& manager = m.s.engine->get_assets_builder().get_resources_manager();
    const auto& drawables = m.s.engine->get_assets_builder().get_resources().drawables_;
    const auto& plain_view = manager.get_mesh(plain_mesh->get_render_handle()).drawables;
    const auto& draco_view = manager.get_mesh(draco_mesh->get_render_handle()).drawables;
    ASSERT_EQ(plain_view.size(), plain_mesh->get_sub_geometries().size());
    ASSERT_EQ(draco_view.size(), plain_view.size());
    for (std::size_t k = 0; k < plain_view.size(); ++k) {
        const uint32_t plain_count = drawables[plain_view[k]].count_;
        const uint32_t draco_count = drawables[draco_view[k]].count_;
        EXPECT_GT(draco_count, 0u) << k;
        EXPECT_LE(draco_count, plain_count) << k;
        EXPECT_EQ(draco_count % 3, 0u) << k;
    }
    // Each sub-geometry draws with the material made for its model: the plain model's under the
    // glTF name, the Draco model's (the same names) under the mesh name and the glTF name.
    for (const auto& name : plain_mesh->get_sub_geometries()) {
        EXPECT_EQ(m.t.materials.at(name), plain->get_sub_geometry_material(name)) << name;
        ASSERT_NE(draco->get_sub_geometry_material(name), nullptr) << name;
        EXPECT_EQ(draco->get_sub_geometry_material(name)->get_name(), "draco_" + name);
        EXPECT_EQ(m.t.materials.at("draco_" + name), draco->get_sub_geometry_material(name)) << name;
    }
    m.draw();
}

} // namespace
} // namespace vnt
