/*
 * Runs one walk over the sorted table for both entry points, so preprocess and encode_commands
 * reach the textures' encoders in the same order. The walk takes the work as a callable, and the
 * encoders append to the caller's single command list.
 */
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/procedural_textures_commands_encoder.hpp"

#include "vnt/scene/internal/assets/images/procedural_textures/procedural_texture.hpp"
#include "vnt/scene/internal/scene.hpp"

namespace vnt {

procedural_textures_commands_encoder::procedural_textures_commands_encoder(fxr_resources_manager* manager,
                                                                           backend_context*)
    : render_commands_encoder(manager) {}

template <typename Action>
void procedural_textures_commands_encoder::visit_encoders(const scene& scene, Action&& action) {
    // An empty table is the only sign that it is unfilled, so a scene without procedural textures
    // is searched again on each call, while a filled table is kept even if another scene is
    // passed.
    if (m_table.empty()) {
        for (const auto& [name, image] : scene.get_engine_asset_manager()->get_images()) {
            if (image->get_image_type() != interfaces::image_type::PROCEDURAL_TEXTURE) continue;
            auto texture = std::dynamic_pointer_cast<assets::procedural_texture>(image->as_procedural_texture());
            if (!texture) continue;
            m_table[texture->get_sort_order()].push_back(texture.get());
        }
    }
    for (auto& [key, textures] : m_table)
        for (assets::procedural_texture* texture : textures)
            if (render_commands_encoder* encoder = texture->get_commands_encoder(m_manager)) action(*encoder);
}

void procedural_textures_commands_encoder::preprocess(const scene& scene, uint64_t& mask_bit, uint64_t& mask) {
    // Both masks go through by reference, so each encoder starts from the values the one before it
    // left.
    visit_encoders(scene, [&](render_commands_encoder& encoder) { encoder.preprocess(scene, mask_bit, mask); });
}

void procedural_textures_commands_encoder::encode_commands(const scene& scene,
                                                           std::vector<::fxr::render_command>& commands) {
    visit_encoders(scene, [&](render_commands_encoder& encoder) { encoder.encode_commands(scene, commands); });
}

} // namespace vnt
