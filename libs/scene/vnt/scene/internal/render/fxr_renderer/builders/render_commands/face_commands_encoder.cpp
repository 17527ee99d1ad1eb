#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/face_commands_encoder.hpp"

#include "vnt/scene/internal/assets/face.hpp"
#include "vnt/scene/internal/assets/images/attachment.hpp"
#include "vnt/scene/internal/assets/material.hpp"
#include "vnt/scene/internal/assets/mesh.hpp"
#include "vnt/scene/internal/assets/morphing.hpp"
#include "vnt/scene/internal/components/face_morphing.hpp"
#include "vnt/scene/internal/components/mesh_instance.hpp"
#include "vnt/scene/internal/components/trackers.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/morph_draw_commands_encoder.hpp"
#include "vnt/scene/internal/scene.hpp"

namespace vnt {

namespace {

bool binds(const std::shared_ptr<interfaces::material>& m, const interfaces::image* image) {
    const auto* material = dynamic_cast<const assets::material*>(m.get());
    return material != nullptr && material->count_bindings(image) > 0;
}

// Whether a draw of this frame samples `image`: a material of a visible mesh instance, or the
// material of a mesh morph that moves the face (weight not 0), on an active entity below `parent`.
// A mesh morph at weight 0 leaves every point where the tracked face has it, whatever it samples; one
// the morph encoder drew with the deformation from a stream does not read the picture.
bool sampled_below(const entity& parent, const interfaces::image* image, const morph_draw_commands_encoder* morphs) {
    for (const auto& child : parent.get_children_ref()) {
        const auto& e = static_cast<const entity&>(*child);
        if (!e.is_active()) continue; // nor are its descendants
        if (const auto& instance = e.get_component<components::mesh_instance>(); instance && instance->is_visible())
            for (const auto& [name, material] : instance->get_materials_ref())
                if (binds(material, image)) return true;
        if (const auto& morphing = e.get_component<components::face_morphing>();
            morphing && morphing->is_visible() && morphing->get_weight() != 0.f) {
            const auto* morph = dynamic_cast<const assets::morphing*>(morphing->get_morphing_ref().get());
            if (morph != nullptr && morph->get_morphing_type() == interfaces::morphing_type::MESH &&
                binds(morph->get_material(), image) && !(morphs && morphs->streams_deformation(e)))
                return true;
        }
        if (sampled_below(e, image, morphs)) return true;
    }
    return false;
}

} // namespace

face_commands_encoder::face_commands_encoder(fxr_resources_manager* manager, backend_context*)
    : render_commands_encoder(manager) {}

void face_commands_encoder::encode_commands(const scene& scene, std::vector<::fxr::render_command>& commands) {
    const entity& root = *scene.get_root_entity();
    encode_descendants(root, root, commands);
}

// Depth first, pre-order, children in list order; recursion keeps the walk free of allocations.
void face_commands_encoder::encode_descendants(const entity& root, const entity& parent,
                                               std::vector<::fxr::render_command>& commands) {
    for (const auto& child : parent.get_children_ref()) {
        const auto& e = static_cast<const entity&>(*child);
        const auto& tracker = e.get_component<components::face_tracker>();
        const auto* face = tracker ? dynamic_cast<const assets::face*>(tracker->get_face_ref().get()) : nullptr;
        const auto* mesh = face ? dynamic_cast<const assets::mesh*>(face->get_face_mesh_ref().get()) : nullptr;
        if (mesh != nullptr) {
            for (const int kind : {1, 2})
                if (sampled_below(root, face->get_auto_morph(unsigned(kind)).attachment.get(), m_morph_encoder))
                    encode_auto_morph(*face, mesh->get_render_handle(), kind, commands);
        }
        encode_descendants(root, e, commands);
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
