#pragma once
// The configuration behind vnt::interfaces::effect_player_configuration: the effect size and the
// audio flag, which the effect player reads once, when it is constructed.
#include <cstdint>

#include "vnt/effect_player/interfaces/effect_player_configuration.hpp"

namespace vnt {

struct effect_player_configuration : interfaces::effect_player_configuration {
    effect_player_configuration(int32_t fx_width, int32_t fx_height) : fx_width(fx_width), fx_height(fx_height) {}

    void set_audio_enabled(bool enabled) override { audio_enabled = enabled; }

    int32_t fx_width;
    int32_t fx_height;
    bool audio_enabled = true;
};

} // namespace vnt
