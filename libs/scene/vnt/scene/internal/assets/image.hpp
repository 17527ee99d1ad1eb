#pragma once
// Image assets as far as the scene graph needs them: the base (name, the scene's render engine, the
// image's texture in it, the materials that sample it), the texture that engine code fills with raw
// pixels, and the colour attachment a render pass draws into. The render engine outlives every
// image; an image releases its texture when it is destroyed. Images live in std::shared_ptr and are
// used on the scene's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/types/data.hpp"

namespace vnt {
class frame_data;
}

namespace vnt::assets {

class material;

class image : public interfaces::image {
public:
    // With create_texture, registers an empty texture named after the image.
    image(std::string name, render_engine* engine, bool create_texture);
    ~image() override;
    image(const image&) = delete;
    image& operator=(const image&) = delete;

    std::string get_name() const override { return m_name; }

    // All bits set when the image has no texture.
    virtual uint64_t get_texture_id() const { return m_texture_id; }
    // Per-frame refresh; nothing in the base.
    virtual void update(const frame_data& frame) {}

    void attach_material(material* m);
    void detach_material(material* m);
    const std::vector<material*>& get_materials() const { return m_materials; }

protected:
    render_engine* m_engine;

private:
    std::vector<material*> m_materials;
    std::string m_name;
    uint64_t m_texture_id = no_handler;
};

// Pixels handed to texture::upload: owned or wrapped bytes, their size in texels and format.
struct raw_texture_data {
    data_t data;
    int width = 0;
    int height = 0;
    interfaces::pixel_format_type format = interfaces::pixel_format_type::RGBA8;
};

class texture : public image, public std::enable_shared_from_this<texture> {
public:
    texture(std::string name, render_engine* engine);

    interfaces::image_type get_image_type() const override { return interfaces::image_type::TEXTURE; }

    // Records the size and format and hands the bytes to the render engine with the texture's
    // sampling settings. The bytes are consumed before the call returns.
    void upload(raw_texture_data data);

    int get_width() const { return m_width; }
    int get_height() const { return m_height; }
    interfaces::pixel_format_type get_pixel_format() const { return m_format; }
    void set_mips(bool mips) { m_mips = mips; }
    void set_tiling(bool tiling) { m_tiling = tiling; }
    void set_filtering(interfaces::texture_filtering_mode mode) { m_filtering = mode; }

private:
    int m_width = 0;
    int m_height = 0;
    int m_layers = 0;
    interfaces::pixel_format_type m_format = interfaces::pixel_format_type::RGBA8;
    bool m_mips = false;
    bool m_tiling = false;
    interfaces::texture_filtering_mode m_filtering = interfaces::texture_filtering_mode::LINEAR;
};

class attachment : public image, public std::enable_shared_from_this<attachment> {
public:
    attachment(std::string name, render_engine* engine);

    interfaces::image_type get_image_type() const override { return interfaces::image_type::ATTACHMENT; }
};

} // namespace vnt::assets
