#pragma once
// The exported interface of an effect's sound (script class "AudioTrack"). The asset manager makes
// and keeps audio tracks by name; the track's playback operations join this class with the track
// itself. Standard library only.
#include "vnt/utils/export.hpp"

namespace vnt::interfaces {

class VNT_EXPORT audio_track {
public:
    virtual ~audio_track() = default;
};

} // namespace vnt::interfaces
