/*
 * Checks what a morph builder adds to an fxr resource description when asked for a morph chain:
 * passes, textures, shaders and a full-screen mesh. A fixture writes small shader files to a
 * temporary folder and joins the builders over one shared description and manager, with a shader
 * processor that only records defines. create_morph_pass returns an id, the manager turns it into
 * a view of further ids, and the test follows those into the description's passes, shaders and
 * vertex sources. Expected ids count from 0, so a test needs a fresh fixture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fxr/resources.hpp>

#include "scene_testing.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/backend_context.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/meshes/mesh_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/morph_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/passes/passes_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_processor.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/textures/textures_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/misc/types_casts.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
using vnt::test::log_recording;

// Keeps the defines each stage was processed with and hands the source back unchanged.
class recording_processor final : public shader_processor {
public:
    // Called once per stage, so a shader with a vertex and a fragment source leaves two entries in
    // `defines`. The list is never cleared, and the test compares it whole.
    std::string process(const ::fxr::shader& shader, const std::string& source, uint32_t stage,
                        const shader_preprocess_settings& settings) override {
        defines.push_back(settings.defines);
        return source;
    }
    std::vector<std::vector<std::string>> defines; // per processed stage, in order
};

// The builders a morph builder reaches, over one resource description; no encoder or processor.
class builders_context final : public backend_context {
public:
    // A null here, and for the commands encoder below, is enough as long as creating a chain and
    // finalizing shaders use neither object.
    parameters_builder* get_parameters_builder() override { return nullptr; }
    mesh_builder* get_mesh_builder() override { return &meshes; }
    shader_builder* get_shader_builder() override { return &shaders; }
    textures_builder* get_textures_builder() override { return &textures; }
    passes_builder* get_passes_builder() override { return &passes; }
    render_commands_encoder* get_render_commands_encoder() override { return nullptr; }
    morph_builder* get_morph_builder() override { return &morphs; }
    shader_processor* get_shader_processor() override { return &processor; }
    interfaces::render_backend_type get_backend_type() const override {
        // Agrees with gl_scene_attrib_type_cast, which the mesh builder below is given; change the
        // two together.
        return interfaces::render_backend_type::opengl;
    }

    ::fxr::resources resources;
    // Members are constructed in declaration order and destroyed in reverse. The description and
    // this manager come before the builders that receive their addresses, so they exist first and
    // go last. The builders also receive `this` while the context is still being built, when a
    // getter may point to a member not yet constructed.
    fxr_resources_manager manager;
    recording_processor processor;
    mesh_builder meshes{gl_scene_attrib_type_cast, &resources, &manager, this};
    textures_builder textures{&resources, &manager};
    shader_builder shaders{resources, this};
    passes_builder passes{&resources, &manager, this};
    // In the test, 4 comes back as the draw pass's sample count, 9 as the settings' instances and
    // 320 as the height of the draw and blur passes, also inside the blur define. A change here
    // must be followed in those expectations.
    morph_builder morphs{&resources, &manager, this, morph_settings{4, 320, 9, 320}};
};

// The built-in morph shaders as small files of their own, found through the resource manager.
struct morph_fixture {
    // Runs after the context member is built, so the files need to exist only by the time a chain
    // is created. Each file holds its own name as a comment, such as "// morph_blur.vert", which
    // lets the test tell from a shader's source which file it was loaded from.
    morph_fixture() {
        for (const char* name : {"morph_blur.vert", "morph_blur.frag", "morph_apply.vert", "morph_apply.frag"})
            dir.write(std::string("vnt_shaders/vnt/lib/") + name, std::string("// ") + name + "\n");
        resources->add_url_scheme_handler("file");
        resources->add_base_url("file://" + dir.path().string() + "/");
    }

    // Declared first so that the folder outlives both the resource manager that points into it and
    // the context.
    vnt::test::temp_dir dir;
    // The context is not handed this object, yet the shader files are looked up through it, so it
    // must stay alive during create_morph_pass.
    std::unique_ptr<resource_manager> resources = std::make_unique<resource_manager>();
    builders_context context;
};

// Returns whole messages in log order, so a comparison covers names, ids and creation order at
// once.
std::vector<std::string> created_textures(const log_recording& log) {
    std::vector<std::string> names;
    for (const auto& entry : log.entries("textures_builder")) {
        const std::string text = log_recording::text(entry);
        // rfind with position 0 can match only at the start of the text, which makes this a prefix
        // test.
        if (text.rfind("texture ", 0) == 0) names.push_back(text);
    }
    return names;
}

TEST(morph_builder, makes_one_complete_chain_per_call) {
    log_recording log;
    morph_fixture f;
    const uint64_t first = f.context.morphs.create_morph_pass();
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(f.context.morphs.get_settings().instances, 9u);
    // Textures are numbered draw, horizontal, vertical, apply, whereas the passes below are
    // numbered draw, vertical, horizontal, apply. The horizontal blur therefore has texture 1 but
    // pass 2, and an id of one kind must not be used as the other.
    EXPECT_EQ(created_textures(log),
              (std::vector<std::string>{"texture MORPH_DRAW_PASS_COLOR_ATTACHMENT created. id: 0",
                                        "texture morph_builder::BLUR_HOR_PASS_COLOR_ATTACHMENT created. id: 1",
                                        "texture morph_builder::BLUR_VERT_PASS_COLOR_ATTACHMENT created. id: 2",
                                        "texture morph_builder::APPLY_PASS_COLOR_ATTACHMENT created. id: 3"}));

    const morph_view& view = f.context.manager.get_morph(first);
    const auto& manager = f.context.manager;
    EXPECT_EQ(manager.get_pass(view.draw_pass).name, "morph_builder::DRAW_PASS");
    EXPECT_EQ(manager.get_pass(view.vertical_blur_pass).name, "morph_builder::BLUR_VERT_PASS");
    EXPECT_EQ(manager.get_pass(view.horizontal_blur_pass).name, "morph_builder::BLUR_HOR_PASS");
    EXPECT_EQ(manager.get_pass(view.apply_pass).name, "morph_builder::APPLY_PASS");
    // Passes in the order draw, vertical, horizontal, apply.
    EXPECT_EQ(
        (std::vector<uint64_t>{view.draw_pass, view.vertical_blur_pass, view.horizontal_blur_pass, view.apply_pass}),
        (std::vector<uint64_t>{0, 1, 2, 3}));

    const auto& passes = f.context.resources.passes_;
    const ::fxr::render_pass& draw = passes[view.draw_pass];
    EXPECT_EQ(draw.samples_, 4u);
    EXPECT_EQ(draw.width_, 0u);
    EXPECT_EQ(draw.height_, 320u);
    // An ASSERT, because the next lines index the attachment; the depth attachment is guarded the
    // same way before it is dereferenced.
    ASSERT_EQ(draw.color_attachments_.size(), 1u);
    EXPECT_EQ(draw.color_attachments_[0].format_, ::fxr::attachment_format::rg16f);
    EXPECT_EQ(draw.color_attachments_[0].texture_, 0);
    ASSERT_TRUE(draw.depth_attachment_);
    EXPECT_EQ(draw.depth_attachment_->format_, ::fxr::attachment_format::depth24);
    EXPECT_EQ(draw.depth_attachment_->clear_value_[0], 1.f);
    // -1 stands where a texture id would be: the four textures logged above include none for
    // depth.
    EXPECT_EQ(draw.depth_attachment_->texture_, -1);
    for (uint64_t blur : {view.horizontal_blur_pass, view.vertical_blur_pass}) {
        const ::fxr::render_pass& pass = passes[blur];
        EXPECT_EQ(pass.samples_, 1u);
        EXPECT_EQ(pass.height_, 320u);
        EXPECT_FALSE(pass.depth_attachment_);
        EXPECT_EQ(pass.color_attachments_.at(0).format_, ::fxr::attachment_format::rg16f);
    }
    const ::fxr::render_pass& apply = passes[view.apply_pass];
    EXPECT_EQ((std::array<uint32_t, 3>{apply.width_, apply.height_, apply.samples_}),
              (std::array<uint32_t, 3>{0, 0, 1}));
    EXPECT_EQ(apply.scale_, 1.f);
    EXPECT_EQ(apply.color_attachments_.at(0).format_, ::fxr::attachment_format::rgba8);
    // Load keeps what the attachment already holds instead of clearing it before the pass draws.
    EXPECT_EQ(apply.color_attachments_.at(0).load_op_, ::fxr::load_op::load);
    EXPECT_EQ(apply.color_attachments_.at(0).texture_, 3);

    // Each blur reads the pass before it; the apply shader reads the vertical blur as "tex_warp".
    const auto& shaders = f.context.resources.shaders_;
    ASSERT_EQ(shaders.size(), 3u);
    EXPECT_EQ((std::vector<uint64_t>{view.horizontal_blur_shader, view.vertical_blur_shader, view.apply_shader}),
              (std::vector<uint64_t>{0, 1, 2}));
    // at(0) throws when a shader has no sampler, so the test fails there instead of reading past
    // the end.
    const auto sampler = [&](uint64_t shader) { return shaders[shader].sampler_textures_.at(0); };
    EXPECT_EQ(shaders[0].name_, "morph_builder::HORIZONTAL_BLUR_SHADER");
    EXPECT_EQ(sampler(view.horizontal_blur_shader).name_, "s_color_source");
    // The ids trace the data flow: shader 0 reads draw texture 0, shader 1 reads horizontal blur
    // texture 1, and shader 2 reads vertical blur texture 2.
    EXPECT_EQ(sampler(view.horizontal_blur_shader).texture_, 0u);
    EXPECT_EQ(shaders[1].name_, "morph_builder::VERTICAL_BLUR_SHADER");
    EXPECT_EQ(sampler(view.vertical_blur_shader).texture_, 1u);
    EXPECT_EQ(shaders[2].name_, "morph_builder::APPLY_SHADER");
    EXPECT_EQ(sampler(view.apply_shader).name_, "tex_warp");
    EXPECT_EQ(sampler(view.apply_shader).texture_, 2u);
    EXPECT_EQ(shaders[0].vertex_source_, "// morph_blur.vert\n");
    EXPECT_EQ(shaders[2].fragment_source_, "// morph_apply.frag\n");
    EXPECT_FALSE(shaders[0].cull_);
    EXPECT_TRUE(shaders[0].color_write_);
    EXPECT_EQ(shaders[0].topology_, ::fxr::topology::triangles);

    // The full-screen triangle: one non-indexed drawable of three vertices.
    const mesh_view& mesh = manager.get_mesh(view.mesh);
    ASSERT_EQ(mesh.drawables.size(), 1u);
    EXPECT_EQ(mesh.index_source_handler, 0xFFFFFFFFu);
    const auto& source = f.context.resources.vertex_sources_.at(mesh.vertex_source_index);
    // Three vertices of two 4-byte floats make 24 bytes. The corners (-1, -1), (3, -1) and (-1, 3)
    // cover the whole clip square from -1 to 1, since the long edge x + y = 2 just touches its
    // corner (1, 1).
    EXPECT_EQ(source.static_data_.size(), 24u);
    float positions[6];
    std::memcpy(positions, source.static_data_.data(), sizeof(positions));
    EXPECT_EQ((std::vector<float>(positions, positions + 6)), (std::vector<float>{-1, -1, 3, -1, -1, 3}));

    // Both blurs are built with the pass height; the apply shader has no define.
    f.context.shaders.finalize();
    const std::vector<std::string> height{"vnt_MORPH_BLUR_PASS_HEIGHT float(320)"};
    EXPECT_EQ(f.context.processor.defines,
              (std::vector<std::vector<std::string>>{height, height, height, height, {}, {}}));

    // A second call makes a separate set.
    const uint64_t second = f.context.morphs.create_morph_pass();
    // Numbering goes on from the first chain: passes 0 to 3 are taken, so the draw pass is 4, and
    // shaders 0 to 2 are taken, so the apply shader is 3 + 2 = 5.
    EXPECT_EQ(second, 1u);
    const morph_view& other = manager.get_morph(second);
    EXPECT_EQ(other.draw_pass, 4u);
    EXPECT_EQ(other.apply_shader, 5u);
    // Looks the first chain up again, so the check does not rely on `view` staying valid across
    // the second call.
    EXPECT_NE(other.mesh, manager.get_morph(first).mesh);
    EXPECT_EQ(f.context.resources.passes_.size(), 8u);
}

TEST(morph_builder, missing_shader_file_fails_the_call) {
    morph_fixture f;
    // Removed once the fixture is complete, so the failure has to come from create_morph_pass
    // itself. The error must name the file, and the failed call must leave no morph in the
    // manager.
    std::filesystem::remove(f.dir / "vnt_shaders/vnt/lib/morph_apply.frag");
    const std::string text =
        vnt::test::quiet_exception_text<std::exception>([&] { f.context.morphs.create_morph_pass(); });
    EXPECT_NE(text.find("morph_apply.frag"), std::string::npos) << text;
    EXPECT_EQ(f.context.manager.morph_count(), 0u);
}

} // namespace
