#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/main_render_commands_encoder.hpp"

#include <algorithm>
#include <array>

#include <fxr/resources.hpp>

#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/assets/render_target.hpp"
#include "vnt/scene/internal/components/mesh_instance.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/backend_context.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/camera_fusion_encoder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/morph_draw_commands_encoder.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/shaders/shader_builder.hpp"
#include "vnt/scene/internal/scene.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {

namespace {

// The colour texture of a pass; -1 when it has no colour attachment with a texture.
int32_t color_texture(const ::fxr::resources& resources, uint32_t pass) {
    if (pass >= resources.passes_.size()) return -1;
    const auto& attachments = resources.passes_[pass].color_attachments_;
    return attachments.empty() ? -1 : attachments.front().texture_;
}

} // namespace

main_render_commands_encoder::main_render_commands_encoder(fxr_resources_manager* manager, ::fxr::resources* resources,
                                                           backend_context* context)
    : render_commands_encoder(manager), m_resources(resources), m_context(context) {}

void main_render_commands_encoder::preprocess(const scene& scene, uint64_t&, uint64_t& mask) {
    const auto& rl = scene.get_engine_render_list();
    VNT_CHECK(rl != nullptr);
    mask = all_commands_mask;
    const auto& tasks = rl->get_tasks();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto& task = tasks[i];
        if (!task.layer || !task.layer->is_morphing_enabled() || !task.target) continue;
        const uint64_t morph = m_morph_encoder ? m_morph_encoder->prepared_morph(i, task.layer.get()) : no_handler;
        if (morph == no_handler) continue;
        const uint32_t target_pass = m_manager->get_pass(task.target->get_render_handle()).fxr_pass_index;
        const uint32_t apply_pass = m_manager->get_pass(m_manager->get_morph(morph).apply_pass).fxr_pass_index;
        prepare_morph_apply(i, task.layer.get(), morph, target_pass, apply_pass);
    }
}

void main_render_commands_encoder::prepare_morph_apply(std::size_t task, const layer* layer, uint64_t morph,
                                                       uint32_t target_pass, uint32_t apply_pass) {
    const morph_view& view = m_manager->get_morph(morph);
    const int32_t target_texture = color_texture(*m_resources, target_pass);
    const int32_t apply_texture = color_texture(*m_resources, apply_pass);
    if (target_texture < 0 || apply_texture < 0) return; // drawn without morphing

    const std::string vertex = resource_manager::instance().get_shader("vnt_shaders/vnt/lib/copy_pixels.vert");
    const std::string fragment = resource_manager::instance().get_shader("vnt_shaders/vnt/lib/copy_pixels.frag");
    const auto make = [&](int32_t texture) {
        shader_desc desc;
        desc.name = "VNT::RENDER::COPY_PIXELS_SHADER";
        desc.state = interfaces::state(interfaces::blending_mode::OFF, false, false, true, true, false);
        sampler_desc sampler;
        sampler.name = "tex_src";
        sampler.texture = uint64_t(uint32_t(texture));
        desc.samplers.push_back(sampler);
        desc.topology = 0;
        desc.sources = {{{vertex, std::string()}, {fragment, std::string()}}};
        return m_context->get_shader_builder()->create_shader(desc);
    };
    copy_shaders shaders;
    shaders.owner = layer;
    shaders.morph = morph;
    shaders.from_target = make(target_texture);
    shaders.from_apply = make(apply_texture);
    m_copy_shaders[task] = shaders;
    m_resources->shaders_.at(view.apply_shader)
        .sampler_textures_.push_back(::fxr::sampler_texture{"tex_frame", uint32_t(target_texture)});
}

namespace {

// Whether every attachment of the pass keeps what it holds when the pass begins (load_state
// "load"): such a pass without draws changes nothing.
bool loads_only(const ::fxr::render_pass& pass) {
    for (const auto& a : pass.color_attachments_)
        if (a.load_op_ != ::fxr::load_op::load) return false;
    return !pass.depth_attachment_ || pass.depth_attachment_->load_op_ == ::fxr::load_op::load;
}

} // namespace

void main_render_commands_encoder::encode_commands(const scene& scene, std::vector<::fxr::render_command>& commands) {
    const auto& rl = scene.get_engine_render_list();
    VNT_CHECK(rl != nullptr);
    const int32_t draw_ids = scene.get_entity_element_count();
    const assets::render_target* previous = nullptr;
    std::size_t begun = 0; // where the current target's begin command is
    const auto& tasks = rl->get_tasks();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto& task = tasks[i];
        if (task.target.get() != previous) {
            begun = commands.size();
            encode_begin_pass(uint32_t(task.target->get_render_handle()), commands);
            previous = task.target.get();
        }
        if (task.layer) {
            for (const auto& e : task.layer->get_entities_ref())
                if (e->is_active() && e->has_component<components::mesh_instance>())
                    encode_entity(*e, task.sub_geometries, draw_ids, commands);
        }
        if (task.layer && task.layer->is_morphing_enabled() && task.target) {
            auto it = m_copy_shaders.find(i);
            if (it != m_copy_shaders.end() && it->second.owner == task.layer.get()) {
                if (m_morph_encoder && m_morph_encoder->draws_warp(i)) {
                    // The field is drawn here, after the frame's draws before the task: those are on
                    // the rasterizer's threads while the field's vertices are set up.
                    const auto& field = m_morph_encoder->field_commands(i);
                    commands.insert(commands.end(), field.begin(), field.end());
                    encode_morph_apply(m_manager->get_morph(it->second.morph), it->second,
                                       task.target->get_render_handle(), m_morph_encoder->warp_areas(i), commands);
                }
            } else if (std::find(m_warned_tasks.begin(), m_warned_tasks.end(), i) == m_warned_tasks.end()) {
                m_warned_tasks.push_back(i);
                logger("render_engine")
                    .warning("render task %zu morphs without morph passes prepared for it; it is drawn without "
                             "morphing",
                             i);
            }
        }
        if (task.blit && task.target) {
            ::fxr::render_command& c = commands.emplace_back();
            c.mask_ = m_manager->get_pass(task.target->get_render_handle()).mask;
            c.kind_ = ::fxr::command_kind::blit;
            c.target_ = uint32_t(task.blit->get_render_handle());
            c.draw_id_ = no_draw_id;
        }
        // A pass of a target that only loads its attachments and holds nothing this frame (its
        // entities inactive) is left out: beginning it would change nothing.
        const bool target_ends = i + 1 == tasks.size() || tasks[i + 1].target.get() != previous;
        if (target_ends && task.target && commands.size() == begun + 1) {
            const uint32_t index = m_manager->get_pass(task.target->get_render_handle()).fxr_pass_index;
            if (index < m_resources->passes_.size() && loads_only(m_resources->passes_[index])) commands.pop_back();
        }
    }
}

void main_render_commands_encoder::encode_entity(const entity& e, const std::optional<std::vector<std::string>>& names,
                                                 int32_t draw_ids, std::vector<::fxr::render_command>& commands) const {
    const auto& instance = e.get_component<components::mesh_instance>();
    if (!instance->is_visible()) return;
    const auto& mesh = instance->get_engine_mesh();
    if (!mesh || mesh->get_render_handle() == no_handler) return;
    const int32_t draw_id = e.get_draw_id();
    if (draw_id < 0 || draw_id >= draw_ids) return;
    const mesh_view& view = m_manager->get_mesh(mesh->get_render_handle());
    const auto& sub_geometries = mesh->get_sub_geometries_ref();
    for (std::size_t k = 0; k < sub_geometries.size() && k < view.drawables.size(); ++k) {
        const auto material = instance->get_sub_geometry_material(sub_geometries[k]);
        const auto* m = dynamic_cast<const assets::material*>(material.get());
        if (m == nullptr || m->get_render_handle() == no_handler) continue;
        if (names && std::find(names->begin(), names->end(), sub_geometries[k]) == names->end()) continue;
        uint32_t pipeline = uint32_t(m->get_render_handle());
        if (m_fusion_encoder) pipeline = m_fusion_encoder->pipeline_for(*m, pipeline);
        encode_draw(pipeline, all_commands_mask, view.drawables[k], uint32_t(draw_id), commands,
                    m->get_instance_count());
    }
}

void main_render_commands_encoder::encode_morph_apply(const morph_view& view, const copy_shaders& shaders,
                                                      uint64_t target,
                                                      const std::optional<std::vector<std::array<float, 4>>>& areas,
                                                      std::vector<::fxr::render_command>& commands) const {
    // Outside the warp's areas the field is zero and the apply would give the target back unchanged:
    // the apply and the copy back are drawn over those areas only, each on its own (the apply pass
    // keeps the target's pixels there from nothing else, and nothing reads it elsewhere). Every area
    // is applied before any is copied back, so that none reads another's warped pixels.
    if (areas && areas->empty()) return;
    const std::size_t count = areas ? areas->size() : 1;
    const auto limit = [&](std::size_t first, std::size_t area) {
        if (!areas) return;
        for (std::size_t k = first; k < commands.size(); ++k)
            std::copy((*areas)[area].begin(), (*areas)[area].end(), commands[k].scissor_);
    };
    const uint64_t target_mask = m_manager->get_pass(target).mask;
    const uint64_t apply_mask = m_manager->get_pass(view.apply_pass).mask;
    // The apply shader writes every pixel of the apply pass (a full-screen triangle, no blending), so a
    // copy of the target into it first would be drawn over entirely: a full-screen pass for nothing.
    encode_begin_pass(uint32_t(view.apply_pass), commands);
    for (std::size_t area = 0; area < count; ++area) {
        const std::size_t first = commands.size();
        encode_mesh_draws(uint32_t(view.mesh), uint32_t(view.apply_shader), apply_mask, 0, commands, 0);
        limit(first, area);
    }
    // A single-sampled target takes the applied areas back by a copy of their pixels (no shader pass);
    // it is then resumed as the layer left it for what draws after.
    const uint32_t target_index = m_manager->get_pass(target).fxr_pass_index;
    const bool copies = target_index < m_resources->passes_.size() && m_resources->passes_[target_index].samples_ <= 1;
    if (copies) {
        for (std::size_t area = 0; area < count; ++area) {
            ::fxr::render_command& c = commands.emplace_back();
            c.mask_ = target_mask;
            c.kind_ = ::fxr::command_kind::blit;
            c.target_ = target_index;
            c.draw_id_ = no_draw_id;
            if (areas) std::copy((*areas)[area].begin(), (*areas)[area].end(), c.scissor_);
        }
        encode_begin_pass(uint32_t(target), commands);
        commands.back().keep_color_ = 1;
        return;
    }
    encode_begin_pass(uint32_t(target), commands);
    // Drawn over part of the target only, the copy back needs the rest of it as the layer left it.
    if (areas) commands.back().keep_color_ = 1;
    for (std::size_t area = 0; area < count; ++area) {
        const std::size_t first = commands.size();
        encode_mesh_draws(uint32_t(view.mesh), uint32_t(shaders.from_apply), target_mask, 0, commands, 0);
        limit(first, area);
    }
}

} // namespace vnt
