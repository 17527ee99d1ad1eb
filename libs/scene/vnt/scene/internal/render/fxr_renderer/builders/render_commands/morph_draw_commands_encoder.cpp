#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/morph_draw_commands_encoder.hpp"

#include <algorithm>

#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/components/face_morphing.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/backend_context.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/morph_builder.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt {

morph_draw_commands_encoder::morph_draw_commands_encoder(fxr_resources_manager* manager, backend_context* context)
    : render_commands_encoder(manager), m_context(context) {}

void morph_draw_commands_encoder::preprocess(const scene& scene, uint64_t& mask_bit, uint64_t&) {
    const auto& rl = scene.get_engine_render_list();
    VNT_CHECK(rl != nullptr);
    const auto& tasks = rl->get_tasks();
    m_prepared.assign(tasks.size(), prepared_task{});
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto& layer = tasks[i].layer;
        if (!layer || !layer->is_morphing_enabled()) continue;
        const uint64_t handler = m_context->get_morph_builder()->create_morph_pass();
        layer->set_morph_handler(handler);
        m_prepared[i] = {layer.get(), handler};
    }
    ++mask_bit;
}

bool morph_draw_commands_encoder::draws_warp(std::size_t index) const {
    return index < m_drawn.size() && m_drawn[index];
}

uint64_t morph_draw_commands_encoder::prepared_morph(std::size_t index, const layer* layer) const {
    if (index >= m_prepared.size() || m_prepared[index].owner != layer) return no_handler;
    return m_prepared[index].morph;
}

void morph_draw_commands_encoder::encode_commands(const scene& scene, std::vector<::fxr::render_command>& commands) {
    const auto& rl = scene.get_engine_render_list();
    VNT_CHECK(rl != nullptr);
    const uint32_t instances = m_context->get_morph_builder()->get_settings().instances;
    const int32_t drawable_ids = scene.get_entity_element_count();
    const auto& tasks = rl->get_tasks();
    m_drawn.assign(tasks.size(), false);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto& layer = tasks[i].layer;
        if (!layer || !layer->is_morphing_enabled()) continue;
        const uint64_t morph = prepared_morph(i, layer.get());
        if (morph == no_handler) {
            if (std::find(m_warned.begin(), m_warned.end(), layer.get()) == m_warned.end()) {
                m_warned.push_back(layer.get());
                logger("render_engine")
                    .warning("layer %s morphs but has no morph passes of its own; it is drawn without morphing",
                             layer->get_name().c_str());
            }
            continue;
        }
        // The warp meshes drawn this frame; without any the field is zero, so neither it, its blurs
        // nor the task's application of it are drawn.
        const auto warp_of = [&](const std::shared_ptr<interfaces::entity>& e)
            -> std::pair<const assets::mesh*, const assets::material*> {
            const auto& owner = static_cast<const entity&>(*e);
            if (!owner.is_active()) return {};
            const auto& component = owner.get_component<components::face_morphing>();
            if (!component || !component->is_visible()) return {};
            const auto* morphing = dynamic_cast<const assets::morphing*>(component->get_morphing_ref().get());
            if (morphing == nullptr) return {};
            const auto* warp = dynamic_cast<const assets::mesh*>(morphing->get_warp_mesh_ref().get());
            if (warp == nullptr || warp->get_render_handle() == no_handler) return {};
            const auto& material = morphing->get_material();
            if (!material || material->get_render_handle() == no_handler) return {};
            const int32_t draw_id = owner.get_draw_id();
            if (draw_id < 0 || draw_id >= drawable_ids) return {};
            return {warp, material.get()};
        };
        const auto& entities = layer->get_entities_ref();
        m_drawn[i] = std::any_of(entities.begin(), entities.end(), [&](const auto& e) { return warp_of(e).first; });
        if (!m_drawn[i]) continue;
        const morph_view& view = m_manager->get_morph(morph);
        encode_begin_pass(uint32_t(view.draw_pass), commands);
        for (const auto& e : entities) {
            const auto [warp, material] = warp_of(e);
            if (warp == nullptr) continue;
            encode_mesh_draws(uint32_t(warp->get_render_handle()), uint32_t(material->get_render_handle()),
                              low_commands_mask, uint32_t(static_cast<const entity&>(*e).get_draw_id()), commands,
                              instances);
        }
        encode_begin_pass(uint32_t(view.horizontal_blur_pass), commands);
        encode_mesh_draws(uint32_t(view.mesh), uint32_t(view.horizontal_blur_shader), low_commands_mask, 0, commands,
                          0);
        encode_begin_pass(uint32_t(view.vertical_blur_pass), commands);
        encode_mesh_draws(uint32_t(view.mesh), uint32_t(view.vertical_blur_shader), low_commands_mask, 1, commands, 0);
    }
}

} // namespace vnt
