#pragma once
// The configuration an effect player is created from: the effect (render) size and whether effects
// play sound. Hosts make it with `create`; the player copies what it needs when it is constructed, so
// later changes reach only players created afterwards.
//
// Exported: hosts create and hold it.
#include <memory>

#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT effect_player_configuration {
public:
    virtual ~effect_player_configuration() = default;

    virtual void set_audio_enabled(bool enabled) = 0;

    // Audio is enabled. Sizes are not checked here: an effect of size 0 or below fails to activate
    // with "Effect size invalid!".
    static std::shared_ptr<effect_player_configuration> create(int fx_width, int fx_height);
};

} // namespace vnt::interfaces
