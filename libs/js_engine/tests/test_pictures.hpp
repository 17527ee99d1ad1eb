#pragma once
// Pictures of the script API's tests, made in memory: RGBA PNG files of known pixels.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vnt::test {

using bytes = std::vector<uint8_t>;

// Pixel (x, y), channel c of the test pictures.
inline uint8_t sample(int x, int y, int c) { return uint8_t(40 * x + 90 * y + 17 * c + 3); }

inline void put32(bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

inline uint32_t crc32(const uint8_t* p, std::size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline void chunk(bytes& out, const char* type, const bytes& data) {
    put32(out, uint32_t(data.size()));
    bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, crc32(body.data(), body.size()));
}

// An RGBA PNG of the sample pixels, its image data in one stored (uncompressed) deflate block.
inline bytes png_file(int width, int height) {
    bytes raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // no filter
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) raw.push_back(sample(x, y, c));
    }
    bytes z = {0x78,
               0x01,
               0x01,
               uint8_t(raw.size()),
               uint8_t(raw.size() >> 8),
               uint8_t(~raw.size()),
               uint8_t(~raw.size() >> 8)};
    z.insert(z.end(), raw.begin(), raw.end());
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bytes header;
    put32(header, uint32_t(width));
    put32(header, uint32_t(height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

inline std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

} // namespace vnt::test
