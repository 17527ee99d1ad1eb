#pragma once
// Test helper: WAV files as bytes, built chunk by chunk so that tests can break any field.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vnt::test {

using bytes = std::vector<std::uint8_t>;

inline void put16(bytes& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
inline void put32(bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One chunk: id, size (the payload's own unless `announced` says otherwise), payload, pad byte.
inline bytes chunk(const char* id, const bytes& payload, std::int64_t announced = -1) {
    bytes out(id, id + 4);
    put32(out, announced < 0 ? std::uint32_t(payload.size()) : std::uint32_t(announced));
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2) out.push_back(0);
    return out;
}

// A plain 16-byte "fmt " payload; block alignment channels x bits / 8 unless given.
inline bytes fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                 int block_align = -1) {
    const std::uint16_t align = block_align < 0 ? std::uint16_t(channels * bits / 8) : std::uint16_t(block_align);
    bytes out;
    put16(out, tag);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * align);
    put16(out, align);
    put16(out, bits);
    return out;
}

// A WAVE_FORMAT_EXTENSIBLE payload over the sub-format `sub_tag`.
inline bytes fmt_extensible(std::uint16_t sub_tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                            std::uint16_t valid_bits) {
    bytes out = fmt(0xFFFE, channels, rate, bits);
    put16(out, 22);
    put16(out, valid_bits);
    put32(out, channels == 2 ? 3 : 4);
    put16(out, sub_tag);
    const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.insert(out.end(), tail, tail + 14);
    return out;
}

// "RIFF" size "WAVE" and the chunks in order.
inline bytes riff(const std::vector<bytes>& chunks) {
    bytes body = {'W', 'A', 'V', 'E'};
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    bytes out = {'R', 'I', 'F', 'F'};
    put32(out, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline bytes s16(const std::vector<std::int16_t>& samples) {
    bytes out;
    for (auto s : samples) put16(out, std::uint16_t(s));
    return out;
}

inline bytes f32(const std::vector<float>& samples) {
    bytes out(samples.size() * 4);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

inline bytes f64(const std::vector<double>& samples) {
    bytes out(samples.size() * 8);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// A 16-bit PCM file.
inline bytes wav16(std::uint16_t channels, std::uint32_t rate, const std::vector<std::int16_t>& samples) {
    return riff({chunk("fmt ", fmt(1, channels, rate, 16)), chunk("data", s16(samples))});
}

inline std::string as_string(const bytes& b) { return std::string(b.begin(), b.end()); }

} // namespace vnt::test
