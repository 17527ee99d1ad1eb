#pragma once
// Small picture files made in memory for the texture tests: PNG, JPEG and BMP through stb's writer,
// and byte patterns of other formats and broken files.
#include <stb_image_write.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vnt::test {

using bytes = std::vector<uint8_t>;

// Pixel (x, y), channel c of the test pictures: distinct values that survive PNG exactly.
inline uint8_t sample(int x, int y, int c) { return uint8_t(40 * x + 90 * y + 17 * c + 3); }

inline bytes raw_pixels(int width, int height, int channels) {
    bytes pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) pixels.push_back(sample(x, y, c));
    return pixels;
}

namespace detail {
inline void append(void* context, void* data, int size) {
    auto* out = static_cast<bytes*>(context);
    const auto* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}
} // namespace detail

inline bytes png_file(int width, int height, int channels) {
    const bytes pixels = raw_pixels(width, height, channels);
    bytes out;
    stbi_write_png_to_func(detail::append, &out, width, height, channels, pixels.data(), width * channels);
    return out;
}

inline bytes jpeg_file(int width, int height, int channels) {
    const bytes pixels = raw_pixels(width, height, channels);
    bytes out;
    stbi_write_jpg_to_func(detail::append, &out, width, height, channels, pixels.data(), 95);
    return out;
}

inline bytes bmp_file(int width, int height) {
    const bytes pixels = raw_pixels(width, height, 3);
    bytes out;
    stbi_write_bmp_to_func(detail::append, &out, width, height, 3, pixels.data());
    return out;
}

// A 1 x 1 PNG whose header claims another size (stb reads no checksums).
inline bytes png_claiming(uint32_t width, uint32_t height) {
    bytes file = png_file(1, 1, 3);
    for (int i = 0; i < 4; ++i) {
        file[16 + i] = uint8_t(width >> (24 - 8 * i));
        file[20 + i] = uint8_t(height >> (24 - 8 * i));
    }
    return file;
}

// A small JPEG whose frame header claims another size.
inline bytes jpeg_claiming(uint16_t width, uint16_t height) {
    bytes file = jpeg_file(8, 8, 3);
    for (std::size_t i = 2; i + 9 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            file[i + 5] = uint8_t(height >> 8);
            file[i + 6] = uint8_t(height);
            file[i + 7] = uint8_t(width >> 8);
            file[i + 8] = uint8_t(width);
            break;
        }
    return file;
}

// A small JPEG whose first Huffman table claims 16 x 255 codes (room is for 256).
inline bytes jpeg_with_oversized_huffman_table() {
    bytes file = jpeg_file(8, 8, 3);
    for (std::size_t i = 2; i + 21 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC4) {
            for (std::size_t k = 0; k < 16; ++k) file[i + 5 + k] = 0xFF;
            break;
        }
    return file;
}

inline bytes gif_file() {
    const std::string gif("GIF89a\x02\x00\x02\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                          "!\xf9\x04\x00\x00\x00\x00\x00,\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x02\x84\x51\x00;",
                          44);
    return bytes(gif.begin(), gif.end());
}

inline bytes psd_file() {
    // Version 1, 3 channels, 2 x 2, depth 8, RGB; no colour data, resources or layers; raw data.
    bytes out = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0,
                 0,   2,   0,   8,   0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    out.resize(out.size() + 12, 0x80);
    return out;
}

} // namespace vnt::test
