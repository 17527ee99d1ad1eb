#pragma once
// Decoding of the PNG and JPEG pictures that effects give to textures, resources and lookup tables
// into packed 8-bit pixels (vnt::io::texture_data_t): PNG with stb_image, JPEG with libjpeg-turbo
// (stb_image's JPEG decoder reads and writes past its Huffman tables on crafted files). KTX files
// are never decoded here: they go to the render engine as stored.
//
// Effect pictures are untrusted. Only bytes that start with the PNG signature or a JPEG start of
// image reach a decoder; PNG chunks must lie inside the file; the size the header claims is checked (at most 16384 a side and
// 33554432 pixels, half that for 16-bit files) before anything is allocated for the pixels. Errors are engine errors
// (std::runtime_error with the source location): the decoder's own reason ("unknown image type"
// for other formats), "Picture is too large: W x H", or the resource manager's lookup errors.
//
// No state of their own: any thread, several at once. The vertical flip is set per thread for the
// one decode and reset afterwards.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/assets.hpp"

namespace vnt::io {

inline constexpr int max_texture_side = 16384;               // pixels, width and height alike
inline constexpr std::int64_t max_texture_pixels = 33554432; // width x height (8K UHD fits)

// The bytes of a decoded picture. The decoder's own buffer is taken over as it is (a picture of
// 1920 x 1080 is 8 MB: a copy of it costs more than the decode of many files). Copies are deep;
// moves keep the buffer.
class pixel_buffer {
public:
    using value_type = uint8_t;
    using size_type = std::size_t;
    using iterator = uint8_t*;
    using const_iterator = const uint8_t*;

    pixel_buffer() = default;
    // `size` zero bytes.
    explicit pixel_buffer(std::size_t size);
    // Takes over `bytes`, later handed to `release`.
    pixel_buffer(uint8_t* bytes, std::size_t size, void (*release)(void*));
    pixel_buffer(const pixel_buffer& other);
    pixel_buffer& operator=(const pixel_buffer& other);
    pixel_buffer(pixel_buffer&&) noexcept = default;
    pixel_buffer& operator=(pixel_buffer&&) noexcept = default;

    uint8_t* data() { return m_bytes.get(); }
    const uint8_t* data() const { return m_bytes.get(); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + m_size; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + m_size; }
    uint8_t& operator[](std::size_t i) { return m_bytes.get()[i]; }
    uint8_t operator[](std::size_t i) const { return m_bytes.get()[i]; }

    friend bool operator==(const pixel_buffer& a, const pixel_buffer& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const pixel_buffer& a, const std::vector<uint8_t>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::unique_ptr<uint8_t, void (*)(void*)> m_bytes{nullptr, &release_nothing};
    std::size_t m_size = 0;

    static void release_nothing(void*) {}
};

// A decoded picture: rows from the top row down (bottom-up when decoded with flip), packed; 1 byte
// per pixel for one channel (format R8), 2 for two (RG8), 4 for three or four (RGBA8, three-channel
// files get alpha 255). `channels` is the count stored in the file.
struct texture_data_t {
    int width = 0;
    int height = 0;
    int channels = 0;
    interfaces::pixel_format_type format = interfaces::pixel_format_type::RGBA8;
    pixel_buffer pixels;
};

// Decodes the picture in `bytes`.
texture_data_t decode_texture_file(const std::vector<uint8_t>& bytes, bool flip);

// Reads the file an effect names through the resource manager's confined lookup
// (vnt::resource_manager::get_confined_data) and decodes it.
texture_data_t load_texture_file(const std::string& path, bool flip);

// Decodes the regular file behind an open descriptor (read_descriptor_file); the descriptor stays
// open and its file position is not used or moved.
texture_data_t load_texture_file(int fd, bool flip);

// The whole content of the regular file behind `fd`, read from offset 0 with pread, so nothing is
// consumed. Anything but a regular file (pipe, socket, device, folder) fails with the engine error
// "the descriptor is not a regular file"; a read error with "error occured while reading texture
// file by descriptor: " and the system's text.
std::vector<uint8_t> read_descriptor_file(int fd);

} // namespace vnt::io
