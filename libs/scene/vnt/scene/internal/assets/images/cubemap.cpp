/*
 * Fills engine textures from two sources: a KTX file passed on as it is, and text rasterised into
 * a one-channel bitmap. Both give the engine a buffer that owns its bytes, so nothing here has to
 * outlive the upload. The text setters store their value and then try to render, which does
 * nothing until width, height and font are present, so they may be called in any order.
 */
#include "vnt/scene/internal/assets/images/cubemap.hpp"

#include <string>

#include <fxr/ktx_conversion.hpp>

#include "vnt/renderer_common/internal/text_rasterizer.hpp"
#include "vnt/scene/internal/asset_manager/resource.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::assets {
namespace {

// Moves the container to the heap and lets the deleter free it whole. The deleter ignores the
// pointer it is given, since that points at the container's elements and not at an allocation of
// its own.
template <typename Bytes>
data_t owned(Bytes bytes) {
    auto* kept = new Bytes(std::move(bytes));
    const std::size_t size = kept->size();
    return data_t(data_t::uptr(kept->data(), [kept](unsigned char*) { delete kept; }), size);
}

void check_side(int value) {
    if (value > max_text_bitmap_side)
        VNT_THROW("Text texture side " + std::to_string(value) + " is above " + std::to_string(max_text_bitmap_side));
}

} // namespace

cubemap::cubemap(std::string name, render_engine* engine) : image(std::move(name), engine, true) {}

void cubemap::send(std::vector<uint8_t> file) {
    // Checks the bytes while they are still here; the move below empties the vector.
    check_ktx_file(file.data(), file.size());
    texture_desc desc;
    desc.name = get_name();
    desc.type = 2;
    desc.format = interfaces::pixel_format_type(0);
    desc.filtering = uint32_t(m_filtering);
    desc.is_ktx = true;
    desc.data = owned(std::move(file));
    m_engine->update_texture(get_texture_id(), desc);
}

void cubemap::load(const std::string& path) {
    if (path == m_path) return;
    send(resource_manager::instance().get_confined_data(path, file_kind::texture));
    // Stored only after the upload, so a load that throws leaves the old path and the same file
    // can be tried again.
    m_path = path;
}

void cubemap::load_resource(const std::shared_ptr<interfaces::resource>& resource) {
    VNT_CHECK_MSG(resource != nullptr, "no resource to load");
    const std::string path = resource->path();
    if (path == m_path) return;
    m_path = path;
    send(as_file_bytes(resource)->get_data());
}

text_texture::text_texture(std::string name, render_engine* engine) : image(std::move(name), engine, true) {}

void text_texture::set_width(int width) {
    if (width <= 0 || width == m_width) return;
    // Runs before the assignment, so a side above the limit throws and leaves the previous width
    // and picture in place.
    check_side(width);
    m_width = width;
    render();
}

void text_texture::set_height(int height) {
    if (height <= 0 || height == m_height) return;
    check_side(height);
    m_height = height;
    render();
}

void text_texture::set_text(const std::string& text) {
    if (text == m_text) return;
    m_text = text;
    render();
}

void text_texture::set_font(const std::string& path) {
    if (path == m_font_path) return;
    m_font_path = path;
    m_font = resource_manager::instance().get_confined_data(path);
    render();
}

void text_texture::load_resource(const std::shared_ptr<interfaces::resource>& resource) {
    VNT_CHECK_MSG(resource != nullptr, "no resource to load");
    const std::string path = resource->path();
    if (path == m_font_path) return;
    m_font_path = path;
    m_font = as_file_bytes(resource)->get_data();
    render();
}

void text_texture::render() {
    // Empty text is not a reason to stop: it still renders, so the new bitmap replaces the old
    // words.
    if (m_width == 0 || m_height == 0 || m_font.empty()) return;
    // One zeroed byte per pixel, 16384 for 256x64; widening before the multiplication keeps the
    // product out of int range limits.
    std::vector<uint8_t> bitmap(std::size_t(m_width) * std::size_t(m_height));
    rasterize_text(m_font.data(), m_font.size(), m_text, bitmap.data(), m_width, m_height, 0);
    texture_desc desc;
    desc.width = uint32_t(m_width);
    desc.height = uint32_t(m_height);
    desc.format = interfaces::pixel_format_type::R8;
    desc.filtering = uint32_t(interfaces::texture_filtering_mode::POINT);
    desc.data = owned(std::move(bitmap));
    m_engine->update_texture(get_texture_id(), desc);
}

} // namespace vnt::assets
