#pragma once
// The commands of the scene's procedural textures (the camera composer and the like): the first call
// that finds its table empty collects the asset manager's procedural textures by their signed sort
// key; every call then hands preprocess or encode_commands, in ascending key order and in the order
// found within a key, to each texture's own encoder (textures without one are skipped). Textures made
// after the table was filled are not visited. The asset manager keeps the textures alive.
#include <cstdint>
#include <map>
#include <vector>

#include "vnt/scene/internal/render/fxr_renderer/builders/render_commands/render_commands_encoder.hpp"

namespace vnt {

class backend_context;

namespace assets {
class procedural_texture;
}

class procedural_textures_commands_encoder : public render_commands_encoder {
public:
    procedural_textures_commands_encoder(fxr_resources_manager* manager, backend_context* context);

    void preprocess(const scene& scene, uint64_t& mask_bit, uint64_t& mask) override;
    void encode_commands(const scene& scene, std::vector<::fxr::render_command>& commands) override;

    const std::map<int64_t, std::vector<assets::procedural_texture*>>& get_table() const { return m_table; }

private:
    template <typename Action>
    void visit_encoders(const scene& scene, Action&& action);

    std::map<int64_t, std::vector<assets::procedural_texture*>> m_table;
};

} // namespace vnt
