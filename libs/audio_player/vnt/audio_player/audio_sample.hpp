#pragma once
// A decoded or recorded sound: signed 16-bit samples interleaved by channel (frame 0 channel 0,
// frame 0 channel 1, ...), with the channel count and the rate in frames per second. A default
// sample is empty: no samples, 0 channels, 0 Hz. A plain value.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <cstdint>
#include <vector>

namespace vnt {

struct audio_sample {
    std::vector<std::int16_t> buffer; // frames x channels samples
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
};

} // namespace vnt
