#pragma once
// The engine's reader of WAV sound data held in memory: RIFF/WAVE files whose "fmt " chunk comes
// before their "data" chunk, with integer PCM of 8, 16, 24 or 32 bits, IEEE float of 32 or 64 bits,
// or WAVE_FORMAT_EXTENSIBLE over one of these. Samples are delivered interleaved as signed 16-bit:
// integers keep their top 16 bits (8-bit data, unsigned, is re-centred first), floats are clamped to
// [-1, 1] and scaled by 32767 (NaN reads 0).
//
// Hostile data is refused with a reason, never trusted: 0 or more than 16 channels, a rate of 0, a
// block alignment other than channels x bytes per sample, any other encoding, a truncated or
// missing chunk. The sample count never exceeds what the bytes present hold (whole frames only),
// whatever the header announces, and is capped at `max_samples`.
//
// Not thread-safe; the bytes given to `open` must outlive the reader.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vnt::internal {

class wav_reader {
public:
    // 64 Mi samples (all channels together).
    static constexpr std::uint64_t max_samples = std::uint64_t{64} << 20;

    // Parses the header. False, with `refusal()` saying why, when the data is refused; the reader
    // then delivers nothing.
    bool open(const std::uint8_t* data, std::size_t size);
    const std::string& refusal() const { return m_refusal; }

    std::uint32_t channels() const { return m_channels; }
    std::uint32_t sample_rate() const { return m_sample_rate; }
    // Over all channels, whole frames only.
    std::uint64_t total_sample_count() const { return m_total; }

    // Reads up to `count` further samples into `out`; returns how many it delivered.
    std::uint64_t read_s16(std::int16_t* out, std::uint64_t count);

private:
    enum class encoding { pcm, ieee_float };

    bool refuse(std::string reason);

    const std::uint8_t* m_samples = nullptr; // the first byte of the sample data
    std::uint32_t m_channels = 0;
    std::uint32_t m_sample_rate = 0;
    std::uint32_t m_bytes_per_sample = 0;
    encoding m_encoding = encoding::pcm;
    std::uint64_t m_total = 0;
    std::uint64_t m_read = 0;
    std::string m_refusal;
};

} // namespace vnt::internal
