/*
 * Turns a flat LUT picture into the texels of a three-dimensional texture, mixed with a per-axis
 * ramp by the weight. The setters return early when nothing changes, otherwise store the new value
 * and call rebuild, which prefers a held resource to the stored path. After its checks rebuild
 * sets m_size and m_table together, and send uploads them as a pair. m_table is only a working
 * buffer: the constructor or rebuild fills it and send empties it, so send must not run without a
 * fresh fill.
 */
#include "vnt/scene/internal/assets/images/weighted_lut.hpp"

#include <algorithm>
#include <cstring>

#include "vnt/scene/internal/asset_manager/resource.hpp"
#include "vnt/scene/internal/io/texture_file.hpp"
#include "vnt/utils/error.hpp"

namespace vnt::assets {

namespace {

// Red fastest, then green, then blue.
const std::vector<uint8_t> identity_2x2x2 = {0, 0, 0,   255, 255, 0, 0,   255, 0, 255, 0,   255, 255, 255, 0,   255,
                                             0, 0, 255, 255, 255, 0, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255};

std::string picture_name(const std::string& path, const io::texture_data_t& picture) {
    return path + " (" + std::to_string(picture.width) + " x " + std::to_string(picture.height) + ")";
}

} // namespace

weighted_lut::weighted_lut(std::string name, render_engine* engine)
    : image(std::move(name), engine, true), m_table(identity_2x2x2) {
    send();
}

void weighted_lut::set_weight(float weight) {
    if (weight == m_weight) return;
    m_weight = weight;
    rebuild();
}

void weighted_lut::load(const std::string& path) {
    if (path == m_path) return;
    m_path = path;
    // The file replaces whatever picture a resource gave before.
    m_resource.reset();
    rebuild();
}

void weighted_lut::load_resource(const std::shared_ptr<interfaces::resource>& resource) {
    auto pictures = as_decoded_picture(resource);
    if (pictures->path() == m_path) return;
    m_path = pictures->path();
    m_resource = resource;
    rebuild();
}

void weighted_lut::rebuild() {
    io::texture_data_t picture;
    if (m_resource)
        picture = as_decoded_picture(m_resource)->get_data();
    else if (!m_path.empty())
        picture = io::load_texture_file(m_path, false);
    else
        return;
    if (picture.pixels.empty()) return;

    const std::size_t texels = std::size_t(picture.width) * std::size_t(picture.height);
    if (picture.format != interfaces::pixel_format_type::RGBA8 || picture.pixels.size() != texels * 4)
        VNT_THROW("The LUT picture " + picture_name(m_path, picture) + " does not have 4 bytes per pixel");
    // An accepted layout has width x height equal to n cubed, so the cube needs exactly the
    // picture's byte count: a 1024 x 32 strip gives n = 32 and 32768 texels either way.
    std::vector<uint8_t> source(picture.pixels.size(), 0);
    const uint32_t n =
        lut_image_to_3d(picture.pixels.data(), uint32_t(picture.width), uint32_t(picture.height), source.data(), 4);
    if (n == 0) VNT_THROW("The picture " + picture_name(m_path, picture) + " is not a LUT layout");
    m_size = n;

    m_table.resize(source.size());
    const float w = m_weight;
    const float s = (1.f - w) * 255.f / float(n);
    const auto blend = [&](uint8_t value, uint32_t position) {
        // The added constant just under one half makes the truncating cast round to nearest: with
        // weight 1 the ramp term is 0 and a byte of 200 stays 200. The clamp is needed because a
        // weight outside 0 to 1 can leave the byte range, where the cast is undefined.
        const float v = float(value) * w + (float(position) * s + 0.49999997f);
        return uint8_t(std::clamp(v, 0.f, 255.f));
    };
    std::size_t i = 0;
    for (uint32_t b = 0; b < n; ++b)
        for (uint32_t g = 0; g < n; ++g)
            for (uint32_t r = 0; r < n; ++r, i += 4) {
                m_table[i] = blend(source[i], r);
                m_table[i + 1] = blend(source[i + 1], g);
                m_table[i + 2] = blend(source[i + 2], b);
                m_table[i + 3] = 255;
            }
    send();
}

void weighted_lut::send() {
    texture_desc desc;
    desc.width = m_size;
    desc.height = m_size;
    desc.depth = m_size;
    desc.type = 1;
    desc.format = interfaces::pixel_format_type::RGBA8;
    desc.filtering = 1;
    desc.data = data_t::create_non_owning(m_table.data(), m_table.size());
    m_engine->update_texture(get_texture_id(), desc);
    // Swapping with an empty vector releases the storage, which clear() would keep allocated.
    std::vector<uint8_t>().swap(m_table);
}

} // namespace vnt::assets
