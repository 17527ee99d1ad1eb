#pragma once
// The effect's ordinary two-dimensional image. Its contents come from a KTX, PNG or JPEG file
// named by path (`load`, read and decoded on the calling thread), from a file resource the asset
// manager loads on its pool (`load_resource`, which waits for that load), from an open descriptor
// of a regular file (`load_by_fd`, chosen by the file's first bytes, read from offset 0 so nothing
// is consumed), or from pixels and KTX bytes engine code hands over (`upload`, `upload_encoded`).
// Mipmaps, tiling and filtering are stored and travel with the next content.
//
// Effect files are untrusted: names go through the resource manager's confined lookup, PNG and
// JPEG through the checked decoder, and a KTX file must pass the level check (every level's
// imageSize present, inside the file and, uncompressed, what its size and format need) before
// anything is sent. Every failure is an engine error raised before anything reaches the render
// engine, so the texture keeps its previous contents. An empty path gives the placeholder: one
// transparent-black RGBA8 texel.
//
// Used on the render thread; lives in std::shared_ptr.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/texture.hpp"
#include "vnt/scene/internal/assets/image.hpp"
#include "vnt/scene/internal/io/texture_file.hpp"
#include "vnt/types/data.hpp"

namespace vnt::assets {

// Pixels handed to texture::upload: owned or wrapped bytes, their size in texels and format.
struct raw_texture_data {
    data_t data;
    int width = 0;
    int height = 0;
    interfaces::pixel_format_type format = interfaces::pixel_format_type::RGBA8;
};

class texture : public image, public interfaces::texture, public std::enable_shared_from_this<texture> {
public:
    texture(std::string name, render_engine* engine);

    interfaces::image_type get_image_type() const override { return interfaces::image_type::TEXTURE; }
    std::shared_ptr<interfaces::texture> as_texture() override { return shared_from_this(); }

    // Once a resource's path was loaded, a resource of the same path does nothing.
    void load_resource(const std::shared_ptr<interfaces::resource>& resource) override;
    void load_by_fd(int fd) override;
    // Always reads the file, also when the path is the one loaded last.
    void load(const std::string& path) override;
    // Of the last decoded or raw content; KTX contents leave them as they are.
    int get_width() const override { return m_width; }
    int get_height() const override { return m_height; }
    int get_layers() const override { return m_layers; }
    void set_mips(bool mips) override { m_mips = mips; }
    bool has_mips() const override { return m_mips; }
    void set_tiling(bool tiling) override { m_tiling = tiling; }
    bool get_tiling() const override { return m_tiling; }
    void set_filtering(interfaces::texture_filtering_mode mode) override { m_filtering = mode; }
    interfaces::texture_filtering_mode get_filtering_mode() const override { return m_filtering; }
    std::shared_ptr<interfaces::image> as_image() override { return shared_from_this(); }

    // The path last given to load or load_resource.
    std::string get_path() const { return m_path; }
    interfaces::pixel_format_type get_pixel_format() const { return m_format; }

    // Records the size and format and hands the bytes to the render engine with the texture's
    // sampling settings. The bytes are consumed before the call returns.
    void upload(raw_texture_data data);
    // A KTX file held in memory, sent with point filtering, no tiling and no mipmaps; the bytes are
    // read during the call only.
    void upload_encoded(const uint8_t* bytes, std::size_t size);

private:
    void upload_placeholder();
    void send_ktx(std::vector<uint8_t> file, bool mips);
    void send_pixels(io::texture_data_t decoded);

    int m_width = 0;
    int m_height = 0;
    int m_layers = 0;
    std::string m_path;
    interfaces::pixel_format_type m_format = interfaces::pixel_format_type::RGBA8;
    bool m_mips = false;
    bool m_tiling = false;
    interfaces::texture_filtering_mode m_filtering = interfaces::texture_filtering_mode::LINEAR;
};

} // namespace vnt::assets
