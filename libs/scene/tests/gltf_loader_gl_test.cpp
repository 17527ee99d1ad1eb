// An effect whose config.json names a generated skinned, animated, textured GLB and a
// Draco-compressed glTF, read into a scene on the OpenGL render engine (llvmpipe) and drawn with
// the engine's own glTF shaders: each model is the mesh instance of its entity with one
// sub-geometry per material, its materials, slot textures and blend-shape texture, and plays its
// first animation in a loop.
#include <gtest/gtest.h>

#include "config_testing.hpp"
#include "gltf_models.hpp"
#include "render_testing.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/utils/gl/gl.hpp"

namespace vnt {
namespace {

namespace api = vnt::interfaces;
using strings = std::vector<std::string>;

// Adds nothing to the base fixture; it only gives the tests here a suite name of their own.
// resources() comes from the base.
class gltf_loader_gl : public test::render_gl_test {};

TEST_F(gltf_loader_gl, an_effect_with_a_skinned_glb_and_a_draco_gltf_loads_and_draws) {
    test::temp_dir folder;
    folder.write("model.glb", test::as_text(test::skinned_animated_model().glb()));
    folder.write("engine.gltf", test::draco_quad_model().gltf_text());
    folder.write("config.json", R"({
        "scene": "gltf",
        "assets": {"attachments": {"colour": {"type": "color"}}},
        "render_targets": {"main": {"attachments": ["colour"]}},
        "layers": {"models": {}},
        "entities": {
            "character": {"components": {"mesh_instance": {"mesh": "model.glb"}}, "layer": "models"},
            "engine": {"components": {"mesh_instance": {"mesh": "engine.gltf"}}, "layer": "models"}
        },
        "hierarchy": {"root": ["character", "engine"]},
        "render_list": {"default": [{"layer": "models", "render_target": "main"}]}
    })");
    // The config names its models by bare file name, so the folder has to be a base URL before
    // deserialize runs.
    resources().add_base_url("file://" + folder.path().string() + "/");

    test::render_scene s({64, 64}, {64, 64}, false);
    scene_json_deserializer_1 reader(64, 64);
    // deserialize takes both action lists and the script holder; the test passes them in and runs
    // none of them itself.
    activation_actions first, second;
    script_engine_holder script;
    reader.deserialize("file://" + folder.path().string(), parse_effect_config(test::read_file(folder / "config.json")),
                       s.scene, first, script, second);

    struct expected {
        const char* entity;
        strings sub_geometries;
        strings animations;
        bool blend_shapes;
    };
    // The character lists Skin before Glass and plays "walk", its first animation. The engine's
    // quad has neither a material nor an animation, so it gets "default_0" and "static".
    for (const auto& e : {expected{"character", {"Skin", "Glass"}, {"walk", "idle"}, true},
                          expected{"engine", {"default_0"}, {"static"}, false}}) {
        // Names are built in steps: entity "character" gives the mesh "character_mesh", and that
        // gives the component "character_mesh_mesh_instance".
        const std::string mesh_name = std::string(e.entity) + "_mesh";
        const auto component = reader.entities().at(e.entity)->get_component(api::component_type::MESH_INSTANCE);
        ASSERT_NE(component, nullptr) << e.entity;
        EXPECT_EQ(component, reader.components().at(mesh_name + "_mesh_instance"));
        const auto instance = component->as_mesh_instance();
        const auto mesh = engine_asset<assets::mesh>(instance->get_mesh());
        EXPECT_EQ(mesh, reader.meshes().at(mesh_name));
        EXPECT_EQ(mesh->get_sub_geometries(), e.sub_geometries) << e.entity;
        EXPECT_EQ(mesh->get_animations(), e.animations) << e.entity;
        EXPECT_EQ(instance->get_animation(), e.animations.front());
        EXPECT_EQ(instance->get_animation_mode(), api::animation_mode::loop);
        // Checked before build_render_resources below: loading alone already gives the mesh its
        // handle, and the materials theirs.
        EXPECT_NE(mesh->get_render_handle(), no_handler);
        for (const auto& sub : e.sub_geometries) {
            const auto material = engine_asset<assets::material>(instance->get_sub_geometry_material(sub));
            ASSERT_NE(material, nullptr) << sub;
            EXPECT_EQ(material->get_name(), sub);
            EXPECT_NE(material->get_render_handle(), no_handler) << sub;
            for (const auto& slot : {"_normal", "_emissive"})
                EXPECT_NE(reader.images().at(sub + slot), nullptr) << sub << slot;
            EXPECT_EQ(material->get_image("normal"), engine_asset<assets::image>(reader.images().at(sub + "_normal")));
        }
        // count is used because at would throw for the engine, which has no morph targets and so
        // no such entry.
        EXPECT_EQ(reader.images().count(mesh_name + "_blend_shapes"), e.blend_shapes ? 1u : 0u) << e.entity;
    }
    EXPECT_NE(reader.images().at("vnt_transmission_background"), nullptr);

    // The render engine builds every shader, texture and mesh; two frames play the animation.
    EXPECT_NO_THROW(s.scene->build_render_resources(nullptr));
    // Drawing needs built resources, so this comes before the frame loop.
    EXPECT_TRUE(s.engine->is_built());
    frame_data frame;
    const auto character = reader.components().at("character_mesh_mesh_instance")->as_mesh_instance();
    // Times are in nanoseconds: 1.0 s and 1.5 s. The half second between them makes the second
    // frame show another pose of "walk" than the first.
    for (const int64_t now : {int64_t(1'000'000'000), int64_t(1'500'000'000)}) {
        EXPECT_NO_THROW(s.scene->update(frame, glm::quat(1, 0, 0, 0), now));
        EXPECT_NO_THROW(s.scene->draw());
    }
    EXPECT_TRUE(character->is_animation_playing());
    // OpenGL keeps an error flag until glGetError reads it, so one check at the end covers the
    // build and both frames, for errors nothing else has read meanwhile.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
} // namespace vnt
