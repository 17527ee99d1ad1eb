/*
 * Builds a complete 16-bit PCM WAV file in memory and optionally saves it. encode_wav checks the
 * sample first, then appends the 44-byte header and the samples through small little-endian
 * helpers; write_wav stores the result in one write.
 */
#include "vnt/audio_player/wav_writer.hpp"

#include <fstream>

#include "vnt/utils/error.hpp"
#include "vnt/utils/path.hpp"

namespace vnt {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFFu);
    put16(out, v >> 16);
}
void put_id(std::vector<std::uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

} // namespace

std::vector<std::uint8_t> encode_wav(const audio_sample& sample) {
    if (sample.channels == 0 || sample.channels > 0xFFFFu)
        VNT_THROW_ARGUMENT("WAV writer: " + std::to_string(sample.channels) + " channels");
    if (sample.sample_rate == 0) VNT_THROW_ARGUMENT("WAV writer: sample rate 0");
    if (sample.buffer.size() % sample.channels != 0) VNT_THROW_ARGUMENT("WAV writer: the samples are not whole frames");
    const std::uint64_t data_bytes = std::uint64_t{2} * sample.buffer.size();
    const std::uint64_t block_align = std::uint64_t{2} * sample.channels;
    // Computed in 64 bits so that the limits are tested before anything is narrowed; the casts to
    // 32 bits below then lose nothing.
    if (data_bytes > 0xFFFFFFFFull - 36 || block_align > 0xFFFFu ||
        std::uint64_t{sample.sample_rate} * block_align > 0xFFFFFFFFull)
        VNT_THROW_ARGUMENT("WAV writer: the sound is too large for a WAV file");

    std::vector<std::uint8_t> out;
    out.reserve(44 + data_bytes);
    put_id(out, "RIFF");
    // Counts what follows this field: 4 bytes for "WAVE", 24 for the "fmt " chunk, 8 for the
    // "data" header, then the samples.
    put32(out, std::uint32_t(36 + data_bytes));
    put_id(out, "WAVE");
    put_id(out, "fmt ");
    put32(out, 16);
    put16(out, 1); // integer PCM
    put16(out, sample.channels);
    put32(out, sample.sample_rate);
    put32(out, std::uint32_t(sample.sample_rate * block_align));
    put16(out, std::uint32_t(block_align));
    put16(out, 16);
    put_id(out, "data");
    put32(out, std::uint32_t(data_bytes));
    for (std::int16_t s : sample.buffer) put16(out, std::uint16_t(s));
    return out;
}

void write_wav(const audio_sample& sample, const std::string& file_path) {
    // Encoded before the file is opened, so a sample that is refused leaves an existing file
    // untouched.
    const auto bytes = encode_wav(sample);
    std::ofstream out(utf8_to_path(file_path), std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed explicitly so that a failed flush shows in the stream state tested next; the
    // destructor would hide it.
    if (out) out.close();
    if (!out) VNT_THROW("WAV writer: cannot write " + file_path);
}

} // namespace vnt
