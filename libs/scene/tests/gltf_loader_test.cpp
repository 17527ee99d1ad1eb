// The glTF model loader through the configuration reader, over the recording render engine: the
// mesh with one sub-geometry per material, its baked animations, the slot textures, generated and
// described materials, the blend-shape texture, the transmission background and the mesh instance;
// and the loader's errors.
#include <gtest/gtest.h>

#include <glm/gtc/packing.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "config_testing.hpp"
#include "gltf_models.hpp"
#include "vnt/scene/internal/assets/images/attachment.hpp"
#include "vnt/scene/internal/assets/images/texture.hpp"
#include "vnt/scene/internal/assets/load_gltf.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/assets/render_target.hpp"
#include "vnt/scene/internal/components/mesh_instance.hpp"

namespace vnt {
namespace {

namespace api = vnt::interfaces;
using nlohmann::json;
using strings = std::vector<std::string>;
using test::gltf_model_writer;

// A config fixture whose effect folder holds the generated materials' shaders.
struct gltf_fixture : test::config_fixture {
    // The base class has made the folder by the time this body runs. The shaders are written here,
    // before a test loads anything, because generated materials name them by path.
    gltf_fixture() { test::write_stand_in_gltf_shaders(folder); }

    // Reads an effect whose assets name the model under mesh "m" (with these materials).
    void read_model(const std::string& file, const json& materials = json::object()) {
        // With no materials given, the object is empty and the loader generates them all. A key in
        // it is matched against a material's name in the glTF. The nested braces become JSON
        // objects because each inner pair starts with a string.
        json config = {{"scene", "x"}, {"assets", {{"meshes", {{"m", file}}}, {"materials", materials}}}};
        read_config(config);
    }
    // load_gltf itself, with tables of the test's own.
    void load(const std::string& file, const std::string& name = "m", bool physics = false,
              const io::material_descriptions& descriptions = {}) {
        // Skips the reader, so results land in the fixture's own tables and not in those of
        // f.reader. The tables live as long as the fixture, so a second call sees what the first
        // one left there, which the reload and shared-name tests depend on.
        load_gltf(*scene, meshes, images, materials, components, targets, descriptions, file, name, physics);
    }
    std::shared_ptr<assets::material> material(const std::string& name) const {
        // at throws for an unknown name, so a missing material ends the test with an exception and
        // not with a null pointer. engine_asset turns the interface pointer of the table into the
        // engine's own class.
        return engine_asset<assets::material>(reader->materials().at(name));
    }
    std::shared_ptr<assets::mesh> mesh(const std::string& name = "m") const {
        return engine_asset<assets::mesh>(reader->meshes().at(name));
    }
    // The bytes of the last upload into the image's texture.
    const test::recording_render_engine::texture_upload* upload_of(const std::shared_ptr<api::image>& image) const {
        // The loop runs to the end without a break, so the last match wins: after a reload that is
        // the newest upload. The result is null when the texture received nothing. It points into
        // the engine's list, so fetch it again after another load.
        const test::recording_render_engine::texture_upload* found = nullptr;
        for (const auto& u : engine->texture_uploads())
            if (u.texture == engine_asset<assets::image>(image)->get_texture_id()) found = &u;
        return found;
    }
    // Row `row` of bone `bone` in frame `frame` of the mesh's animation `track` (its RGBA16F texture).
    std::array<float, 4> bone_row(const assets::mesh& m, size_t track, uint32_t frame, uint32_t bone, uint32_t row) {
        // The track's image leads to its texture, and that to the recorded bytes, so the tests
        // read what the render engine was given and not the mesh's own copy of the keys.
        const auto* upload = upload_of(m.get_animation_track(track));
        std::array<float, 4> out{};
        // Without an upload the row stays all zeros, and a comparison with a non-zero row then
        // fails without reading through a null pointer.
        if (!upload) return out;
        for (uint32_t c = 0; c < 4; ++c) {
            uint16_t half;
            // One texture row holds a frame, three texels a bone, four half floats of two bytes a
            // texel. With a width of 3, frame 15, bone 0, row 1 starts at texel 15 * 3 + 1 = 46,
            // which is byte 46 * 4 * 2 = 368. memcpy is used because a byte buffer may not be read
            // directly as uint16_t.
            std::memcpy(&half, upload->bytes.data() + ((frame * upload->width + 3 * bone + row) * 4 + c) * 2, 2);
            out[c] = glm::unpackHalf1x16(half);
        }
        return out;
    }

    // Filled by load only. After read_model the results are in the reader's tables and these stay
    // empty.
    io::mesh_table meshes;
    io::image_table images;
    io::material_table materials;
    io::component_table components;
    io::render_target_table targets;
};

// N is deduced from both arguments, so arrays of different length do not compile. The tolerance is
// absolute; values such as 1000 and 500 still pass after the trip through half floats because a
// half can hold both exactly.
template <size_t N>
void expect_near(const std::array<float, N>& actual, const std::array<float, N>& expected) {
    for (size_t i = 0; i < N; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-3f) << "element " << i;
}

strings samplers_of(const assets::material& m) { return m.get_samplers(); }

// Compared as whole vectors, so the order counts as well as the names. "vnt_BONES" stands before
// "emissive" here, while for a described material it comes after the samplers listed there.
const strings metallic_samplers = {"base_color",   "metallic_roughness", "normal",  "tex_ibl_diff",
                                   "tex_ibl_spec", "vnt_BONES",          "emissive"};
// The metallic list with "transmissive" and "background" added at the end, so the positions of the
// first seven samplers are the same for both kinds.
const strings transmissive_samplers = {"base_color",   "metallic_roughness", "normal",
                                       "tex_ibl_diff", "tex_ibl_spec",       "vnt_BONES",
                                       "emissive",     "transmissive",       "background"};

TEST(gltf_loader, a_skinned_animated_textured_glb_becomes_mesh_materials_textures_and_instance) {
    gltf_fixture f;
    f.folder.write("model.glb", test::as_text(test::skinned_animated_model().glb()));
    f.read_model("model.glb");

    const auto mesh = f.mesh();
    // The order matters beyond this line: it is also the order in which the tests expect
    // sub-geometries to be listed and drawn, with see-through ones after opaque ones.
    EXPECT_EQ(mesh->get_sub_geometries(), (strings{"Skin", "Glass"})); // blended and transmissive last
    EXPECT_EQ(mesh->get_animations(), (strings{"walk", "idle"}));
    EXPECT_EQ(mesh->get_bones_count(), 1u);
    // The bone hierarchy is filled only for a model loaded with physics; the next test has the
    // opposite case with the same model.
    EXPECT_TRUE(mesh->get_hierarchy().parent_indices_.empty());

    // Generated materials: shaders by type, samplers in order, slot images bound, IBL entries empty.
    const auto skin = f.material("Skin");
    // The shader path is chosen by material type and by physics: this one is metallic and loaded
    // without physics, so it gets the plain pair. Glass below gets the transmissive vertex shader.
    EXPECT_EQ(skin->get_vs_path(), "vnt_shaders/vnt/lib/gltf.vert");
    EXPECT_EQ(skin->get_fs_path(), "vnt_shaders/vnt/lib/gltf.frag");
    EXPECT_EQ(samplers_of(*skin), metallic_samplers);
    EXPECT_EQ(skin->get_image("base_color"), engine_asset<assets::image>(f.reader->images().at("Skin_base_color")));
    EXPECT_EQ(skin->get_image("tex_ibl_diff"), nullptr);
    // Three states differ here: the key exists, and its value is null. count shows the first,
    // since at would throw for an absent key, and at shows the second. The sampler bound to it is
    // therefore null too.
    EXPECT_EQ(f.reader->images().count("ibl_diff.ktx"), 1u);
    EXPECT_EQ(f.reader->images().at("ibl_diff.ktx"), nullptr);
    // A material read from a description is serializable; one generated from the model is not.
    EXPECT_FALSE(skin->is_serializable());
    const auto state = skin->get_state();
    EXPECT_EQ(state.blending, api::blending_mode::OFF);
    EXPECT_TRUE(state.zwrite && state.ztest && state.color_write);
    EXPECT_FALSE(state.back_faces || state.coverage);
    const auto strength = skin->find_parameter("vnt_spec_aa_strength");
    // Stops the test here, because the next line reads through the pointer.
    ASSERT_NE(strength, nullptr);
    EXPECT_FLOAT_EQ(strength->get_vector4().x, 0.5f);

    const auto glass = f.material("Glass");
    EXPECT_EQ(glass->get_vs_path(), "vnt_shaders/vnt/lib/gltf_transmissive.vert");
    // Glass has nine samplers yet seven slot textures below: "_diffuse" and "_spec_gloss" have a
    // texture but no sampler in this list, while the image-based lighting, bone and background
    // samplers have no slot texture.
    EXPECT_EQ(samplers_of(*glass), transmissive_samplers);
    EXPECT_EQ(glass->get_state().blending, api::blending_mode::ALPHA);
    EXPECT_NE(glass->get_image("background"), nullptr);
    // The extra default slots of a transmissive material are made but not bound.
    for (const char* slot :
         {"_base_color", "_metallic_roughness", "_normal", "_emissive", "_transmissive", "_diffuse", "_spec_gloss"})
        EXPECT_EQ(f.reader->images().count(std::string("Glass") + slot), 1u) << slot;

    // Slot textures: the PNG's 2x2 pixels, the defaults one pixel; mipmaps, no tiling, linear.
    const auto* base = f.upload_of(f.reader->images().at("Skin_base_color"));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->width, 2u);
    EXPECT_EQ(base->format, api::pixel_format_type::RGBA8);
    // Only the first four bytes are compared: one RGBA pixel, opaque red. The upload holds 2 x 2
    // pixels.
    EXPECT_EQ(std::vector<unsigned char>(base->bytes.begin(), base->bytes.begin() + 4),
              (std::vector<unsigned char>{255, 0, 0, 255}));
    EXPECT_TRUE(base->mipmaps);
    EXPECT_FALSE(base->tiling);
    EXPECT_EQ(base->filtering, uint32_t(api::texture_filtering_mode::LINEAR));
    const auto* diffuse = f.upload_of(f.reader->images().at("Glass_diffuse"));
    ASSERT_NE(diffuse, nullptr);
    EXPECT_EQ(diffuse->width, 1u);
    // Comparing the whole vector also proves the size: four bytes are exactly one RGBA pixel,
    // white and opaque. The specular-glossiness default below differs only in its alpha of 127.
    EXPECT_EQ(diffuse->bytes, (std::vector<unsigned char>{255, 255, 255, 255}));
    const auto* gloss = f.upload_of(f.reader->images().at("Glass_spec_gloss"));
    ASSERT_NE(gloss, nullptr);
    EXPECT_EQ(gloss->bytes, (std::vector<unsigned char>{255, 255, 255, 127}));

    // The blend-shape texture: a KTX upload with point filtering and no mipmaps.
    const auto* shapes = f.upload_of(f.reader->images().at("m_blend_shapes"));
    ASSERT_NE(shapes, nullptr);
    // The data goes up as a KTX container and not as plain pixels. Point filtering matters because
    // each texel is a value to be fetched as it is, and blending neighbours would mix unrelated
    // ones.
    EXPECT_TRUE(shapes->is_ktx);
    EXPECT_FALSE(shapes->mipmaps);
    EXPECT_EQ(shapes->filtering, uint32_t(api::texture_filtering_mode::POINT));

    // The mesh instance: the mesh, one material per sub-geometry, visible, the first animation looped.
    auto instance = std::dynamic_pointer_cast<components::mesh_instance>(f.reader->components().at("m_mesh_instance"));
    // The cast gives null both for a null entry and for a component of another class, so this one
    // check covers the two.
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->get_mesh(), f.reader->meshes().at("m"));
    // The instance and the material table share one object, so a change made through either is
    // seen by the other.
    EXPECT_EQ(instance->get_sub_geometry_material("Skin"), f.reader->materials().at("Skin"));
    EXPECT_EQ(instance->get_sub_geometry_material("Glass"), f.reader->materials().at("Glass"));
    EXPECT_TRUE(instance->is_visible());
    EXPECT_EQ(instance->get_animation(), "walk");
    EXPECT_EQ(instance->get_animation_mode(), api::animation_mode::loop);
    EXPECT_TRUE(instance->is_animation_playing());

    // Baked at 30 per second: 30 frames for one second; the root's scale 1000 and quarter turn about
    // X in every matrix (y becomes z), the joint's move of +1 in x at frame 15 scaled to 500.
    const auto& walk = mesh->get_animations_data().at(0).second;
    // One second at 30 frames gives 30 frames. The frame time is 1000000000 / 30 cut to 33333333
    // ns, and 30 of those make 999999990 ns, so the duration is kept as a value of its own and not
    // worked out from the frames.
    EXPECT_EQ(walk.frames_size_, 30u);
    EXPECT_EQ(walk.frame_duration_, 33333333u);
    EXPECT_EQ(walk.duration_, 1000000000u);
    // Frame 15 of 30 is the pose at half a second. A row holds three rotation and scale factors
    // and then the translation, so the 500 in row 0 is an x offset of 0.5 times the scale of 1000.
    const auto row0 = f.bone_row(*mesh, 0, 15, 0, 0);
    const auto row1 = f.bone_row(*mesh, 0, 15, 0, 1);
    const auto row2 = f.bone_row(*mesh, 0, 15, 0, 2);
    expect_near(row0, {1000, 0, 0, 500});
    // Read as a product, the point (0, 1, 0) gives 0 here and 1000 in row 2, so y turns into z.
    // The point (0, 0, 1) gives -1000 here, so z turns into -y.
    expect_near(row1, {0, 0, -1000, 0});
    expect_near(row2, {0, 1000, 0, 0});
}

TEST(gltf_loader, an_entity_model_with_physics_uses_the_physics_shaders_and_the_static_pose) {
    gltf_fixture f;
    f.folder.write("model.glb", test::as_text(test::skinned_animated_model().glb()));
    f.read(R"({"scene": "x", "entities": {"e": {"components": {"mesh_instance": {"mesh": "model.glb",
        "use_physics": true}}}}})");
    // The mesh is named after its entity, "e" plus "_mesh", and not after its file. "walk" and
    // "idle" are left out with physics: the single "static" animation takes their place.
    const auto mesh = f.mesh("e_mesh");
    EXPECT_EQ(mesh->get_animations(), (strings{"static"}));
    const auto& hierarchy = mesh->get_hierarchy();
    // The root is bone 0 and has itself as parent, so code that climbs the hierarchy has to stop
    // where a bone is its own parent, not at a special value. Parent indices are single bytes.
    EXPECT_EQ(hierarchy.parent_indices_, (std::vector<uint8_t>{0}));
    EXPECT_EQ(hierarchy.bone_names_, (strings{"root"}));
    // The root joint's static key is its world matrix: the root's scale and quarter turn.
    const auto& keys = mesh->get_animations_data().at(0).second.keys_;
    // One bone in one frame makes one key. The size is checked first because keys[0] is read next.
    ASSERT_EQ(keys.size(), 1u);
    // The twelve numbers are three rows of four, laid out like the baked rows of the test above.
    // The last number of each row, the translation, is 0 since no animation moves the joint.
    expect_near(keys[0], {1000, 0, 0, 0, 0, 0, -1000, 0, 0, 1000, 0, 0});
    const auto skin = f.material("Skin");
    // Physics changes the vertex shader alone; the fragment shader is the same as without it, and
    // the transmissive material changes in the same way.
    EXPECT_EQ(skin->get_vs_path(), "vnt_shaders/vnt/lib/gltf_physics.vert");
    EXPECT_EQ(skin->get_fs_path(), "vnt_shaders/vnt/lib/gltf.frag");
    EXPECT_EQ(f.material("Glass")->get_vs_path(), "vnt_shaders/vnt/lib/gltf_transmissive_physics.vert");
    // The entity carries the model's mesh instance, playing "static" in a loop.
    auto instance =
        std::dynamic_pointer_cast<components::mesh_instance>(f.reader->components().at("e_mesh_mesh_instance"));
    // The component's key is the mesh name "e_mesh" plus "_mesh_instance", hence the doubled
    // "mesh" in it.
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->get_animation(), "static");
    EXPECT_EQ(instance->get_animation_mode(), api::animation_mode::loop);
    EXPECT_NE(f.reader->entities().at("e")->get_component(api::component_type::MESH_INSTANCE), nullptr);
}

// A quad model: `primitives` primitives with these material indices (-1: none), `materials` plain
// materials "mat0", "mat1", ...
gltf_model_writer quad_model(const std::vector<int>& primitives, int materials) {
    // The primitives are written before the materials they refer to, and no index is compared with
    // the number of materials. That lets a test ask for an index that does not exist, as {0, 7}
    // with one material does.
    gltf_model_writer w;
    json list = json::array();
    // Any negative index leaves the "material" key out entirely, which in glTF means the primitive
    // has no material.
    for (int m : primitives) list.push_back(test::quad_primitive(w, m >= 0 ? json{{"material", m}} : json::object()));
    w.root_node({{"mesh", w.add("meshes", {{"primitives", list}})}});
    for (int i = 0; i < materials; ++i) w.add("materials", {{"name", "mat" + std::to_string(i)}});
    return w;
}

TEST(gltf_loader, primitives_without_a_valid_material_get_default_materials_of_their_own) {
    struct row {
        std::vector<int> primitives;
        int materials;
        strings sub_geometries;
    };
    // A default material is added behind the model's own, and its number is its place in the
    // joined list: with three materials the first default is "default_3", with none it is
    // "default_0". Index 7 with one material counts as no material and gives "default_1". In the
    // first row no primitive uses mat0 to mat2, and they are listed all the same.
    const std::vector<row> rows = {
        {{-1}, 3, {"mat0", "mat1", "mat2", "default_3"}},
        {{-1, -1}, 0, {"default_0", "default_1"}},
        {{0, 7}, 1, {"mat0", "default_1"}},
    };
    for (const auto& r : rows) {
        gltf_fixture f;
        f.folder.write("quad.gltf", quad_model(r.primitives, r.materials).gltf_text());
        f.read_model("quad.gltf");
        EXPECT_EQ(f.mesh()->get_sub_geometries(), r.sub_geometries);
        // The last name is a default material in every row, so the checks below are about the
        // added material and not one from the file.
        const auto& last = r.sub_geometries.back();
        EXPECT_EQ(f.material(last)->get_vs_path(), "vnt_shaders/vnt/lib/gltf.vert");
        EXPECT_EQ(samplers_of(*f.material(last)), metallic_samplers);
        // A model without animations plays "static" in a loop.
        EXPECT_EQ(f.mesh()->get_animations(), (strings{"static"}));
        auto instance = f.reader->components().at("m_mesh_instance")->as_mesh_instance();
        EXPECT_EQ(instance->get_animation(), "static");
        EXPECT_EQ(instance->get_sub_geometry_material(last), f.reader->materials().at(last));
        // No morph targets: no blend-shape texture.
        EXPECT_EQ(f.reader->images().count("m_blend_shapes"), 0u);
    }
}

TEST(gltf_loader, described_materials_replace_generated_ones) {
    gltf_fixture f;
    // One primitive for each of three materials: mat0 has a full description, mat1 a sparse one,
    // and mat2 none, so it shows that descriptions replace materials one by one.
    f.folder.write("quad.gltf", quad_model({0, 1, 2}, 3).gltf_text());
    f.folder.write("shaders/own.vert", "void main() {}");
    f.folder.write("shaders/own.frag", "void main() {}");
    const json state = {
        {"blend", "add"}, {"zwrite", false}, {"ztest", true}, {"colorwrite", true}, {"backfaces", true}};
    // A copy, so the changes below do not reach the state that mat0 uses.
    json capital = state;
    capital["blend"] = "Alpha";
    capital["coverage"] = true;
    // The three samplers of mat0 are three cases: an image the loader makes for this material's
    // slot, a name nothing defines, and no image at all. The last two leave the sampler in place
    // without an image.
    const json materials = {
        {"mat0",
         {{"path", "shaders/own"},
          {"state", state},
          {"samplers",
           {{{"name", "a"}, {"image", "mat0_base_color"}}, {{"name", "b"}, {"image", "nothing"}}, {{"name", "c"}}}},
          {"parameters",
           {{"tint", {{"type", "vec4"}, {"value", {1, 2, 3, 4}}}},
            {"pose", {{"type", "mat4x4"}, {"value", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}}}}},
          {"geometry_topology", "triangles_strip"},
          {"instance_count", 3}}},
        {"mat1",
         {{"path", "shaders/own"}, {"state", capital}, {"samplers", json::array()}, {"geometry_topology", "x"}}},
    };
    // A description can name "mat0_base_color" although the config defines no such image, because
    // the slot textures are made before the description is read.
    f.read_model("quad.gltf", materials);

    const auto own = f.material("mat0");
    EXPECT_EQ(own->get_vs_path(), "shaders/own.vert");
    // "vnt_BONES" is the mesh instance's, bound when it takes the material.
    EXPECT_EQ(samplers_of(*own), (strings{"a", "b", "c", "vnt_BONES"}));
    // The description asks for the image by its table key, and the material ends up with the very
    // object in the table.
    EXPECT_EQ(own->get_image("a"), engine_asset<assets::image>(f.reader->images().at("mat0_base_color")));
    EXPECT_EQ(own->get_image("b"), nullptr);
    EXPECT_EQ(f.reader->images().count("nothing"), 1u); // looked up with insertion
    EXPECT_EQ(own->get_state().blending, api::blending_mode::ADD);
    EXPECT_FALSE(own->get_state().zwrite);
    // The name is spelled as the enumerator is. An unknown name does not fail: mat1 has "x" and
    // gets a triangle list below.
    EXPECT_EQ(own->get_geometry_topology(), api::geometry_topology::triangles_strip);
    EXPECT_EQ(own->get_instance_count(), 3);
    EXPECT_TRUE(own->is_serializable());
    const auto tint = own->find_parameter("tint")->get_vector4();
    EXPECT_EQ((std::array<float, 4>{tint.x, tint.y, tint.z, tint.w}), (std::array<float, 4>{1, 2, 3, 4}));
    const auto pose = own->find_parameter("pose")->get_mat4x4();
    EXPECT_EQ(pose.m11, 1.f);
    EXPECT_EQ(pose.m12, 2.f); // the first four numbers are the first column
    // The first digit is the column and the second the row: numbers 1 to 4 fill m11 to m14, so the
    // fifth starts the second column at m21 and the sixteenth ends up in m44.
    EXPECT_EQ(pose.m21, 5.f);
    EXPECT_EQ(pose.m44, 16.f);
    // The slot textures are made for described materials too.
    EXPECT_EQ(f.reader->images().count("mat0_normal"), 1u);

    const auto capitalised = f.material("mat1");
    EXPECT_EQ(capitalised->get_state().blending, api::blending_mode::OFF); // "Alpha" is not "alpha"
    EXPECT_TRUE(capitalised->get_state().coverage);
    EXPECT_EQ(capitalised->get_geometry_topology(), api::geometry_topology::triangles_list);
    // Without a description: generated.
    EXPECT_EQ(f.material("mat2")->get_vs_path(), "vnt_shaders/vnt/lib/gltf.vert");
}

TEST(gltf_loader, bad_material_descriptions_fail_naming_what_is_wrong) {
    const json state = {
        {"blend", "off"}, {"zwrite", true}, {"ztest", true}, {"colorwrite", true}, {"backfaces", false}};
    // Wraps one parameter, named "p", in a description that is otherwise complete, so that the
    // parameter is the only thing left to fail. The messages below name that "p".
    auto with_parameter = [&](const json& parameter) {
        return json{
            {"path", "shaders/own"}, {"state", state}, {"samplers", json::array()}, {"parameters", {{"p", parameter}}}};
    };
    struct row {
        const char* name;
        json description;
        std::string error;
    };
    // The texts are compared whole. Some end in the source text of the condition that failed, such
    // as state_iter != json_material.end(), so renaming a variable in the loader changes the
    // message and this table with it.
    const std::vector<row> rows = {
        {"no state", {{"path", "shaders/own"}, {"samplers", json::array()}}, "state_iter != json_material.end()"},
        {"unknown type", with_parameter({{"type", "vec3"}, {"value", {1, 2, 3}}}),
         "'p': unknow parameter type: 'vec3'. Valid types are: 'vec4', 'mat4x4'."},
        {"short vec4", with_parameter({{"type", "vec4"}, {"value", {1, 2, 3}}}), "`p`: `value` needs 4 numbers"},
        {"short mat4x4", with_parameter({{"type", "mat4x4"}, {"value", {1, 2, 3, 4}}}),
         "`p`: `value` needs 16 numbers"},
        {"no type", with_parameter({{"value", {1, 2, 3, 4}}}),
         "Unspecified type in parameter p: type_it != parameter.value().end()"},
        {"no value", with_parameter({{"type", "vec4"}}),
         "Unspecified value in parameter p: value_it != parameter.value().end()"},
        {"blend missing",
         {{"path", "shaders/own"}, {"state", {{"zwrite", true}}}, {"samplers", json::array()}},
         "key 'blend' not found"},
    };
    // A new fixture for each row, since a failed load leaves assets behind that the next row would
    // otherwise find.
    for (const auto& r : rows) {
        gltf_fixture f;
        f.folder.write("quad.gltf", quad_model({0}, 1).gltf_text());
        f.folder.write("shaders/own.vert", "void main() {}");
        f.folder.write("shaders/own.frag", "void main() {}");
        // Caught as std::exception, the common base, so the rows need not all throw the same
        // class.
        const std::string error = test::error_message<std::exception>([&] {
            f.read_model("quad.gltf", {{"mat0", r.description}});
        });
        EXPECT_EQ(error, r.error) << r.name;
        // What came before stays: the mesh and the slot textures; the material is not in the table.
        EXPECT_EQ(f.reader->materials().count("mat0"), 0u) << r.name;
        // Looked up in the asset store directly. It shows that a failed load is not rolled back:
        // textures made before the description was read stay in the store.
        EXPECT_NE(f.assets->find_image("mat0_base_color"), nullptr) << r.name;
    }
}

TEST(gltf_loader, described_materials_read_shader_paths_and_defines_like_the_material_section) {
    gltf_fixture f;
    f.folder.write("quad.gltf", quad_model({0}, 1).gltf_text());
    for (const char* file : {"shaders/v.vert", "shaders/f.frag"}) f.folder.write(file, "void main() {}");
    const json state = {
        {"blend", "off"}, {"zwrite", true}, {"ztest", true}, {"colorwrite", true}, {"backfaces", false}};
    // Here the two shaders have separate paths, where "path" in the tests above names both at
    // once. The extensions .vert and .frag are added by the engine, so the description leaves them
    // out.
    f.read_model(
        "quad.gltf",
        {{"mat0", {{"vs_path", "shaders/v"}, {"fs_path", "shaders/f"}, {"state", state}, {"defines", {"A"}}}}});
    const auto own = f.material("mat0");
    EXPECT_EQ(own->get_vs_path(), "shaders/v.vert");
    EXPECT_EQ(own->get_fs_path(), "shaders/f.frag");
    EXPECT_EQ(own->get_defines(), std::vector<std::string>{"A"});
    // No "samplers": optional, as in the material section.
}

TEST(gltf_loader, transmission_background_is_made_once_and_a_second_load_reuses_the_objects) {
    gltf_fixture f;
    f.folder.write("model.glb", test::as_text(test::skinned_animated_model().glb()));
    // Uses load and its own tables, because the test has to load the same model twice into the
    // same tables.
    f.load("model.glb");
    const auto background = f.images.at("vnt_transmission_background");
    ASSERT_NE(background, nullptr);
    const auto attachment = engine_asset<assets::attachment>(background);
    // The name inside the asset and the key in the table differ: the key has the prefix "vnt_",
    // the attachment's own name does not.
    EXPECT_EQ(attachment->get_name(), "transmission_background");
    EXPECT_EQ(attachment->get_attachment_type(), api::attachment_type::COLOR);
    const auto info = attachment->get_info();
    // What the attachment held before does not matter, but what is drawn into it must be kept,
    // since transmissive materials sample it afterwards.
    EXPECT_EQ(info.load_op, api::attachment_load_op::DONT_CARE);
    EXPECT_EQ(info.store_op, api::attachment_store_op::SAVE);
    // Mipmaps and trilinear filtering belong together: trilinear filtering blends between mip
    // levels, so without generated levels there would be nothing for it to blend.
    EXPECT_TRUE(info.generate_mipmaps);
    EXPECT_EQ(attachment->get_filtering_mode(), api::texture_filtering_mode::TRILINEAR);
    const auto target = f.targets.at("vnt_transmission_bg");
    EXPECT_EQ(target->get_attachments().at(0), background);
    // The count before the second load; the same count is checked after it.
    EXPECT_EQ(f.assets->get_render_targets().size(), 1u);

    // The objects of the first load are kept so that the second can be compared by pointer: equal
    // pointers mean reuse, where equal names could also be a fresh copy.
    const auto mesh = f.meshes.at("m");
    const auto skin = f.materials.at("Skin");
    const auto instance = f.components.at("m_mesh_instance");
    const auto texture = f.images.at("Skin_base_color");
    const auto uploads =
        std::count_if(f.engine->texture_uploads().begin(), f.engine->texture_uploads().end(), [&](const auto& u) {
            // Counts by texture id and not over all uploads, so the other textures of the model do
            // not affect the number.
            return u.texture == engine_asset<assets::image>(texture)->get_texture_id();
        });
    f.load("model.glb");
    EXPECT_EQ(f.meshes.at("m"), mesh);
    EXPECT_EQ(f.materials.at("Skin"), skin);
    EXPECT_EQ(f.components.at("m_mesh_instance"), instance); // the first entry stays
    EXPECT_EQ(f.images.at("Skin_base_color"), texture);
    EXPECT_EQ(f.images.at("vnt_transmission_background"), background);
    EXPECT_EQ(f.assets->get_render_targets().size(), 1u); // no second background target
    const auto again =
        std::count_if(f.engine->texture_uploads().begin(), f.engine->texture_uploads().end(), [&](const auto& u) {
            return u.texture == engine_asset<assets::image>(texture)->get_texture_id();
        });
    EXPECT_EQ(again, uploads + 1); // the texture received its pixels again
}

// Two models whose materials share names: the second model's materials and slot textures are its
// own, so neither its bone texture nor its pixels reach the first model's materials.
TEST(gltf_loader, models_whose_materials_share_names_keep_materials_and_textures_of_their_own) {
    gltf_fixture f;
    f.folder.write("model.glb", test::as_text(test::skinned_animated_model().glb()));
    // The order decides who keeps the plain names: "a" comes first and gets "Skin" and "Glass", so
    // "b" finds them taken and puts its own name in front.
    f.load("model.glb", "a");
    f.load("model.glb", "b");
    const auto a = f.components.at("a_mesh_instance")->as_mesh_instance();
    const auto b = f.components.at("b_mesh_instance")->as_mesh_instance();
    for (const std::string name : {"Skin", "Glass"}) {
        // Both instances are asked for the same sub-geometry name. Only the name of the material
        // asset gets the prefix, never that of the sub-geometry.
        const auto first = engine_asset<assets::material>(a->get_sub_geometry_material(name));
        const auto second = engine_asset<assets::material>(b->get_sub_geometry_material(name));
        ASSERT_NE(first, nullptr) << name;
        ASSERT_NE(second, nullptr) << name;
        EXPECT_NE(first, second) << name;
        EXPECT_EQ(first->get_name(), name);
        EXPECT_EQ(second->get_name(), "b_" + name);
        EXPECT_EQ(f.materials.at(name), a->get_sub_geometry_material(name)); // the map keeps the first
        EXPECT_EQ(f.materials.at("b_" + name), b->get_sub_geometry_material(name));
        // Each binds its own mesh's bones and its own slot textures.
        EXPECT_EQ(first->get_image("vnt_BONES"), engine_asset<assets::mesh>(f.meshes.at("a"))->get_animation_track(0));
        EXPECT_EQ(second->get_image("vnt_BONES"), engine_asset<assets::mesh>(f.meshes.at("b"))->get_animation_track(0));
        EXPECT_EQ(second->get_image("normal"), engine_asset<assets::image>(f.images.at("b_" + name + "_normal")));
        // The pixels of both textures are equal, so only the pointers can show that they are
        // separate images.
        EXPECT_NE(first->get_image("normal"), second->get_image("normal")) << name;
    }
    // A name taken twice over gets a number; loading "b" again keeps its names.
    f.folder.write("shaders/own.vert", "void main() {}");
    f.folder.write("shaders/own.frag", "void main() {}");
    // Takes the second choice in advance: "Skin" belongs to "a" and "c_Skin" exists from here on,
    // so model "c" goes on to "c_Skin (2)". The material is made in the asset store and never put
    // in f.materials, so the loader has to look for taken names in the store.
    f.assets->create_material_ext("c_Skin", "shaders/own", "shaders/own", 0, {});
    f.load("model.glb", "c");
    EXPECT_EQ(f.components.at("c_mesh_instance")->as_mesh_instance()->get_sub_geometry_material("Skin")->get_name(),
              "c_Skin (2)");
    // Kept to compare after the reload. "b_Skin" is taken by then, but by the same model, so it is
    // used again and no "b_Skin (2)" appears.
    const auto b_skin = b->get_sub_geometry_material("Skin");
    f.load("model.glb", "b");
    EXPECT_EQ(f.assets->find_material("b_Skin (2)"), nullptr);
    EXPECT_EQ(f.components.at("b_mesh_instance")->as_mesh_instance()->get_sub_geometry_material("Skin"), b_skin);
}

TEST(gltf_loader, a_draco_compressed_gltf_loads_like_a_plain_one) {
    gltf_fixture f;
    f.folder.write("engine.gltf", test::draco_quad_model().gltf_text());
    f.read_model("engine.gltf");
    EXPECT_EQ(f.mesh()->get_sub_geometries(), (strings{"default_0"}));
    // The engine records every mesh it is given, so the one under test is found by its name and
    // not by its position.
    const auto& recorded = f.engine->meshes();
    const auto found = std::find_if(recorded.begin(), recorded.end(), [](const auto& m) { return m.name == "m"; });
    ASSERT_NE(found, recorded.end());
    // A single range that starts at 0 and has 6 indices, which is two triangles. The vertex data
    // is 4 corners of 32 bytes, 128 in all, so the decoder has kept the corners shared.
    EXPECT_EQ(found->ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 6}}));
    EXPECT_EQ(found->vertex_bytes, 4u * 32u);
}

TEST(gltf_loader, failures_name_the_model_and_what_is_wrong) {
    // Each broken model starts as a quad with one material that loads, and then one thing in it is
    // changed, so the error can only come from that change.
    gltf_model_writer no_scene = quad_model({0}, 1);
    no_scene.doc.erase("scenes");
    gltf_model_writer missing_buffer = quad_model({0}, 1);
    json missing_buffer_doc = missing_buffer.with_buffer("missing.bin");
    gltf_model_writer missing_image = quad_model({0}, 1);
    json missing_image_doc = json::parse(missing_image.gltf_text());
    // The chain has to be complete for the image to be used: the material points to texture 0, and
    // the texture to image 0.
    missing_image_doc["images"] = {{{"uri", "missing.png"}}};
    missing_image_doc["textures"] = {{{"source", 0}}};
    missing_image_doc["materials"][0]["pbrMetallicRoughness"] = {{"baseColorTexture", {{"index", 0}}}};
    json refused = json::parse(quad_model({0}, 1).gltf_text());
    // No texture or material refers to this image. The name is refused while the file is parsed,
    // whether or not the image is used.
    refused["images"] = {{{"uri", "../x.png"}}};
    struct row {
        const char* name;
        std::string file;
        std::string contents;
        std::string error; // the start of the message
    };
    // Most rows hold only the start of the message, because the rest is the parser's own wording.
    // The last row is just the four magic bytes of a GLB, with no header after them.
    const std::vector<row> rows = {
        {"upper-case .GLB is JSON text", "model.GLB", test::as_text(quad_model({0}, 1).glb()), "gltf loading error:"},
        {"no scene", "model.gltf", no_scene.gltf_text(), "model doesn't have any scene: !model.scenes.empty()"},
        {"missing buffer", "model.gltf", missing_buffer_doc.dump(), "gltf loading error:"},
        {"missing image", "model.gltf", missing_image_doc.dump(), "gltf: image 0 has no decoded pixels"},
        {"refused image name", "model.gltf", refused.dump(),
         "gltf loading error: refused file name '../x.png' on file model.gltf"},
        {"not a model", "model.glb", "glTF", "gltf loading error:"},
    };
    for (const auto& r : rows) {
        gltf_fixture f;
        f.folder.write(r.file, r.contents);
        const std::string error = test::error_message<std::exception>([&] { f.load(r.file); });
        // rfind with position 0 can match only at the start, so this is a "starts with" check.
        EXPECT_EQ(error.rfind(r.error, 0), 0u) << r.name << ": " << error;
        // The common prefix alone would also fit a parse error, so this row must name the absent
        // file as well.
        if (std::string(r.name) == "missing buffer") {
            EXPECT_NE(error.find("missing.bin"), std::string::npos) << error;
        }
    }
    // Through the reader, for an asset and for an entity's model: the resource manager's error.
    for (const std::string config : {R"({"scene": "x", "assets": {"meshes": {"m": "absent.glb"}}})",
                                     R"({"scene": "x", "entities": {"e": {"components": {"mesh_instance":
                                         {"mesh": "absent.glb"}}}}})"}) {
        // The error has to be the same for a mesh listed in the assets and for a model named by an
        // entity, although the two reach the loader by different ways.
        gltf_fixture f;
        EXPECT_EQ(f.read_error(config).rfind("Resource not found with specified URL: \"absent.glb\"", 0), 0u) << config;
    }
}

// Named Debian sample models: what each becomes, or the error it fails with.
TEST(gltf_loader, assimp_sample_models_load_as_expected_or_fail_with_their_errors) {
    // The path is that of an installed package, so on a machine without it the whole test is
    // skipped, the engine comparison at its end included.
    const std::filesystem::path samples = "/usr/share/assimp/models/glTF2";
    if (!std::filesystem::exists(samples)) GTEST_SKIP() << "assimp-testmodels is not installed";
    // A row is one of two kinds: with an empty error the model must load and the other fields are
    // compared; with an error they are ignored and may stay empty.
    struct row {
        const char* file;
        strings sub_geometries; // for a model that loads
        std::string animation;  // its first animation
        bool blend_shapes;
        std::string vertex_shader; // of its first sub-geometry's material
        std::string error;         // in the message of a model that fails
    };
    const std::string gltf_vs = "vnt_shaders/vnt/lib/gltf.vert";
    const std::vector<row> rows = {
        {"BoxTextured-glTF/BoxTextured.gltf", {"Texture"}, "static", false, gltf_vs, ""},
        {"BoxTextured-glTF-Binary/BoxTextured.glb", {"Texture"}, "static", false, gltf_vs, ""},
        {"BoxTextured-glTF-Embedded/BoxTextured.gltf", {"Texture"}, "static", false, gltf_vs, ""},
        {"BoxTextured-glTF-pbrSpecularGlossiness/BoxTextured.gltf",
         {"Texture"},
         "static",
         false,
         "vnt_shaders/vnt/lib/gltf_specular_glossiness.vert",
         ""},
        // Its one animation has no name: the unnamed animation plays.
        {"simple_skin/simple_skin.gltf", {"default_0"}, "", false, gltf_vs, ""},
        {"glTF-Sample-Models/AnimatedMorphCube-glTF/AnimatedMorphCube.gltf", {"Material"}, "static", true, gltf_vs, ""},
        {"glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_04.gltf",
         {"default_0"},
         "static",
         false,
         gltf_vs,
         ""},
        {"RecursiveNodes/RecursiveNodes.gltf", {}, "", false, "", "is reached twice"},
        {"IndexOutOfRange/IndexOutOfRange.gltf", {}, "", false, "", "is not below the vertex count"},
        {"IndexOutOfRange/AllIndicesOutOfRange.gltf", {}, "", false, "", "is not below the vertex count"},
        {"BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb", {}, "", false, "", "tangents generation failed."},
        {"MissingBin/BoxTextured.gltf", {}, "", false, "", "BoxTextured0.bin"},
        {"TestNoRootNode/NoScene.gltf", {}, "", false, "", "model doesn't have any scene"},
        // Triangle lists of 35 vertices lose their incomplete triangle; line primitives are skipped.
        {"IncorrectVertexArrays/Cube.gltf",
         {"default_0", "default_1", "default_2", "default_3"},
         "static",
         false,
         gltf_vs,
         ""},
    };
    for (const auto& r : rows) {
        const auto path = samples / r.file;
        gltf_fixture f;
        // The model's own folder becomes a base URL, so that buffers and images lying beside it
        // are found by their relative names.
        f.resources->add_base_url("file://" + path.parent_path().string() + "/");
        const std::string name = path.filename().string();
        if (!r.error.empty()) {
            const std::string error = test::error_message<std::exception>([&] { f.load(name); });
            // Searched for anywhere in the message, because the text around it differs from one
            // model to the next.
            EXPECT_NE(error.find(r.error), std::string::npos) << r.file << ": " << error;
            continue;
        }
        // Stops the whole test at the first model that does not load, since the lookups below
        // would throw on the empty tables.
        ASSERT_NO_THROW(f.load(name)) << r.file;
        const auto mesh = engine_asset<assets::mesh>(f.meshes.at("m"));
        EXPECT_EQ(mesh->get_sub_geometries(), r.sub_geometries) << r.file;
        const auto instance = f.components.at("m_mesh_instance")->as_mesh_instance();
        EXPECT_EQ(instance->get_animation(), r.animation) << r.file;
        EXPECT_EQ(instance->get_animation_mode(), api::animation_mode::loop) << r.file;
        EXPECT_EQ(f.images.count("m_blend_shapes"), r.blend_shapes ? 1u : 0u) << r.file;
        // Index 0 needs a row with at least one sub-geometry, which each row without an error has;
        // keep that when adding one.
        const auto material = engine_asset<assets::material>(instance->get_sub_geometry_material(r.sub_geometries[0]));
        ASSERT_NE(material, nullptr) << r.file;
        EXPECT_EQ(material->get_vs_path(), r.vertex_shader) << r.file;
    }
    // The Draco engine: the plain engine's sub-geometries.
    std::vector<strings> engines;
    // The order matters below: the plain engine is pushed first and the Draco one second.
    for (const auto& [folder, file] : {std::pair{"2CylinderEngine-glTF-Binary", "2CylinderEngine.glb"},
                                       std::pair{"draco", "2CylinderEngine.gltf"}}) {
        gltf_fixture f;
        f.resources->add_base_url("file://" + (samples / folder).string() + "/");
        f.load(file);
        engines.push_back(engine_asset<assets::mesh>(f.meshes.at("m"))->get_sub_geometries());
        EXPECT_EQ(f.components.at("m_mesh_instance")->as_mesh_instance()->get_animation(), "static");
    }
    // The fixed count keeps the comparison below from passing on two empty lists.
    EXPECT_EQ(engines[0].size(), 34u);
    EXPECT_EQ(engines[1], engines[0]);
}

// The Debian sample models load or fail with an engine error; none crashes.
TEST(gltf_loader, the_assimp_sample_models_load_or_fail_cleanly) {
    const std::filesystem::path samples = "/usr/share/assimp/models/glTF2";
    if (!std::filesystem::exists(samples)) GTEST_SKIP() << "assimp-testmodels is not installed";
    int loaded = 0, failed = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(samples)) {
        const auto extension = entry.path().extension().string();
        // The comparison is case-sensitive, like the loader's own choice between binary and text,
        // so a file ending in .GLB is passed over.
        if (extension != ".gltf" && extension != ".glb") continue;
        // A new fixture for each file keeps names, tables and textures of one model from affecting
        // the next.
        gltf_fixture f;
        f.resources->add_base_url("file://" + entry.path().parent_path().string() + "/");
        const std::string name = entry.path().filename().string();
        // Only std::exception is caught. Anything else thrown leaves the loop and fails the test.
        try {
            f.load(name);
            ++loaded;
            EXPECT_NE(f.meshes.count("m"), 0u) << entry.path();
            EXPECT_NE(f.components.count("m_mesh_instance"), 0u) << entry.path();
        } catch (const std::exception& e) {
            ++failed;
            const std::string text = test::strip_location(e.what());
            EXPECT_FALSE(text.empty()) << entry.path();
            // The engine's errors start with "At " and their source location. An exception from a
            // library that reaches this point without being wrapped is caught too, but fails here
            // for lack of that start.
            EXPECT_EQ(std::string(e.what()).rfind("At ", 0), 0u) << entry.path() << ": " << e.what();
            std::printf("%s: %s\n", entry.path().filename().c_str(), text.c_str());
        }
    }
    // Without a lower limit the test would also pass if every model failed or the folder held
    // none.
    EXPECT_GT(loaded, 10);
    std::printf("assimp glTF2 samples: %d loaded, %d failed with an error\n", loaded, failed);
}

} // namespace
} // namespace vnt
