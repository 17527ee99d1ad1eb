/*
 * Parses a RIFF/WAVE header and then converts the sample data to signed 16-bit on demand. open
 * walks the chunks, takes the encoding and sizes from "fmt " and stops at "data", keeping a
 * pointer into the caller's bytes instead of a copy. read_s16 then continues from a running
 * position that open resets, so open has to succeed before samples can be read. Every failure in
 * open goes through refuse, which also drops the state of a file opened earlier.
 */
#include "vnt/audio_player/internal/wav_reader.hpp"

#include <cmath>
#include <cstring>
#include <utility>

namespace vnt::internal {
namespace {

constexpr std::uint16_t format_pcm = 0x0001;
constexpr std::uint16_t format_float = 0x0003;
constexpr std::uint16_t format_extensible = 0xFFFE;
constexpr std::uint32_t max_channels = 16;

// The tail shared by the sub-format GUIDs of WAVE_FORMAT_EXTENSIBLE (after the format tag).
constexpr std::uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

std::string hex4(std::uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
    return text;
}

// NaN is tested first because it passes both comparisons unchanged and its conversion to an
// integer is undefined. The cast truncates towards zero: 0.5 gives 16383, and -1.0 gives -32767,
// not -32768.
std::int16_t from_float(double value) {
    if (std::isnan(value)) return 0;
    if (value > 1.0) value = 1.0;
    if (value < -1.0) value = -1.0;
    return static_cast<std::int16_t>(value * 32767.0);
}

} // namespace

// Returns false so that open can return the call directly. The null sample pointer is what makes
// read_s16 deliver nothing afterwards.
bool wav_reader::refuse(std::string reason) {
    m_refusal = std::move(reason);
    m_samples = nullptr;
    m_channels = 0;
    m_sample_rate = 0;
    m_total = 0;
    m_read = 0;
    return false;
}

bool wav_reader::open(const std::uint8_t* data, std::size_t size) {
    m_refusal.clear();
    m_read = 0;
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return refuse("not a RIFF/WAVE file");

    bool have_format = false;
    std::uint16_t tag = 0, bits = 0;
    std::size_t at = 12;
    while (true) {
        // The position never passes the size, since a step beyond the end is refused below, so
        // this subtraction cannot wrap.
        if (size - at < 8) return refuse(have_format ? "no data chunk" : "no fmt chunk");
        const std::uint8_t* chunk = data + at;
        const std::uint32_t chunk_size = u32(chunk + 4);
        const std::size_t available = size - at - 8;
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) return refuse("data chunk before the fmt chunk");
            // Data may end early (a recording cut off) or announce an unknown size: only the
            // bytes present count.
            const std::uint64_t bytes = chunk_size < available ? chunk_size : available;
            // Not zero here: an accepted "fmt " chunk has at least one channel and one byte per
            // sample. For 16-bit stereo, 1003 bytes make 250 frames of 4 bytes, so 500 samples,
            // and the last 3 bytes are ignored.
            const std::uint64_t frame_bytes = std::uint64_t{m_bytes_per_sample} * m_channels;
            m_total = bytes / frame_bytes * m_channels;
            if (m_total > max_samples) return refuse("more than " + std::to_string(max_samples) + " samples");
            m_samples = chunk + 8;
            return true;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (have_format) return refuse("second fmt chunk");
            if (chunk_size < 16 || available < 16) return refuse("fmt chunk too short");
            const std::uint8_t* f = chunk + 8;
            tag = u16(f);
            m_channels = u16(f + 2);
            m_sample_rate = u32(f + 4);
            const std::uint16_t block_align = u16(f + 12);
            bits = u16(f + 14);
            if (tag == format_extensible) {
                if (chunk_size < 40 || available < 40) return refuse("extensible fmt chunk too short");
                // The sub-format GUID fills bytes 24 to 39 of the chunk: its first two bytes are
                // the real format tag and the other 14 must match the tail. The length check above
                // covers exactly these 40 bytes.
                if (std::memcmp(f + 26, guid_tail, sizeof guid_tail) != 0) return refuse("unknown sub-format");
                const std::uint16_t valid_bits = u16(f + 18);
                if (valid_bits > bits) return refuse("more valid bits than bits per sample");
                // From here on an extensible file is judged like a plain one with this tag. The
                // valid bit count is only checked; samples are still read at their full stored
                // width.
                tag = u16(f + 24);
            }
            if (m_channels == 0 || m_channels > max_channels) return refuse(std::to_string(m_channels) + " channels");
            if (m_sample_rate == 0) return refuse("sample rate 0");
            if (tag == format_pcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
                m_encoding = encoding::pcm;
            } else if (tag == format_float && (bits == 32 || bits == 64)) {
                m_encoding = encoding::ieee_float;
            } else {
                return refuse("unsupported encoding " + hex4(tag) + " with " + std::to_string(bits) + " bits");
            }
            m_bytes_per_sample = bits / 8u;
            if (block_align != m_bytes_per_sample * m_channels)
                return refuse("block alignment " + std::to_string(block_align) + " for " + std::to_string(m_channels) +
                              " channels of " + std::to_string(bits) + " bits");
            have_format = true;
        }
        // The next chunk; chunks are padded to even sizes.
        const std::uint64_t step = std::uint64_t{8} + chunk_size + (chunk_size & 1u);
        // The step is 64-bit, so a chunk size near 4 GiB cannot wrap it. A chunk of 5 bytes steps
        // 8 + 5 + 1 = 14.
        if (step > size - at) return refuse(have_format ? "no data chunk" : "no fmt chunk");
        at += static_cast<std::size_t>(step);
    }
}

// Counts samples, not frames, so a count that is not a multiple of the channels ends inside a
// frame and the next call goes on from there. The caller's buffer must have room for the samples
// delivered.
std::uint64_t wav_reader::read_s16(std::int16_t* out, std::uint64_t count) {
    if (!m_samples) return 0;
    const std::uint64_t left = m_total - m_read;
    if (count > left) count = left;
    const std::uint8_t* p = m_samples + m_read * m_bytes_per_sample;
    for (std::uint64_t i = 0; i < count; ++i, p += m_bytes_per_sample) {
        if (m_encoding == encoding::ieee_float) {
            if (m_bytes_per_sample == 4) {
                float value;
                // Copied rather than cast because the sample may lie at an unaligned address.
                std::memcpy(&value, p, 4);
                out[i] = from_float(value);
            } else {
                double value;
                std::memcpy(&value, p, 8);
                out[i] = from_float(value);
            }
        } else if (m_bytes_per_sample == 1) {
            // Maps 0 to -32768, 128 to 0 and 255 to 32512.
            out[i] = static_cast<std::int16_t>((int(p[0]) - 128) * 256);
        } else {
            // Little-endian: the top 16 bits are the last two bytes.
            const std::uint8_t* top = p + m_bytes_per_sample - 2;
            // For 24 bits, the value 0x123456 is stored as 56 34 12 and gives 0x1234; the low byte
            // is dropped without rounding. For 16 bits the offset is 0 and the sample is taken
            // whole.
            out[i] = static_cast<std::int16_t>(u16(top));
        }
    }
    m_read += count;
    return count;
}

} // namespace vnt::internal
