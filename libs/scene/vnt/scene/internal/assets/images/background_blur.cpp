/*
 * Builds and drives the blur chain. The constructor creates four shrinking and four growing
 * passes, each a material drawn into its own attachment through its own render target, and links
 * them for the full radius. set_source_texture feeds the first shrinking pass and the last growing
 * one, and set_radius moves the point where the growing half takes over. The encoder reads source
 * and radius again whenever it writes commands, so changing them needs no new encoder.
 */
#include "vnt/scene/internal/assets/images/background_blur.hpp"

#include <algorithm>

#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::assets::background_blur {
namespace {

const interfaces::state blur_state(interfaces::blending_mode::OFF, false, false, true, true, false);

std::shared_ptr<material> make_material(const std::string& name, render_engine* engine, const std::string& vertex,
                                        const std::string& fragment) {
    auto m = std::make_shared<material>(name, engine, vertex, fragment, std::string(), std::string(),
                                        std::vector<std::string>());
    m->set_state(blur_state);
    return m;
}

} // namespace

background_blur_commands_encoder::background_blur_commands_encoder(fxr_resources_manager* manager,
                                                                   const blur_pipeline* pipeline)
    : render_commands_encoder(manager), m_pipeline(pipeline) {}

void background_blur_commands_encoder::preprocess(const scene& /*scene*/, uint64_t& /*mask_bit*/, uint64_t& /*mask*/) {}

void background_blur_commands_encoder::encode_commands(const scene& /*scene*/,
                                                       std::vector<::fxr::render_command>& commands) {
    if (!m_pipeline->get_source_texture()) return;
    // The radius is at least 1 and at most 4, which keeps both loops below inside the four levels
    // and levels - radius from wrapping below zero.
    const uint32_t radius = m_pipeline->get_radius();
    const uint32_t mesh = static_cast<uint32_t>(m_pipeline->get_mesh()->get_render_handle());
    const auto encode = [&](const render_target& target, const material& material) {
        encode_begin_pass(static_cast<uint32_t>(target.get_render_handle()), commands);
        encode_mesh_draws(mesh, static_cast<uint32_t>(material.get_render_handle()), ~uint64_t(0), 0, commands, 0);
    };
    // With radius 2 this draws downscale 0 and 1, and the next loop draws upscale 2 and 3. Each
    // pass samples what an earlier one drew, so the order matters.
    for (uint32_t i = 0; i < radius; ++i)
        encode(*m_pipeline->get_downscale_targets()[i], *m_pipeline->get_downscale_materials()[i]);
    for (uint32_t j = blur_pipeline::levels - radius; j < blur_pipeline::levels; ++j)
        encode(*m_pipeline->get_upscale_targets()[j], *m_pipeline->get_upscale_materials()[j]);
}

blur_pipeline::blur_pipeline(std::string name, render_engine* engine) {
    auto& resources = resource_manager::instance();
    const std::string down_vertex = resources.get_shader("vnt_shaders/vnt/lib/bg_blur_downscale.vert");
    const std::string down_fragment = resources.get_shader("vnt_shaders/vnt/lib/bg_blur_downscale.frag");
    for (uint32_t i = 0; i < levels; ++i) {
        const std::string level = std::to_string(i);
        auto m = make_material(name + "_bg_blur_donwscale_" + level, engine, down_vertex, down_fragment);
        // Level 0 has no input yet; set_source_texture supplies it.
        if (i > 0) m->add_image("s_downscale_tex", m_down_attachments[i - 1]);
        auto a = std::make_shared<attachment>(name + "_downscale_attachment_" + level, engine);
        // The size factors are 1/2, 1/4, 1/8 and 1/16 for levels 0 to 3.
        auto t = std::make_shared<render_target>(name + "_downscale_RT_" + level, engine,
                                                 1.0f / static_cast<float>(2u << i), 0, 0);
        t->add_attachment(a);
        m_down_materials.push_back(std::move(m));
        m_down_attachments.push_back(std::move(a));
        m_down_targets.push_back(std::move(t));
    }

    const std::string up_vertex = resources.get_shader("vnt_shaders/vnt/lib/bg_blur_upscale.vert");
    const std::string up_fragment = resources.get_shader("vnt_shaders/vnt/lib/bg_blur_upscale.frag");
    const std::string apply_fragment = resources.get_shader("vnt_shaders/vnt/lib/bg_blur_upscale_apply.frag");
    for (uint32_t j = 0; j < levels; ++j) {
        const std::string level = std::to_string(j);
        auto m = make_material(name + "_bg_blur_upscale_" + level, engine, up_vertex,
                               j == levels - 1 ? apply_fragment : up_fragment);
        // These links fit the initial radius of 4: the first growing pass reads the smallest
        // downscale attachment, and each later one reads the growing pass before it.
        m->add_image("s_upscale_tex", j == 0
                                          ? std::static_pointer_cast<interfaces::image>(m_down_attachments[levels - 1])
                                          : std::static_pointer_cast<interfaces::image>(m_up_attachments[j - 1]));
        auto a = std::make_shared<attachment>(name + "_upscale_attachment_" + level, engine);
        a->set_filtering_mode(interfaces::texture_filtering_mode::LINEAR);
        // The size factors are 1/8, 1/4, 1/2 and 1 for levels 0 to 3, so level j is twice as large
        // as its input and the last one has full size.
        auto t = std::make_shared<render_target>(name + "_upscale_RT_" + level, engine,
                                                 1.0f / static_cast<float>(1u << (levels - 1 - j)), 0, 0);
        t->add_attachment(a);
        m_up_materials.push_back(std::move(m));
        m_up_attachments.push_back(std::move(a));
        m_up_targets.push_back(std::move(t));
    }

    m_mesh = std::make_shared<mesh>(name + "_mesh", engine);
    m_mesh->upload_geometry(make_triangle_geometry(name + "_mesh"));
}

blur_pipeline::~blur_pipeline() = default;

void blur_pipeline::set_source_texture(const std::shared_ptr<interfaces::image>& image) {
    m_down_materials[0]->add_image("s_downscale_tex", image);
    m_up_materials[levels - 1]->add_image("s_src_tex", image);
    m_source = image;
}

void blur_pipeline::set_radius(uint32_t radius) {
    m_radius = std::clamp<uint32_t>(radius, 1, levels);
    // The first growing pass that runs takes the last shrinking result. With radius 2, upscale 2
    // (1/2 size) reads downscale attachment 1 (1/4 size), skipping the smaller levels.
    m_up_materials[levels - m_radius]->add_image("s_upscale_tex", m_down_attachments[m_radius - 1]);
    // Passes after the entry point go back to reading their predecessor. An earlier, smaller
    // radius may have linked one of them to a downscale attachment, as radius 2 does with upscale
    // 2, and raising the radius has to undo that.
    for (uint32_t j = levels - m_radius + 1; j < levels; ++j)
        m_up_materials[j]->add_image("s_upscale_tex", m_up_attachments[j - 1]);
}

uint64_t blur_pipeline::get_output_texture() const { return m_up_attachments[levels - 1]->get_texture_id(); }

std::shared_ptr<interfaces::image> blur_pipeline::get_output_image() const { return m_up_attachments[levels - 1]; }

render_commands_encoder* blur_pipeline::get_commands_encoder(fxr_resources_manager* manager) {
    // The encoder keeps the manager of the first call; a different one passed later is ignored.
    if (!m_encoder) m_encoder = std::make_unique<background_blur_commands_encoder>(manager, this);
    return m_encoder.get();
}

} // namespace vnt::assets::background_blur
