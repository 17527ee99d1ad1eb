// Feeds arbitrary bytes to the capped Ogg Vorbis path of the audio decoder. Every input must decode,
// be refused as undecodable, or stop at the sample cap (smaller here than the decoder's, so that
// long inputs stay quick); a decoded sound holds whole frames of its channels, within the cap.
#include <cstdint>
#include <cstdlib>

#include "vnt/audio_player/internal/ogg_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t cap = std::uint64_t{1} << 20;
    vnt::audio_sample sample;
    const auto result = vnt::internal::decode_ogg(data, size, cap, sample);
    if (result == vnt::internal::ogg_result::decoded) {
        if (sample.channels == 0 || sample.sample_rate == 0 || sample.buffer.empty()) std::abort();
        if (sample.buffer.size() % sample.channels != 0 || sample.buffer.size() > cap) std::abort();
    }
    return 0;
}
