/*
 * Builds the resources of a morph chain in which each pass samples the texture written by the one
 * before: the warp field is drawn, blurred horizontally, blurred vertically, then read by the
 * apply pass. The texture handlers are the links, so textures are made first, shader descriptions
 * are pointed at them, and only then are passes, shaders and the triangle mesh created through the
 * backend context's other builders. The resulting handlers are gathered in one morph view. The
 * sample count of the field is a process-wide setting, the only state shared between builders.
 */
#include "vnt/scene/internal/render/fxr_renderer/builders/morph_builder.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "vnt/scene/internal/render/fxr_renderer/builders/backend_context.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/meshes/mesh_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/passes/passes_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_builder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/textures/textures_builder.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {

namespace {

// The morph passes are this many texels high whatever the frame size.
constexpr uint32_t morph_pass_height = 320;

using api_format = interfaces::pixel_format_type;

std::atomic<uint32_t> samples_of_field{1};

// The description gives neither size nor format; the format is stated by the attachment and the
// height by the pass that uses the texture.
uint64_t make_texture(textures_builder& textures, std::string name) {
    texture_desc desc;
    desc.name = std::move(name);
    desc.filtering = 1;
    return textures.create_texture(desc);
}

pass_attachment_desc color_attachment(std::string name, api_format format, interfaces::attachment_load_op load,
                                      uint64_t texture) {
    pass_attachment_desc attachment;
    attachment.name = std::move(name);
    attachment.format = format;
    attachment.load_op = load;
    // Saved because the next pass of the chain samples this texture.
    attachment.store_op = interfaces::attachment_store_op::SAVE;
    // An RG16F target has only the first two channels, so the field starts at 0, 0. With a LOAD
    // attachment the colour plays no part.
    attachment.clear_color = {0.f, 0.f, 0.f, 1.f};
    attachment.texture = texture;
    return attachment;
}

// A single-sampled pass of one colour attachment with a texture of its own, named after the pass.
render_pass_desc single_pass(textures_builder& textures, const std::string& name, uint32_t height, api_format format,
                             interfaces::attachment_load_op load) {
    render_pass_desc pass;
    pass.name = name;
    pass.width = 0;
    // The blur passes hand in 320; the apply pass hands in 0 and so follows the frame size.
    pass.height = height;
    pass.scale = 1.f;
    pass.samples = 1;
    // For "morph_builder::BLUR_HOR_PASS" the texture is named
    // "morph_builder::BLUR_HOR_PASS_COLOR_ATTACHMENT", while the attachment's own name stays
    // empty.
    const uint64_t texture = make_texture(textures, name + "_COLOR_ATTACHMENT");
    pass.color_attachments.push_back(color_attachment("", format, load, texture));
    return pass;
}

// Fills in what the blur and apply shaders have in common: state, topology and the two sources,
// vertex before fragment. Samplers, name and defines are left to the caller.
shader_desc fullscreen_shader(const std::string& vertex, const std::string& fragment) {
    shader_desc shader;
    shader.state = interfaces::state(interfaces::blending_mode::OFF, false, false, true, true, false);
    shader.topology = 0;
    resource_manager& resources = resource_manager::instance();
    shader.sources = {{{resources.get_shader(vertex), ""}, {resources.get_shader(fragment), ""}}};
    return shader;
}

mesh_descriptor fullscreen_triangle() {
    // The corners (-1, -1), (3, -1) and (-1, 3) put the long edge on x + y = 2, which just touches
    // (1, 1), so one triangle covers the whole clip-space square. The array must be static: the
    // returned descriptor points at it after this function has ended.
    static constexpr float positions[6] = {-1.f, -1.f, 3.f, -1.f, -1.f, 3.f};
    mesh_descriptor mesh;
    mesh.name = "beauty_morph_builder::BLUR_DRAWABLE";
    mesh.vertices_count = 3;
    // The builder copies the bytes; the descriptor only borrows them.
    mesh.vertex_source_data = data_t::create_non_owning(
        const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(positions)), sizeof(positions));
    // Two floats for each of 3 vertices make the 24 bytes of the array. No index data is set, so
    // the mesh builder makes one unindexed drawable.
    mesh.static_attributes = {{attribute_type::float32, 2, false, "attrib_v"}};
    return mesh;
}

} // namespace

// Only stores its arguments. The backend context is still being constructed when it makes this
// builder, so the other builders are fetched from it later, in create_morph_pass.
morph_builder::morph_builder(::fxr::resources*, fxr_resources_manager* manager, backend_context* context,
                             morph_settings settings)
    : logged_object("morph_builder"), m_context(context), m_manager(manager), m_settings(settings) {}

morph_builder::~morph_builder() = default;

// A value of 0 is raised to 1. A backend context copies the number into its settings when it is
// made, so existing ones keep theirs.
void morph_builder::set_field_samples(uint32_t samples) { samples_of_field = std::max(1u, samples); }

uint32_t morph_builder::field_samples() { return samples_of_field; }

// The shader sources are read after the textures are made but before any pass, shader or mesh is
// created.
uint64_t morph_builder::create_morph_pass() {
    textures_builder& textures = *m_context->get_textures_builder();

    // The descriptions first, making the textures in the order draw, horizontal, vertical, apply.
    render_pass_desc draw;
    draw.name = "morph_builder::DRAW_PASS";
    draw.width = 0;
    draw.height = morph_pass_height;
    draw.scale = 0.f;
    // Only this pass follows the sample setting; the other three are fixed at one sample.
    draw.samples = m_settings.samples;
    const uint64_t draw_texture = make_texture(textures, "MORPH_DRAW_PASS_COLOR_ATTACHMENT");
    draw.color_attachments.push_back(color_attachment("MORPH_DRAW_PASS_COLOR_ATTACHMENT", api_format::RG16F,
                                                      interfaces::attachment_load_op::CLEAR, draw_texture));
    pass_attachment_desc depth;
    depth.name = "MORPH_DRAW_PASS_DEPTH_ATTACHMENT";
    depth.format = api_format::DEPTH24;
    depth.load_op = interfaces::attachment_load_op::CLEAR;
    depth.store_op = interfaces::attachment_store_op::SAVE;
    depth.clear_color = {1.f, 0.f, 0.f, 1.f};
    // No shader of the chain reads the depth, so it needs no texture.
    depth.texture = no_handler;
    draw.depth_attachment = depth;

    const render_pass_desc horizontal = single_pass(textures, "morph_builder::BLUR_HOR_PASS", morph_pass_height,
                                                    api_format::RG16F, interfaces::attachment_load_op::CLEAR);
    const render_pass_desc vertical = single_pass(textures, "morph_builder::BLUR_VERT_PASS", morph_pass_height,
                                                  api_format::RG16F, interfaces::attachment_load_op::CLEAR);
    // LOAD keeps what the target already holds, where the other colour attachments are cleared.
    render_pass_desc apply =
        single_pass(textures, "morph_builder::APPLY_PASS", 0, api_format::RGBA8, interfaces::attachment_load_op::LOAD);

    shader_desc horizontal_blur =
        fullscreen_shader("vnt_shaders/vnt/lib/morph_blur.vert", "vnt_shaders/vnt/lib/morph_blur.frag");
    // The define is a name and its value parted by a space, here "vnt_MORPH_BLUR_PASS_HEIGHT
    // float(320)".
    horizontal_blur.defines = {"vnt_MORPH_BLUR_PASS_HEIGHT float(" + std::to_string(morph_pass_height) + ")"};
    // Copied after the define is set, so both blurs share sources and define. They differ only in
    // the source texture and name given below.
    shader_desc vertical_blur = horizontal_blur;
    shader_desc apply_shader =
        fullscreen_shader("vnt_shaders/vnt/lib/morph_apply.vert", "vnt_shaders/vnt/lib/morph_apply.frag");

    horizontal_blur.samplers = {{"s_color_source", draw_texture, false}};
    horizontal_blur.name = "morph_builder::HORIZONTAL_BLUR_SHADER";
    vertical_blur.samplers = {{"s_color_source", horizontal.color_attachments[0].texture, false}};
    vertical_blur.name = "morph_builder::VERTICAL_BLUR_SHADER";
    apply_shader.samplers = {{"tex_warp", vertical.color_attachments[0].texture, false}};
    apply_shader.name = "morph_builder::APPLY_SHADER";

    morph_view view;
    passes_builder& passes = *m_context->get_passes_builder();
    view.draw_pass = passes.create_pass(draw);
    // The vertical pass is created before the horizontal one although it reads that pass's
    // texture; the named fields of the view, not the creation order, tell them apart.
    view.vertical_blur_pass = passes.create_pass(vertical);
    view.horizontal_blur_pass = passes.create_pass(horizontal);
    view.apply_pass = passes.create_pass(apply);

    shader_builder& shaders = *m_context->get_shader_builder();
    view.horizontal_blur_shader = shaders.create_shader(horizontal_blur);
    view.vertical_blur_shader = shaders.create_shader(vertical_blur);
    view.apply_shader = shaders.create_shader(apply_shader);

    view.mesh = m_context->get_mesh_builder()->create_mesh(fullscreen_triangle());
    return m_manager->create_morph(view);
}

} // namespace vnt
