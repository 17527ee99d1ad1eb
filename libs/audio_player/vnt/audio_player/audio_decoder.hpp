#pragma once
// Turns a sound file of an effect into a vnt::audio_sample. The file is a resource path, looked up
// through the process-wide resource manager as every effect name is (confined to the effect and
// engine folders); its ending chooses the format, letter case counting: ".wav" (tested first) the
// engine's WAV reader, ".ogg" Ogg Vorbis. A whole sound is read and decoded in one pass.
//
// Bounds: files over `max_file_bytes` are refused before they are read, and a decoded sound holds
// at most `max_samples` samples.
//
// Not thread-safe: one caller at a time per decoder; it keeps nothing between calls.
// Engine-internal: nothing here is exported from libarlume.so.
#include <cstdint>
#include <optional>
#include <string>

#include "vnt/audio_player/audio_sample.hpp"
#include "vnt/utils/logged_object.hpp"

namespace vnt {

class audio_decoder : public logged_object {
public:
    static constexpr std::uint64_t max_file_bytes = std::uint64_t{256} << 20;
    static constexpr std::uint64_t max_samples = std::uint64_t{64} << 20;

    audio_decoder();

    // Empty for a file type that is not handled ("Unknown audio file type for: <path>" logged at
    // ERROR). WAV data the reader refuses gives an empty sample (0 channels, 0 Hz) and the WARNING
    // "WAV data refused: <reason>. For: <path>". Ogg data that cannot be decoded, decodes to no
    // frames, is too long or too large raises vnt::resource_loading_error (domain "audio_decoder",
    // resource `path`). Errors of the resource lookup (a missing file, a name outside the effect
    // folders) propagate.
    std::optional<audio_sample> decode(const std::string& path);
};

} // namespace vnt
