// Fuzzes the decoding of effect pictures (vnt::io::decode_texture_file, with stb_image compiled
// into this target so that coverage and the sanitizers see it) and the KTX header and level checks
// that every KTX file of an effect passes before its texels go to GL. Any input must end in a
// decoded picture of the size it claims, or in an exception; never a crash or an allocation above
// the limit the target runs with.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "fxr/ktx_conversion.hpp"
#include "vnt/scene/internal/io/texture_file.hpp"

namespace {

void decode(const std::vector<uint8_t>& bytes, bool flip) {
    try {
        const vnt::io::texture_data_t t = vnt::io::decode_texture_file(bytes, flip);
        const int stored = t.channels == 3 ? 4 : t.channels;
        if (t.width <= 0 || t.height <= 0 || t.width > vnt::io::max_texture_side ||
            t.height > vnt::io::max_texture_side ||
            t.pixels.size() != std::size_t(t.width) * std::size_t(t.height) * std::size_t(stored))
            std::abort();
    } catch (const std::exception&) {}
}

uint32_t word(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The walk over the levels that a KTX upload makes: every imageSize inside the file, the level's
// bytes (six faces for a cube map) inside the file, and the size the level check accepts.
void check_ktx(const std::vector<uint8_t>& bytes) {
    try {
        const vnt::ktx_header h = vnt::read_ktx_header(bytes.data(), bytes.size());
        std::size_t at = 64 + std::size_t(h.bytes_of_key_value_data);
        for (uint32_t level = 0; level < h.number_of_mipmap_levels; ++level) {
            if (bytes.size() < at || bytes.size() - at < 4) return;
            const uint32_t image_size = word(bytes.data() + at);
            at += 4;
            const uint64_t step = (uint64_t(image_size) + 3) / 4 * 4;
            const uint64_t needed = h.number_of_faces == 6 ? 6 * step : step;
            if (bytes.size() - at < needed) return;
            if (!vnt::ktx_level_size_ok(h, level, image_size)) return;
            at += std::size_t(needed);
        }
    } catch (const std::exception&) {}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    decode(bytes, size % 2 == 1);
    check_ktx(bytes);
    return 0;
}
