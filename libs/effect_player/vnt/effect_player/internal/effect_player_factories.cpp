// The entry points hosts create the engine with: the player configuration, the player and the
// process-wide render backend.
#include "vnt/effect_player/internal/effect_player.hpp"
#include "vnt/effect_player/internal/effect_player_configuration.hpp"
#include "vnt/utils/error.hpp"

namespace vnt {

// The backend of players created from now on; the library starts with the default.
interfaces::render_backend_type effect_player::m_current_render_backend_type = interfaces::render_backend_type::opengl;

interfaces::render_backend_type effect_player::get_default_backend_type() {
    return interfaces::render_backend_type::opengl;
}

void effect_player::set_render_backend(interfaces::render_backend_type type) { m_current_render_backend_type = type; }

interfaces::render_backend_type effect_player::get_current_render_backend_type() {
    return m_current_render_backend_type;
}

} // namespace vnt

namespace vnt::interfaces {

std::shared_ptr<effect_player_configuration> effect_player_configuration::create(int fx_width, int fx_height) {
    return std::make_shared<vnt::effect_player_configuration>(fx_width, fx_height);
}

std::shared_ptr<effect_player>
effect_player::create(const std::shared_ptr<effect_player_configuration>& configuration) {
    if (!configuration) VNT_THROW_ARGUMENT("argument \"configuration\" is null");
    const auto* own = dynamic_cast<const vnt::effect_player_configuration*>(configuration.get());
    if (!own)
        VNT_THROW_ARGUMENT("argument \"configuration\" is not a configuration made by "
                           "vnt::interfaces::effect_player_configuration::create");
    return std::make_shared<vnt::effect_player>(*own);
}

void effect_player::set_render_backend(render_backend_type type) { vnt::effect_player::set_render_backend(type); }

render_backend_type effect_player::get_current_render_backend_type() {
    return vnt::effect_player::get_current_render_backend_type();
}

} // namespace vnt::interfaces
