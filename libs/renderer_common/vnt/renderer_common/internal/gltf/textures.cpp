// Texture baking: a material slot's factor multiplied into its decoded image (or a 1x1 texture of the
// factor alone), and the file names of the textures.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>

#include "vnt/renderer_common/internal/gltf/steps.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::gltf {

// Piecewise sRGB decoding for a value in 0 to 1: a straight line near black, a power curve above
// it. 0.5 decodes to about 0.214.
float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// The inverse curve; the exponent is 1 / 2.4. Negative input takes the linear branch, so pow never
// sees a negative base.
float linear_to_srgb(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 0.41666666f) - 0.055f; }

namespace {

// Clamping comes first so that the rounded value fits a byte; 0.5 gives 127.5, which rounds to
// 128.
uint8_t to_byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); }

// Rescales full-range unsigned integers to bytes. Adding just under one half before the truncating
// cast rounds to nearest: the 16-bit value 32768 becomes about 127.502, then 128.
template <typename T>
std::vector<uint8_t> to_8bit(const T* values, size_t count) {
    // For 32-bit values the maximum rounds up to 2^32 as a float, and so does the largest input,
    // so the ratio still does not exceed 1.
    const float maximum = static_cast<float>(std::numeric_limits<T>::max());
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(static_cast<float>(values[i]) / maximum * 255.f + 0.49999997f);
    return out;
}

} // namespace

// The factor is linear, so with srgb its colour is encoded before storage: 0.5 is stored as 188
// instead of 128. Alpha is never encoded.
std::array<uint8_t, 4> factor_pixel(const glm::vec4& factor, bool force_red, bool srgb) {
    std::array<uint8_t, 4> pixel{};
    for (int c = 0; c < 3; ++c) pixel[size_t(c)] = to_byte(srgb ? linear_to_srgb(factor[c]) : factor[c]);
    pixel[3] = to_byte(factor[3]);
    if (force_red) pixel[0] = 255;
    return pixel;
}

std::vector<uint8_t> convert_to_8bit(const uint16_t* values, size_t count) { return to_8bit(values, count); }
std::vector<uint8_t> convert_to_8bit(const uint32_t* values, size_t count) { return to_8bit(values, count); }

// Replaces characters that Windows forbids in file names, then appends 1, 2 and so on to the base
// name until it is unused: "a:b" becomes "a_b", or "a_b1" if that is taken. The result is
// recorded, so names are unique only among calls sharing the same list.
std::string make_unique_file_name(std::string name, std::vector<std::string>& names_in_use) {
    for (char& c : name)
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
    std::string candidate = name;
    for (int n = 1; std::find(names_in_use.begin(), names_in_use.end(), candidate) != names_in_use.end(); ++n)
        candidate = name + std::to_string(n);
    names_in_use.push_back(candidate);
    return candidate;
}

texture read_texture(const tinygltf::Model& model, int texture_index, const glm::vec4& factor, bool force_red,
                     bool srgb, std::vector<std::string>& names_in_use) {
    texture out;
    // A negative index and a texture without a source image both lead to the 1x1 texture, whose
    // name is not set here.
    const int source = texture_index < 0 ? -1 : checked(model.textures, texture_index, "texture").source;
    if (source < 0) {
        const auto pixel = factor_pixel(factor, force_red, srgb);
        out.pixels.assign(pixel.begin(), pixel.end());
        out.width = out.height = 1;
        out.channels = 4;
        return out;
    }
    const auto& image = checked(model.images, source, "image");
    const std::string where = "gltf: image " + std::to_string(source);
    if (!image.uri.empty())
        out.name = std::filesystem::path(image.uri).filename().string();
    else if (image.name.empty())
        out.name = "unnamed_tex_" + std::to_string(texture_index) + ".png";
    else
        out.name = make_unique_file_name(image.name, names_in_use) + ".png";

    // A missing or undecodable file leaves the image without pixels (the parser only warns).
    if (image.width < 1 || image.height < 1 || image.component < 1 || image.component > 4)
        VNT_THROW(where + " has no decoded pixels");
    // Counts channel values, not bytes; widening before multiplying avoids int overflow. The
    // branches below compare the buffer's size with it before copying.
    const size_t values = size_t(image.width) * size_t(image.height) * size_t(image.component);
    if (image.bits == 8 && image.pixel_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && image.image.size() == values) {
        out.pixels = image.image;
    } else if (image.bits == 16 && image.pixel_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
               image.image.size() == values * 2) {
        // Copied into typed storage because the byte buffer need not be aligned for wider reads.
        std::vector<uint16_t> wide(values);
        std::memcpy(wide.data(), image.image.data(), values * 2);
        out.pixels = convert_to_8bit(wide.data(), values);
    } else if (image.bits == 32 && image.pixel_type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT &&
               image.image.size() == values * 4) {
        std::vector<uint32_t> wide(values);
        std::memcpy(wide.data(), image.image.data(), values * 4);
        out.pixels = convert_to_8bit(wide.data(), values);
    } else {
        VNT_THROW("Unsupported GLTF texture image pixel type");
    }
    out.width = uint32_t(image.width);
    out.height = uint32_t(image.height);
    out.channels = uint32_t(image.component);

    // A factor of one without force_red returns the pixels untouched, sparing them the decode and
    // encode round trip.
    const bool scaled = factor != glm::vec4(1.f);
    if (!scaled && !force_red) return out;
    const size_t channels = out.channels;
    for (size_t at = 0; at + channels <= out.pixels.size(); at += channels) {
        uint8_t* px = out.pixels.data() + at;
        if (srgb) {
            for (size_t c = 0; c < std::min<size_t>(3, channels); ++c) {
                // Colour is scaled in linear space: byte 188 with factor 0.5 becomes 137, where
                // scaling the stored byte would give 94.
                const float v = srgb_to_linear(float(px[c]) / 255.f) * factor[int(c)];
                px[c] = static_cast<uint8_t>(std::lround(std::clamp(linear_to_srgb(v), 0.f, 1.f) * 255.f));
            }
            // Alpha is scaled as stored and truncated, not rounded: 255 with factor 0.5 gives 127.
            if (channels > 3) px[3] = static_cast<uint8_t>(std::clamp(float(px[3]) * factor[3], 0.f, 255.f));
        } else {
            for (size_t c = 0; c < channels; ++c)
                px[c] = static_cast<uint8_t>(std::clamp(float(px[c]) * factor[int(c)], 0.f, 255.f));
        }
        // Written after scaling, so the factor cannot lower it.
        if (force_red) px[0] = 255;
    }
    return out;
}

} // namespace vnt::gltf
