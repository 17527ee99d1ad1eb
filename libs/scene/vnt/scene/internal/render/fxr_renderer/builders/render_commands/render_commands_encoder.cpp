/*
 * Appends pass begins and draws as render_command entries to a list the caller owns, and lets an
 * aggregate run several encoders over that one list. Position in the list is the order of the
 * commands, so a pass begin has to be appended before the draws meant for it.
 */
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/render_commands_encoder.hpp"

#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/scene.hpp"

namespace vnt {

void render_commands_encoder::encode_begin_pass(uint32_t pass, std::vector<::fxr::render_command>& commands) const {
    encode_begin_pass(m_manager->get_pass(pass), commands);
}

void render_commands_encoder::encode_begin_pass(const pass_view& view, std::vector<::fxr::render_command>& commands) {
    ::fxr::render_command& c = commands.emplace_back();
    c.mask_ = view.mask;
    c.kind_ = ::fxr::command_kind::begin_pass;
    // The target is the view's own fxr_pass_index, not the manager index that the other overload
    // looks up.
    c.target_ = view.fxr_pass_index;
    c.draw_id_ = no_draw_id;
}

// Appends one command per drawable, each with the full instance count: 3 drawables with 2
// instances give three commands of 2. A mesh without drawables adds nothing.
void render_commands_encoder::encode_mesh_draws(uint32_t mesh, uint32_t pipeline, uint64_t mask, uint32_t draw_id,
                                                std::vector<::fxr::render_command>& commands,
                                                uint32_t instances) const {
    const mesh_view& view = m_manager->get_mesh(mesh);
    for (uint32_t drawable : view.drawables) encode_draw(pipeline, mask, drawable, draw_id, commands, instances);
}

void render_commands_encoder::encode_draw(uint32_t pipeline, uint64_t mask, uint32_t drawable, uint32_t draw_id,
                                          std::vector<::fxr::render_command>& commands, uint32_t instances) {
    ::fxr::render_command& c = commands.emplace_back();
    c.mask_ = mask;
    c.kind_ = ::fxr::command_kind::draw;
    c.pipeline_ = pipeline;
    // Here target_ holds a drawable, while a pass begin keeps its pass there, so kind_ decides how
    // it is read.
    c.target_ = drawable;
    c.draw_id_ = draw_id;
    c.instances_ = instances;
}

void render_commands_encoders_aggregate::preprocess(const scene& scene, uint64_t& mask_bit, uint64_t& mask) {
    for (auto& encoder : m_encoders) encoder->preprocess(scene, mask_bit, mask);
}

void render_commands_encoders_aggregate::encode_commands(const scene& scene,
                                                         std::vector<::fxr::render_command>& commands) {
    // Called once, ahead of the loop, so whatever it appends precedes the commands of every
    // encoder.
    scene.get_engine_asset_manager()->encode_static_pos_commands(*m_manager, commands);
    for (auto& encoder : m_encoders) encoder->encode_commands(scene, commands);
}

void render_commands_encoders_aggregate::upload(vnt::fxr::fx_gpu& gpu) {
    for (auto& encoder : m_encoders) encoder->upload(gpu);
}

} // namespace vnt
