#pragma once
// Decodes a whole Ogg Vorbis file held in memory into interleaved signed 16-bit samples through
// libvorbisfile, one block at a time, so that a file holding more than `max_samples` samples (all
// channels together) is refused before it is all in memory. Only the first stream of a chained
// file is decoded. (stb_vorbis is not used: hostile comment headers make it request allocations of
// any size.)
//
// Not thread-safe per call site; keeps nothing between calls.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vnt/audio_player/audio_sample.hpp"

namespace vnt::internal {

enum class ogg_result {
    decoded,     // `out` holds at least one frame
    undecodable, // not Ogg Vorbis, broken, or no frames
    too_long,    // more than max_samples samples
};

// `out` is replaced; after a failure its contents are unspecified.
ogg_result decode_ogg(const std::uint8_t* data, std::size_t size, std::uint64_t max_samples, audio_sample& out);

} // namespace vnt::internal
