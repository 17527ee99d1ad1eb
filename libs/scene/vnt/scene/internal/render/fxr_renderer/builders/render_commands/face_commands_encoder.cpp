#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/face_commands_encoder.hpp"

#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/scene.hpp"

namespace vnt {

face_commands_encoder::face_commands_encoder(fxr_resources_manager* manager, backend_context*)
    : render_commands_encoder(manager) {}

void face_commands_encoder::encode_commands(const scene& scene, std::vector<::fxr::render_command>& commands) {
    encode_descendants(*scene.get_root_entity(), commands);
}

// Depth first, pre-order, children in list order; recursion keeps the walk free of allocations.
void face_commands_encoder::encode_descendants(const entity& parent, std::vector<::fxr::render_command>& commands) {
    for (const auto& child : parent.get_children_ref()) {
        const auto& e = static_cast<const entity&>(*child);
        const auto& tracker = e.get_component<components::face_tracker>();
        const auto* face = tracker ? dynamic_cast<const assets::face*>(tracker->get_face_ref().get()) : nullptr;
        const auto* mesh = face ? dynamic_cast<const assets::mesh*>(face->get_face_mesh_ref().get()) : nullptr;
        if (mesh != nullptr) {
            encode_auto_morph(*face, mesh->get_render_handle(), 1, commands);
            encode_auto_morph(*face, mesh->get_render_handle(), 2, commands);
        }
        encode_descendants(e, commands);
    }
}

void face_commands_encoder::encode_auto_morph(const assets::face& face, uint64_t mesh, int kind,
                                              std::vector<::fxr::render_command>& commands) const {
    const assets::auto_morph_pass& pass = face.get_auto_morph(unsigned(kind));
    const uint64_t target = pass.render_target->get_render_handle();
    if (target == no_handler) return;
    encode_begin_pass(uint32_t(target), commands);
    const uint64_t pipeline = pass.material->get_render_handle();
    if (mesh == no_handler || pipeline == no_handler) return;
    encode_mesh_draws(uint32_t(mesh), uint32_t(pipeline), m_manager->get_pass(target).mask, 0, commands, 0);
}

} // namespace vnt
