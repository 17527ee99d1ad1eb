// Faces, hands and morphs over the recording render engine: the auto-morph passes a face owns, the
// empty face slot, the materials of the three morph types with the name check of mesh morphs, and
// the missing-shader failures.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "scene_testing.hpp"
#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/hand.hpp"
#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/scene/internal/parameter.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

using namespace vnt;
namespace api = vnt::interfaces;

// Assets keep to the engine they are given, so the fixture owns it and a test's local assets are
// destroyed before it. The shader resources are declared first and thus exist before the engine
// and any asset.
struct face_assets : ::testing::Test {
    test::shader_resources resources;
    test::recording_render_engine engine;

    // The recorded shader a material created.
    const test::recording_render_engine::shader& shader_of(const assets::material& m) const {
        // at() throws for a handle that was not recorded, so a material without a shader fails the
        // test instead of yielding an empty entry.
        return engine.shaders().at(m.get_render_handle());
    }
    // Fetches the text through the resource manager, so the comparisons follow the shader files
    // and need no copy of their contents here.
    std::string source(const std::string& name) const {
        return resource_manager::instance().get_shader("vnt_shaders/vnt/lib/" + name);
    }
};

// Each pass bundles a render target, its colour attachment and a material. The table covers kinds
// 1 and 2, and entry 0 is then shown to be the same objects as entry 2.
TEST_F(face_assets, a_face_owns_a_regular_and_a_fisheye_pass_and_entry_0_is_the_fisheye_pass) {
    auto face = std::make_shared<assets::face>("f", &engine);
    EXPECT_EQ(face->get_name(), "f");
    EXPECT_EQ(face->get_index(), 0);
    EXPECT_EQ(face->get_face_mesh(), nullptr);

    struct expected_pass {
        unsigned kind;
        std::string target, attachment, shader;
        std::array<float, 4> clear;
        api::pixel_format_type format;
    };
    // The clear colour must stand for no deformation in each format. RGBA16F stores signed values
    // as they are, so that is 0. RGBA8 holds only 0 to 1 and is shifted by 0.5, so there it is
    // mid-grey; clearing it to 0 would read as a strong negative deformation wherever the mesh
    // does not draw.
    const expected_pass cases[] = {
        {1,
         "face auto morph rt",
         "face auto morph texture",
         "auto_morph",
         {0, 0, 0, 1},
         api::pixel_format_type::RGBA16F},
        {2,
         "face auto morph fisheye rt",
         "face auto morph fisheye texture",
         "auto_morph_fisheye",
         {0.5f, 0.5f, 0.5f, 1},
         api::pixel_format_type::RGBA8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto& pass = face->get_auto_morph(c.kind);
        EXPECT_EQ(pass.render_target->get_name(), c.target);
        EXPECT_EQ(pass.attachment->get_name(), c.attachment);
        // Copied into a std::array, which compares element by element in a single check.
        const api::vec4 clear = pass.attachment->get_info().clear_color;
        EXPECT_EQ((std::array<float, 4>{clear.x, clear.y, clear.z, clear.w}), c.clear);
        EXPECT_EQ(pass.attachment->get_info().format, c.format);
        ASSERT_EQ(pass.render_target->get_attachments().size(), 4u); // three colour slots and the depth slot
        EXPECT_EQ(pass.render_target->get_attachments()[0], pass.attachment);
        const auto& target = engine.passes().at(pass.render_target->get_render_handle());
        EXPECT_EQ(target.width, 256u);
        EXPECT_EQ(target.height, 256u);

        EXPECT_EQ(pass.material->get_name(), "vnt_shaders/vnt/lib/" + c.shader);
        const auto& shader = shader_of(*pass.material);
        // sources[0] is the vertex stage and sources[1] the fragment stage; first in each pair is
        // the source text.
        EXPECT_EQ(shader.desc.sources[0].first, source(c.shader + ".vert"));
        EXPECT_EQ(shader.desc.sources[1].first, source(c.shader + ".frag"));
        EXPECT_TRUE(shader.desc.defines.empty());
        const api::state s = pass.material->get_state();
        // The flags are compared in the order written: no depth write, no depth test, colour
        // writes on, back faces drawn, no coverage. Blending is off as well, so a texel holds the
        // shader's value itself and not a mix with the clear colour.
        EXPECT_EQ(std::vector<bool>({s.zwrite, s.ztest, s.color_write, s.back_faces, s.coverage}),
                  std::vector<bool>({false, false, true, true, false}));
        EXPECT_EQ(s.blending, api::blending_mode::OFF);
    }
    // Entry 0 shares all three objects with entry 2, so drawing into one is seen through the
    // other. Kind 1 stays separate, and 3 is beyond the last valid kind.
    const auto& zero = face->get_auto_morph(0);
    const auto& fisheye = face->get_auto_morph(2);
    EXPECT_EQ(zero.render_target, fisheye.render_target);
    EXPECT_EQ(zero.attachment, fisheye.attachment);
    EXPECT_EQ(zero.material, fisheye.material);
    EXPECT_NE(face->get_auto_morph(1).attachment, fisheye.attachment);
    test::expect_engine_error<std::logic_error>([&] { face->get_auto_morph(3); }, "kind <= 2");

    // A second face builds a set of its own under the same names.
    auto other = std::make_shared<assets::face>("g", &engine);
    // Attachment names are not unique across faces; only the pointer tells two faces' textures
    // apart.
    EXPECT_NE(other->get_auto_morph(2).attachment, fisheye.attachment);
    EXPECT_EQ(other->get_auto_morph(2).attachment->get_name(), fisheye.attachment->get_name());

    auto mesh = std::make_shared<assets::mesh>("m", &engine);
    face->set_face_mesh(mesh);
    face->set_index(3);
    EXPECT_EQ(face->get_face_mesh(), mesh);
    EXPECT_EQ(face->get_index(), 3);
    // Null is a valid argument for a full face and takes the mesh off again, whereas the empty
    // face below refuses null too.
    face->set_face_mesh(nullptr);
    EXPECT_EQ(face->get_face_mesh(), nullptr);
}

TEST_F(face_assets, an_empty_face_refuses_every_mesh_even_an_empty_one) {
    auto face = std::make_shared<assets::empty_face>("slot");
    face->set_index(2);
    EXPECT_EQ(face->get_index(), 2);
    EXPECT_EQ(face->get_name(), "slot");
    // The null entry matters: the refusal does not depend on the argument, so even clearing a slot
    // that holds nothing throws.
    const std::shared_ptr<api::mesh> meshes[] = {std::make_shared<assets::mesh>("m", &engine), nullptr};
    for (const auto& mesh : meshes) {
        test::expect_engine_error<std::logic_error>([&] { face->set_face_mesh(mesh); },
                                                    "empty_face can't contain mesh");
        EXPECT_EQ(face->get_face_mesh(), nullptr);
    }
    // An empty face is built without an engine, and neither a shader nor a pass has been recorded
    // by the end.
    EXPECT_TRUE(engine.shaders().empty());
    EXPECT_TRUE(engine.passes().empty());
}

// A hand also needs no engine. It starts with no mesh and NO_GESTURE, and setting the mesh or the
// gesture is a plain store.
TEST_F(face_assets, a_hand_keeps_its_mesh_and_the_last_gesture) {
    assets::hand hand("h");
    EXPECT_EQ(hand.get_name(), "h");
    EXPECT_EQ(hand.get_mesh(), nullptr);
    EXPECT_EQ(hand.get_gesture(), api::gesture_type::NO_GESTURE);
    hand.set_gesture(api::gesture_type::VICTORY);
    EXPECT_EQ(hand.get_gesture(), api::gesture_type::VICTORY);
    auto mesh = std::make_shared<assets::mesh>("m", &engine);
    hand.set_mesh(mesh);
    EXPECT_EQ(hand.get_mesh(), mesh);
}

// A MESH morph's material reads its weight through the define and samples the face and the
// static-position texture; BEAUTY and LIPS share the beauty shader and get neither.
TEST_F(face_assets, morph_materials_by_type) {
    // Passed to each case, including the beauty ones, so the sampler checks show that those types
    // ignore it.
    auto static_pos = std::make_shared<assets::attachment>("static pos texture", &engine);
    struct morph_case {
        api::morphing_type type;
        std::string name, shader;
        std::vector<std::string> defines;
        bool weighted;
    };
    // The define is built from the morph's name: "jaw" gives "MORPH_WEIGHT jaw_weight.x". "_Jaw2"
    // covers a leading underscore, a capital and a digit. "ja w" is accepted for BEAUTY because
    // that name does not enter the shader; as a MESH morph it is refused, as the next test shows.
    const morph_case cases[] = {
        {api::morphing_type::MESH, "jaw", "mesh_morph", {"MORPH_WEIGHT jaw_weight.x"}, true},
        {api::morphing_type::MESH, "_Jaw2", "mesh_morph", {"MORPH_WEIGHT _Jaw2_weight.x"}, true},
        {api::morphing_type::BEAUTY, "ja w", "beauty_morph", {}, false},
        {api::morphing_type::LIPS, "lips", "beauty_morph", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto morph = std::make_shared<assets::morphing>(c.name, c.type, static_pos, &engine);
        EXPECT_EQ(morph->get_name(), c.name);
        EXPECT_EQ(morph->get_morphing_type(), c.type);
        EXPECT_EQ(morph->get_warp_mesh(), nullptr);
        const auto& m = *morph->get_material();
        const std::string path = "vnt_shaders/vnt/lib/" + c.shader;
        EXPECT_EQ(m.get_name(), path);
        const auto& shader = shader_of(m);
        EXPECT_EQ(shader.desc.defines, c.defines);
        // A source pair holds the text first and then the path with its extension, while the
        // material's own name is the path without one.
        EXPECT_EQ(shader.desc.sources[0], std::make_pair(source(c.shader + ".vert"), path + ".vert"));
        EXPECT_EQ(shader.desc.sources[1], std::make_pair(source(c.shader + ".frag"), path + ".frag"));
        const api::state s = m.get_state();
        // Unlike the auto-morph passes, morph materials write and test depth and leave back faces
        // out.
        EXPECT_EQ(std::vector<bool>({s.zwrite, s.ztest, s.color_write, s.back_faces, s.coverage}),
                  std::vector<bool>({true, true, true, false, false}));
        // The cast gives null both for a missing parameter and for one of another class, so the
        // weighted cases need the right class as well as the right name.
        const auto weight = std::dynamic_pointer_cast<parameter>(m.find_parameter(c.name + "_weight"));
        if (!c.weighted) {
            EXPECT_EQ(weight, nullptr);
            EXPECT_TRUE(m.get_samplers().empty());
            continue;
        }
        ASSERT_NE(weight, nullptr);
        // The define reads only the x component, which starts at 1; the other three components
        // start at 0.
        const api::vec4 v = weight->get_vector4();
        EXPECT_EQ(std::vector<float>({v.x, v.y, v.z, v.w}), std::vector<float>({1, 0, 0, 0}));
        EXPECT_EQ(m.get_samplers(), (std::vector<std::string>{"vnt_UVMORPH", "vnt_STATICPOS"}));
        // The sampler for the face's deformation is declared but has no image yet, while the
        // static-position texture is bound straight from the constructor argument.
        EXPECT_EQ(m.get_image("vnt_UVMORPH"), nullptr);
        EXPECT_EQ(m.get_image("vnt_STATICPOS"), static_pos);
    }
}

// The name of a mesh morph becomes shader text: anything but a plain identifier is refused before a
// material exists.
TEST_F(face_assets, a_mesh_morph_whose_name_is_no_identifier_is_not_made) {
    // In order: a space, a newline, a leading digit, nothing at all, punctuation, and a letter
    // outside ASCII given as its two UTF-8 bytes. The last hex escape ends at a4 because w is not
    // a hex digit.
    for (const std::string name : {"ja w", "a\nb", "1jaw", "", "jaw;", "j\xc3\xa4w"}) {
        SCOPED_TRACE(name);
        // The message must repeat the offending name between backticks, exactly as passed, so the
        // expected text is put together from the same string.
        const std::string text = test::quiet_exception_text<std::runtime_error>(
            [&] { assets::morphing(name, api::morphing_type::MESH, nullptr, &engine); });
        EXPECT_TRUE(test::is_engine_error(
            text, "A mesh morph's name must be a plain identifier (letters, digits and '_', not starting with a "
                  "digit): `" +
                      name + "`"))
            << text;
    }
    // The check comes before any work on the engine: after six refusals there is neither a shader
    // nor a list.
    EXPECT_TRUE(engine.shaders().empty());
    EXPECT_TRUE(engine.lists().empty());
}

// Leaves the fixture out, because its shader resources would make the lookups succeed.
TEST(face_assets_without_shaders, a_missing_shader_source_makes_no_face_and_no_morph) {
    test::temp_dir dir;
    resource_manager resources;
    resources.add_url_scheme_handler("file");
    // The manager is fully set up but looks into a new, empty directory, so each failure comes
    // from the missing file and not from an unknown URL scheme. The directory is declared first
    // and so outlives the manager.
    resources.add_base_url("file://" + dir.path().string() + "/");
    test::recording_render_engine engine;
    // The constructor itself throws, so a caller never holds a face that lacks its passes.
    EXPECT_THROW(assets::face("f", &engine), std::runtime_error);
    for (auto type : {api::morphing_type::MESH, api::morphing_type::BEAUTY})
        EXPECT_THROW(assets::morphing("m", type, nullptr, &engine), std::runtime_error);
    // A failed construction must not leave a shader behind in the engine.
    EXPECT_TRUE(engine.shaders().empty());
}

} // namespace
