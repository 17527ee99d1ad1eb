#pragma once
// The exported playback interface shared by audio tracks and video textures (script class "Media"):
// a range in seconds (an end of 0 or less plays to the end), looping and the play, pause, stop and
// resume controls. Standard library only; used on the scene's thread.
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT media {
public:
    virtual ~media() = default;
    virtual void set_start_position(float seconds) = 0;
    virtual void set_end_position(float seconds) = 0;
    virtual void set_looped(bool looped) = 0;
    virtual bool is_looped() const = 0;
    virtual float get_start_position() const = 0;
    virtual float get_end_position() const = 0;
    virtual bool is_playing() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void resume() = 0;
};

} // namespace vnt::interfaces
