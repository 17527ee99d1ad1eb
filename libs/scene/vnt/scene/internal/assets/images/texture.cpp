/*
 * Turns named files, descriptors and in-memory bytes into a texture_desc and hands it to the
 * render engine under this image's texture id. The loaders pick one of two routes, by extension
 * for a path and by leading bytes for a descriptor: KTX goes to send_ktx, which passes the file on
 * undecoded, PNG and JPEG go to send_pixels after decoding. Both routes, like upload, wrap the
 * bytes in a data_t whose lifetime decides how long they stay readable.
 */
#include "vnt/scene/internal/assets/images/texture.hpp"

#include <algorithm>
#include <cstring>

#include <fxr/ktx_conversion.hpp>

#include "vnt/scene/internal/asset_manager/resource.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt::assets {
namespace {

bool is_ktx_path(const std::string& path) { return match_extesions(utf8_to_path(path), ".ktx"); }

bool is_picture_path(const std::string& path) { return match_extesions(utf8_to_path(path), ".png", ".jpg", ".jpeg"); }

bool starts_with(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> prefix) {
    // The size test comes first because std::equal walks the whole prefix and would read past the
    // end of a shorter file.
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Owned bytes of any container, released with it.
template <typename Bytes>
data_t owned(Bytes bytes) {
    // The container moves to the heap so its data pointer stays valid as long as the data_t lives.
    // The deleter ignores the byte pointer it receives and deletes the container, which frees the
    // bytes too.
    auto* kept = new Bytes(std::move(bytes));
    const std::size_t size = kept->size();
    return data_t(data_t::uptr(kept->data(), [kept](unsigned char*) { delete kept; }), size);
}

} // namespace

texture::texture(std::string name, render_engine* engine) : image(std::move(name), engine, true) {}

void texture::upload(raw_texture_data data) {
    m_width = data.width;
    m_height = data.height;
    m_layers = 1;
    m_format = data.format;
    texture_desc desc;
    desc.width = uint32_t(data.width);
    desc.height = uint32_t(data.height);
    desc.format = data.format;
    desc.filtering = uint32_t(m_filtering);
    desc.tiling = m_tiling;
    desc.mipmaps = m_mips;
    desc.data = std::move(data.data);
    m_engine->update_texture(get_texture_id(), desc);
}

void texture::upload_encoded(const uint8_t* bytes, std::size_t size) {
    check_ktx_file(bytes, size);
    texture_desc desc;
    desc.format = interfaces::pixel_format_type(0);
    desc.filtering = uint32_t(interfaces::texture_filtering_mode::POINT);
    desc.is_ktx = true;
    // Nothing is copied here, so the caller's buffer must stay alive until update_texture returns.
    // The const_cast only fits the pointer type of data_t.
    desc.data = data_t::create_non_owning(const_cast<uint8_t*>(bytes), size);
    m_engine->update_texture(get_texture_id(), desc);
}

void texture::upload_placeholder() {
    // One RGBA8 texel takes 4 bytes, hence four zeros for 1 x 1. Going through upload also makes
    // the reported size 1 x 1.
    upload({owned(std::vector<uint8_t>{0, 0, 0, 0}), 1, 1, interfaces::pixel_format_type::RGBA8});
}

void texture::send_ktx(std::vector<uint8_t> file, bool mips) {
    check_ktx_file(file.data(), file.size());
    texture_desc desc;
    desc.format = interfaces::pixel_format_type(0);
    desc.filtering = uint32_t(m_filtering);
    desc.tiling = m_tiling;
    desc.mipmaps = mips;
    desc.is_ktx = true;
    desc.data = owned(std::move(file));
    m_engine->update_texture(get_texture_id(), desc);
}

void texture::send_pixels(io::texture_data_t decoded) {
    texture_desc desc;
    desc.width = uint32_t(decoded.width);
    desc.height = uint32_t(decoded.height);
    desc.format = decoded.format;
    desc.filtering = uint32_t(m_filtering);
    desc.tiling = m_tiling;
    desc.mipmaps = m_mips;
    desc.data = owned(std::move(decoded.pixels));
    m_engine->update_texture(get_texture_id(), desc);
    // Recorded after the engine call, so an exception from it leaves the old size in place. Moving
    // the pixels out above does not affect these numbers.
    m_width = decoded.width;
    m_height = decoded.height;
    m_layers = 1;
}

void texture::load_resource(const std::shared_ptr<interfaces::resource>& resource) {
    VNT_CHECK_MSG(resource != nullptr, "no resource to load");
    const std::string path = resource->path();
    if (path.empty()) return upload_placeholder();
    // m_path is shared with load, so a path read there also counts as loaded here.
    if (path == m_path) return;
    m_path = path;
    if (is_ktx_path(path)) {
        // A KTX resource is sent without mipmaps whatever m_mips says; load and load_by_fd pass
        // m_mips instead.
        send_ktx(as_file_bytes(resource)->get_data(), false);
    } else if (is_picture_path(path)) {
        send_pixels(as_decoded_picture(resource)->get_data());
    } else {
        VNT_THROW("unknown resource: " + path);
    }
}

void texture::load(const std::string& path) {
    if (path.empty()) return upload_placeholder();
    m_path = path;
    auto& resources = resource_manager::instance();
    const std::string url = resources.get_confined_url(path).str();
    if (is_ktx_path(path)) {
        send_ktx(resources.get_confined_data(path, file_kind::texture), m_mips);
    } else if (is_picture_path(path)) {
        send_pixels(io::load_texture_file(path, false));
    } else {
        VNT_THROW("unknown file format: " + url);
    }
}

void texture::load_by_fd(int fd) {
    std::vector<uint8_t> file = io::read_descriptor_file(fd);
    // The longest signatures tested below have 8 bytes, so a 5-byte file is refused here.
    if (file.size() < 8) VNT_THROW("error occured while reading magic number of texture file by descriptor");
    if (starts_with(file, {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB})) {
        send_ktx(std::move(file), m_mips);
    } else if (starts_with(file, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}) ||
               starts_with(file, {0xFF, 0xD8, 0xFF})) {
        send_pixels(io::decode_texture_file(file, false));
    } else {
        VNT_THROW("unknown file format was read using a file descriptor");
    }
}

} // namespace vnt::assets
