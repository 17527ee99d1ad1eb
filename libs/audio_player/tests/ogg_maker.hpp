#pragma once
// Test helper: Ogg Vorbis files made by FFmpeg's libvorbis encoder and ogg muxer.
#include <cstdint>
#include <functional>
#include <string>

namespace vnt::test {

// Writes `frames` frames of `channels` channels at `rate` Hz to `file_path`; `value(frame, channel)`
// gives each sample in [-1, 1]. Fails the calling test (and returns false) when FFmpeg fails.
bool make_ogg(const std::string& file_path, int channels, int rate, int frames,
              const std::function<float(int frame, int channel)>& value);

} // namespace vnt::test
