#pragma once
// The exported interface of an effect's sound (script class "AudioTrack"): its volume (0 to 1, the
// effect volume applies on top), the sound file it plays and its playback controls (as_media). The
// asset manager makes and keeps audio tracks by name. Standard library only; used on the scene's
// thread. The order of the operations is fixed: the script bindings call through it.
#include <memory>
#include <string>

#include "vnt/scene/interfaces/media.hpp"
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT audio_track {
public:
    virtual ~audio_track() = default;
    // Clamped to [0, 1].
    virtual void set_volume(float volume) = 0;
    virtual float get_volume() const = 0;
    // Loads the sound file at `path` (a resource path of the effect) over the current range; a file
    // that cannot be loaded leaves the track without a sound and keeps the current track.
    virtual void load(const std::string& path) = 0;
    // The path of the last file loaded successfully; empty before.
    virtual std::string get_current_track() const = 0;
    // The same track as its playback interface.
    virtual std::shared_ptr<media> as_media() = 0;
};

} // namespace vnt::interfaces
