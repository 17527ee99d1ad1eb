#pragma once
// Mixes the sound events recorded with a video into one track afterwards. For every frame of the
// base track it takes the events that have fallen due (strictly in list order), decodes each
// started sound again, resamples every playing sound to the base rate by averaging the sound's
// frames from where the previous output frame ended up to and including the new end position
// (a frame at a boundary counts in both neighbours), adds them to the base track's own samples
// and clamps the sum to 16 bits. A stop event (end position 0) forgets the sound and its position;
// a pause event (any other end position) keeps the position for the next start of the same path.
//
// Times and end positions are computed in double precision, so they neither jitter nor run
// backwards over long recordings. A sound that cannot be decoded, or that holds no samples or
// channels (after its trim), is dropped at its start event.
//
// Not thread-safe per object; `mix` keeps nothing between calls and takes no lock.
// Engine-internal: nothing here is exported from libarlume.so.
#include <vector>

#include "vnt/audio_player/audio_sample.hpp"
#include "vnt/types/bus_events.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

class audio_mixer : public logged_object {
public:
    audio_mixer();
    ~audio_mixer() override;

    // Mixes `events` into `base` in place, every sound scaled by `volume`. Each event's
    // `offset_ms` is its time on the base track, `sound` the resource path, `play` true for a start.
    // The base track must have at least one channel and a rate (std::logic_error otherwise).
    void mix(audio_sample& base, std::vector<sound_event> events, float volume);

    // Cuts `sample` to [start_ms, end_ms) (end_ms 0: to the end), both bounds rounded down to whole
    // frames and clamped to the sound; a start at or beyond the end leaves it empty. Nothing
    // happens when both are 0. Shared by the OpenAL units, so what plays matches what is mixed.
    static void trim(audio_sample& sample, double start_ms, double end_ms);
};

} // namespace vnt
