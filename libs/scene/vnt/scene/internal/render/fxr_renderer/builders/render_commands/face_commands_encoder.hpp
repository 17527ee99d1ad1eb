#pragma once
// The face auto-morph passes: for every entity of the scene (depth first, active or not) whose face
// tracker has a face with a face mesh, the regular pass (kind 1) and then the fisheye pass (kind 2),
// each a begin pass of the record's render target and the face mesh drawn with the record's material.
// A pass is drawn only in frames where something reads its texture: a material of a visible mesh
// instance on an active entity, or a mesh morph with a weight other than 0 on one that the morph draw
// encoder (set_morph_encoder; it encodes first) did not draw with the deformation from a stream this
// frame; a face nobody samples costs no pass. A record whose target, mesh or material has no render handler yet encodes
// nothing of its own.
#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/render_commands_encoder.hpp"

namespace vnt {

class backend_context;
class entity;
class morph_draw_commands_encoder;

namespace assets {
class face;
}

class face_commands_encoder : public render_commands_encoder {
public:
    face_commands_encoder(fxr_resources_manager* manager, backend_context* context);

    void preprocess(const scene& scene, uint64_t& mask_bit, uint64_t& mask) override {}
    void encode_commands(const scene& scene, std::vector<::fxr::render_command>& commands) override;
    // The encoder whose frame says which morphs read the deformation from a stream; none: every
    // mesh morph binding a picture reads it.
    void set_morph_encoder(const morph_draw_commands_encoder* encoder) { m_morph_encoder = encoder; }

private:
    void encode_descendants(const entity& root, const entity& parent, std::vector<::fxr::render_command>& commands);
    void encode_auto_morph(const assets::face& face, uint64_t mesh, int kind,
                           std::vector<::fxr::render_command>& commands) const;

    const morph_draw_commands_encoder* m_morph_encoder = nullptr;
};

} // namespace vnt
