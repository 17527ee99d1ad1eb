// Feeds arbitrary bytes to the engine's WAV reader. A file must be refused with a reason or read
// with 1 to 16 channels, a rate, and no more whole-frame samples than its bytes hold; what it reads,
// written back as 16-bit PCM WAV, must read again to the same samples (unless its byte rate does
// not fit a WAV header, which the writer refuses).
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "vnt/audio_player/internal/wav_reader.hpp"
#include "vnt/audio_player/wav_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vnt::internal::wav_reader reader;
    if (!reader.open(data, size)) {
        if (reader.refusal().empty() || reader.total_sample_count() != 0) std::abort();
        return 0;
    }
    const std::uint64_t total = reader.total_sample_count();
    if (reader.channels() < 1 || reader.channels() > 16 || reader.sample_rate() == 0) std::abort();
    if (total % reader.channels() != 0 || total > size || total > vnt::internal::wav_reader::max_samples) std::abort();

    vnt::audio_sample sample;
    sample.channels = reader.channels();
    sample.sample_rate = reader.sample_rate();
    sample.buffer.resize(total);
    // In two reads, the second asking for more than is left.
    const std::uint64_t first = reader.read_s16(sample.buffer.data(), total / 2);
    const std::uint64_t second = reader.read_s16(sample.buffer.data() + first, total);
    if (first != total / 2 || first + second != total) std::abort();
    if (reader.read_s16(sample.buffer.data(), 1) != 0) std::abort();

    std::vector<std::uint8_t> written;
    try {
        written = vnt::encode_wav(sample);
    } catch (const std::invalid_argument&) {
        // Only a byte rate that a WAV header cannot hold is refused.
        if (std::uint64_t{sample.sample_rate} * sample.channels * 2 <= 0xFFFFFFFFull) std::abort();
        return 0;
    }
    vnt::internal::wav_reader again;
    if (!again.open(written.data(), written.size()) || again.total_sample_count() != total) std::abort();
    std::vector<std::int16_t> reread(total);
    if (again.read_s16(reread.data(), total) != total || reread != sample.buffer) std::abort();
    return 0;
}
