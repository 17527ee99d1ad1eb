#pragma once
// What photo and video processing do with the pixels and sounds an effect produced: the in-place
// reordering of drawn pixels into the format a host asked for, and the recorded sounds of a video
// as one silent stereo track with the sounds mixed in.
//
// Engine-internal. Errors: std::invalid_argument, with the engine's error text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vnt/audio_player/audio_sample.hpp"
#include "vnt/types/bus_events.hpp"
#include "vnt/types/interfaces/pixel_format.hpp"

namespace vnt {

// Refuses a requested format that drawn frames cannot be turned into (only rgba, bgra and argb).
void check_video_output_format(interfaces::pixel_format requested);

// Reorders `pixel_count` pixels of 4 bytes at `pixels` from `produced` into `requested`; nothing
// happens when they are equal. Refuses a requested format outside rgba, bgra and argb ("Unssupported
// output format. ...") and a produced one that is not one of the other two ("Unssupported internal
// format.").
void convert_pixel_order(unsigned char* pixels, std::size_t pixel_count, interfaces::pixel_format requested,
                         interfaces::pixel_format produced);

// The length of a recording in milliseconds from its noted sounds: the last event's offset, plus
// its played stretch (end - start) when it is a start with an end position. 0 without events.
int64_t recorded_audio_length(const std::vector<sound_event>& events);

// A silent track of `length_ms` milliseconds, 2 channels at 32000 Hz. A negative length, or one too
// long for a WAV file, is refused.
audio_sample silent_recording(int64_t length_ms);

} // namespace vnt
