#pragma once
// The scene's render list, task by task: a begin pass whenever the task's target differs from the
// previous task's, the draws of every active entity's visible mesh instance (sub-geometry k with its
// material, drawable k of the mesh, the entity's draw id, the material's instance count; restricted
// to the task's sub-geometry names when it has some), the morph application of a morphing layer and
// the blit into the task's blit target. The morph application is the task's warp field (the morph
// draw encoder's `field_commands`, drawn there so that the frame's draws before the task are with the
// rasterizer while the field's vertices are set up), then the apply pass drawn whole by the apply
// shader (the target's frame looked up through the warp field) and that pass copied back into the
// target, over the warp's area: by a blit into a single-sampled target (which is then begun again
// keeping its colour), by the copy shader into a multisampled one; a task whose warp field the morph
// draw encoder did not draw this frame skips it.
//
// preprocess sets every bit of the mask and, for each task prepared by the morph draw encoder (which
// runs first), makes the two copy shaders of its morph application and binds the target's colour
// texture as the apply shader's "tex_frame". A task that was not prepared, or whose target has no
// colour attachment, is drawn without morphing (one warning per task). Entities made after the build,
// mesh instances without a mesh and materials without a shader draw nothing. A scene without a
// render list is the engine error "rl != nullptr".
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/render_commands_encoder.hpp"

namespace fxr {
struct resources;
}

namespace vnt {

class backend_context;
class camera_fusion_encoder;
class entity;
class layer;
struct morph_view;
class morph_draw_commands_encoder;

namespace assets {
class render_target;
}

class main_render_commands_encoder : public render_commands_encoder {
public:
    main_render_commands_encoder(fxr_resources_manager* manager, ::fxr::resources* resources, backend_context* context);

    void preprocess(const scene& scene, uint64_t& mask_bit, uint64_t& mask) override;
    void encode_commands(const scene& scene, std::vector<::fxr::render_command>& commands) override;

    // The morph draw encoder whose prepared tasks this encoder applies; set by the backend context.
    void set_morph_encoder(const morph_draw_commands_encoder* encoder) { m_morph_encoder = encoder; }
    // The encoder that may fold a camera pass into a draw: each draw takes the pipeline it names.
    void set_fusion_encoder(const camera_fusion_encoder* encoder) { m_fusion_encoder = encoder; }

private:
    struct copy_shaders {
        const vnt::layer* owner = nullptr;
        uint64_t morph = ~uint64_t(0);
        uint64_t from_target = ~uint64_t(0);
        uint64_t from_apply = ~uint64_t(0);
    };

    void prepare_morph_apply(std::size_t task, const layer* layer, uint64_t morph, uint32_t target_pass,
                             uint32_t apply_pass);
    void encode_entity(const entity& e, const std::optional<std::vector<std::string>>& names, int32_t draw_ids,
                       std::vector<::fxr::render_command>& commands) const;
    void encode_morph_apply(const morph_view& view, const copy_shaders& shaders, uint64_t target,
                            const std::optional<std::vector<std::array<float, 4>>>& areas,
                            std::vector<::fxr::render_command>& commands) const;

    std::unordered_map<uint64_t, copy_shaders> m_copy_shaders; // by task index
    ::fxr::resources* m_resources;
    backend_context* m_context;
    const morph_draw_commands_encoder* m_morph_encoder = nullptr;
    const camera_fusion_encoder* m_fusion_encoder = nullptr;
    std::vector<std::size_t> m_warned_tasks;
};

} // namespace vnt
