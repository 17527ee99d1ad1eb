#pragma once
// Writes a vnt::audio_sample as a 16-bit PCM WAV file (RIFF/WAVE, one "fmt " chunk, one "data"
// chunk): the effect player's recorded audio, and test fixtures.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <cstdint>
#include <string>
#include <vector>

#include "vnt/audio_player/audio_sample.hpp"

namespace vnt {

// The file's bytes. Throws std::invalid_argument for a sample with 0 or more than 65535 channels,
// a rate of 0, a buffer that is not whole frames, or data too large for a WAV file (4 GiB).
std::vector<std::uint8_t> encode_wav(const audio_sample& sample);

// Writes encode_wav's bytes to the file system path `file_path` (replacing the file). Throws
// std::runtime_error naming the path when it cannot be written.
void write_wav(const audio_sample& sample, const std::string& file_path);

} // namespace vnt
