#pragma once
// Helpers of the photo and video processing tests: a player as hosts make it (without sound) and
// the test of whether it is in live input.
#include <memory>
#include <stdexcept>
#include <string>

#include "vnt/effect_player/interfaces/effect_player.hpp"
#include "vnt/effect_player/interfaces/effect_player_configuration.hpp"

namespace vnt::test {

inline std::shared_ptr<interfaces::effect_player> make_host_player(int width = 64, int height = 64) {
    auto config = interfaces::effect_player_configuration::create(width, height);
    config->set_audio_enabled(false);
    return interfaces::effect_player::create(config);
}

// Stopping video processing is refused in live input (and ends video processing otherwise).
inline bool in_live_input(interfaces::effect_player& player) {
    try {
        player.stop_video_processing(false);
    } catch (const std::logic_error& e) {
        return std::string(e.what()).find("`start_video_processing` was not called") != std::string::npos;
    }
    return false;
}

} // namespace vnt::test
