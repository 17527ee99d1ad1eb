// The background-blur pipeline and the virtual-background material over the recording render
// engine: the chain's assets and bindings, the radius, the commands of a frame and the parameter
// packing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/internal/assets/images/background_blur.hpp"
#include "vnt/scene/internal/assets/materials/vbg_material.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "scene_testing.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using vnt::assets::background_blur::blur_pipeline;

// Each test builds a pipeline or material inside its body, after SetUp has pointed the resource
// manager at the source tree, because the constructors load shader files. The recording engine
// then holds the passes and shaders they registered, and the tests compare those records, the
// image bindings and the encoded commands with the expected chain.
class background_blur : public ::testing::Test {
protected:
    // Declared first, so it is created before the scene fixture and destroyed after it. The
    // pipelines are never handed this object, yet replacing it changes what they can load.
    std::unique_ptr<vnt::resource_manager> resources = std::make_unique<vnt::resource_manager>();
    vnt::test::scene_fixture fx;
    // Bound to an object inside fx, so it has to stay below fx in the declaration order.
    vnt::test::recording_render_engine& engine = *fx.engine;

    void SetUp() override {
        resources->add_url_scheme_handler("file");
        const char* source = std::getenv("VNT_SOURCE_DIR");
        // A fatal failure here leaves SetUp before the null pointer reaches the string
        // concatenation, and gtest then skips the test body.
        ASSERT_NE(source, nullptr);
        resources->add_base_url(std::string("file://") + source + "/resources");
    }
};

// The upscale level whose material samples the image as "s_upscale_tex".
std::string upscale_input(const blur_pipeline& p, uint32_t level) {
    // An unbound slot gives "none", so a missing link shows up as a readable name mismatch instead
    // of a null dereference.
    auto image = p.get_upscale_materials()[level]->get_image("s_upscale_tex");
    return image ? image->get_name() : "none";
}

TEST_F(background_blur, builds_the_chain_of_four_levels_each_way) {
    blur_pipeline p("cc_bg_blur", &engine);
    ASSERT_EQ(p.get_downscale_materials().size(), 4u);
    ASSERT_EQ(p.get_upscale_materials().size(), 4u);
    EXPECT_EQ(p.get_downscale_materials()[2]->get_name(), "cc_bg_blur_bg_blur_donwscale_2");
    EXPECT_EQ(p.get_upscale_materials()[3]->get_name(), "cc_bg_blur_bg_blur_upscale_3");
    EXPECT_EQ(p.get_downscale_targets()[1]->get_name(), "cc_bg_blur_downscale_RT_1");
    EXPECT_EQ(p.get_upscale_attachments()[0]->get_name(), "cc_bg_blur_upscale_attachment_0");
    EXPECT_EQ(p.get_mesh()->get_name(), "cc_bg_blur_mesh");
    EXPECT_EQ(p.get_radius(), 4u);
    EXPECT_EQ(p.get_source_texture(), nullptr);
    // Upscale level 3 is the last pass at every radius, so the output can be fetched once and
    // stays the same attachment when the radius changes.
    EXPECT_EQ(p.get_output_texture(), p.get_upscale_attachments()[3]->get_texture_id());
    EXPECT_EQ(p.get_output_image(), p.get_upscale_attachments()[3]);

    ASSERT_EQ(engine.passes().size(), 8u);
    // Passes 0 to 3 are the downscale levels, each half the previous one; passes 4 to 7 are
    // upscale levels 0 to 3, each doubling back up to full size. The scales are powers of two, so
    // exact float comparison is fine.
    const float scales[] = {0.5f, 0.25f, 0.125f, 0.0625f, 0.125f, 0.25f, 0.5f, 1.0f};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(engine.passes()[i].scale, scales[i]) << i;
        EXPECT_EQ(engine.passes()[i].width, 0u);
        EXPECT_EQ(engine.passes()[i].height, 0u);
    }
    ASSERT_EQ(engine.shaders().size(), 8u);
    for (const auto& s : engine.shaders()) {
        EXPECT_EQ(s.desc.state.blending, vnt::interfaces::blending_mode::OFF) << s.desc.name;
        EXPECT_FALSE(s.desc.state.zwrite);
        EXPECT_FALSE(s.desc.state.ztest);
        EXPECT_TRUE(s.desc.state.color_write);
        EXPECT_TRUE(s.desc.state.back_faces);
        EXPECT_FALSE(s.desc.state.coverage);
    }
    // Shaders are registered in pass order, so index 7 is upscale level 3, the one that also
    // samples the source image.
    EXPECT_NE(engine.shaders()[7].desc.sources[1].first.find("s_src_tex"), std::string::npos) << "the apply level";

    // Level 0 reads the source texture, which is not set yet; each later level reads the
    // attachment of the level before it.
    EXPECT_EQ(p.get_downscale_materials()[0]->get_image("s_downscale_tex"), nullptr);
    EXPECT_EQ(p.get_downscale_materials()[1]->get_image("s_downscale_tex"), p.get_downscale_attachments()[0]);
    EXPECT_EQ(upscale_input(p, 0), "cc_bg_blur_downscale_attachment_3");
    EXPECT_EQ(upscale_input(p, 3), "cc_bg_blur_upscale_attachment_2");
}

TEST_F(background_blur, the_radius_relinks_the_upscale_chain) {
    blur_pipeline p("b", &engine);
    // Radius r enters the upscale chain at level 4 - r, which reads downscale attachment r - 1.
    // For radius 2, level 2 reads downscale attachment 1 and level 3 reads upscale attachment 2.
    // Requests are clamped to 1..4, so 0 gives 1 and 7 gives 4.
    const struct {
        uint32_t asked, radius;
        std::string first_upscale_input; // of upscale level 4 - radius
    } cases[] = {{2, 2, "b_downscale_attachment_1"},
                 {0, 1, "b_downscale_attachment_0"},
                 {7, 4, "b_downscale_attachment_3"},
                 {3, 3, "b_downscale_attachment_2"}};
    for (const auto& c : cases) {
        p.set_radius(c.asked);
        EXPECT_EQ(p.get_radius(), c.radius) << c.asked;
        EXPECT_EQ(upscale_input(p, 4 - c.radius), c.first_upscale_input) << c.asked;
        // Levels after the entry level read their predecessor. At radius 1 the entry is level 3,
        // so the loop has nothing to check.
        for (uint32_t j = 5 - c.radius; j < 4; ++j)
            EXPECT_EQ(upscale_input(p, j), "b_upscale_attachment_" + std::to_string(j - 1)) << c.asked;
    }
    // Back at 4 the bindings are those of the construction.
    p.set_radius(2);
    p.set_radius(4);
    for (uint32_t j = 1; j < 4; ++j) EXPECT_EQ(upscale_input(p, j), "b_upscale_attachment_" + std::to_string(j - 1));
    EXPECT_EQ(upscale_input(p, 0), "b_downscale_attachment_3");
}

TEST_F(background_blur, a_frame_runs_the_passes_of_the_radius) {
    blur_pipeline p("b", &engine);
    // The resources manager's views of the recording engine's handlers: pass i is framework pass i,
    // the mesh has one drawable.
    vnt::fxr_resources_manager manager;
    for (uint32_t i = 0; i < engine.passes().size(); ++i) manager.create_pass({engine.passes()[i].name, i});
    // Meshes are added up to and including the handle of the pipeline's mesh, so looking that
    // handle up finds an entry. Each has drawable 7, the target expected of the draws below.
    for (uint64_t m = 0; m <= p.get_mesh()->get_render_handle(); ++m) manager.create_mesh({0, 0xFFFFFFFFu, {7}});
    auto* encoder = p.get_commands_encoder(&manager);
    EXPECT_EQ(p.get_commands_encoder(&manager), encoder);

    std::vector<fxr::render_command> commands;
    encoder->encode_commands(*fx.scene, commands);
    EXPECT_TRUE(commands.empty()) << "no source yet";

    auto source = std::make_shared<vnt::assets::texture>("camera", &engine);
    p.set_source_texture(source);
    EXPECT_EQ(p.get_source_texture(), source);
    EXPECT_EQ(p.get_downscale_materials()[0]->get_image("s_downscale_tex"), source);
    EXPECT_EQ(p.get_upscale_materials()[3]->get_image("s_src_tex"), source);

    // Radius r runs downscale passes 0 to r - 1, then upscale passes 8 - r to 7. Radius 2
    // therefore gives 0, 1, 6, 7.
    const struct {
        uint32_t radius;
        std::vector<uint32_t> passes; // framework pass of each begin, in order
    } cases[] = {{1, {0, 7}}, {2, {0, 1, 6, 7}}, {4, {0, 1, 2, 3, 4, 5, 6, 7}}};
    for (const auto& c : cases) {
        p.set_radius(c.radius);
        commands.clear();
        encoder->encode_commands(*fx.scene, commands);
        // Every pass is one begin followed by one draw. The check is fatal because the loop
        // indexes the commands by that count.
        ASSERT_EQ(commands.size(), c.passes.size() * 2) << c.radius;
        for (std::size_t k = 0; k < c.passes.size(); ++k) {
            const auto& begin = commands[2 * k];
            const auto& draw = commands[2 * k + 1];
            EXPECT_EQ(begin.kind_, fxr::command_kind::begin_pass);
            EXPECT_EQ(begin.target_, c.passes[k]) << c.radius;
            EXPECT_EQ(draw.kind_, fxr::command_kind::draw);
            EXPECT_EQ(draw.target_, 7u);
            EXPECT_EQ(draw.mask_, ~uint64_t(0));
            EXPECT_EQ(draw.draw_id_, 0u);
            EXPECT_EQ(draw.instances_, 0u);
            // The framework pass number gives both chain and level: pass 6 is not below 4, so it
            // is an upscale pass, and 6 % 4 selects level 2.
            const auto& materials = c.passes[k] < 4 ? p.get_downscale_materials() : p.get_upscale_materials();
            EXPECT_EQ(draw.pipeline_, materials[c.passes[k] % 4]->get_render_handle()) << c.radius;
        }
    }
}

// A missing parameter returns -1 in all components, which matches no expected value here, so the
// comparison fails too and the test carries on.
vnt::interfaces::vec4 vec4_of(const vnt::assets::material& m, const std::string& name) {
    auto parameter = m.find_parameter(name);
    EXPECT_NE(parameter, nullptr) << name;
    return parameter ? parameter->get_vector4() : vnt::interfaces::vec4{-1, -1, -1, -1};
}

// Exact comparison works because the settings are stored as given, not computed.
bool same(const vnt::interfaces::vec4& a, std::array<float, 4> b) {
    return a.x == b[0] && a.y == b[1] && a.z == b[2] && a.w == b[3];
}

// Several settings share one vector: width, height and transparency in one, both scales, rotation
// and mode in another. Each setter must keep its neighbours' components, so the checks follow
// setters called in turn, such as mode 2 surviving the later scale and rotation.
TEST_F(background_blur, the_virtual_background_material_packs_its_settings) {
    vnt::assets::vbg_material m("cc_vbg_material", &engine);
    EXPECT_EQ(m.get_background_texture()->get_name(), "cc_vbg_material_bg_tex");
    EXPECT_EQ(m.get_image("s_bg_texture"), m.get_background_texture());
    EXPECT_TRUE(same(vec4_of(m, "vbg_tex_size_a"), {0, 0, 0, 1}));
    EXPECT_TRUE(same(vec4_of(m, "vbg_scale_rot_mode"), {1, 1, 0, 1}));
    EXPECT_TRUE(same(vec4_of(m, "vbg_clear_color"), {0, 0, 0, 1}));

    m.set_transparency(0.5f);
    m.set_background_size(640, 480);
    EXPECT_TRUE(same(vec4_of(m, "vbg_tex_size_a"), {640, 480, 0, 0.5f}));
    m.set_content_mode(2);
    EXPECT_TRUE(same(vec4_of(m, "vbg_scale_rot_mode"), {1, 1, 0, 2}));
    m.set_scale(2, 3);
    m.set_rotation(90);
    EXPECT_TRUE(same(vec4_of(m, "vbg_scale_rot_mode"), {2, 3, 90, 2}));
    m.set_clear_color(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_TRUE(same(vec4_of(m, "vbg_clear_color"), {0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_TRUE(same(vec4_of(m, "vbg_tex_size_a"), {640, 480, 0, 0.5f})) << "untouched by the others";

    // The setters only change parameters; the single shader comes from the construction.
    ASSERT_EQ(engine.shaders().size(), 1u);
    EXPECT_EQ(engine.shaders()[0].desc.name, "cc_vbg_material");
    EXPECT_NE(engine.shaders()[0].desc.sources[1].first.find("s_bg_texture"), std::string::npos);
}

TEST_F(background_blur, missing_shader_files_are_reported) {
    // The old manager is destroyed before the new one is created, so the two never overlap. The
    // new one knows the file scheme but has no base URL, so the shader files cannot be found and
    // both constructors throw.
    resources.reset();
    resources = std::make_unique<vnt::resource_manager>();
    resources->add_url_scheme_handler("file");
    EXPECT_THROW(blur_pipeline("b", &engine), std::runtime_error);
    EXPECT_THROW(vnt::assets::vbg_material("v", &engine), std::runtime_error);
}

} // namespace
