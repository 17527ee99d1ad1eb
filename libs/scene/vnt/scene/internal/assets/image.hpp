#pragma once
// Image assets as far as the scene graph needs them: the base (name, the scene's render engine, the
// image's texture in it, the materials that sample it) and the colour attachment a render pass draws
// into; the file texture is in images/texture.hpp, the procedural textures' base in
// images/procedural_textures/. The render engine outlives every
// image; an image releases its texture when it is destroyed. Images live in std::shared_ptr and are
// used on the scene's thread.
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vnt/scene/interfaces/assets.hpp"
#include "vnt/scene/internal/render/render_engine.hpp"
#include "vnt/types/data.hpp"

namespace vnt {
class frame_data;
class fxr_resources_manager;
class render_commands_encoder;
} // namespace vnt

namespace vnt::assets {

class material;
class procedural_texture;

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
    // The image as a procedural texture; the engine error "Bad asset cast" for every other kind.
    virtual std::shared_ptr<procedural_texture> as_procedural_texture();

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

// How a render pass treats an attachment: load and store operations, texel format, clear colour and
// whether the texture keeps a generated mip chain (the render engine reads only that last field, at
// its build).
struct attachment_info {
    interfaces::attachment_load_op load_op = interfaces::attachment_load_op::CLEAR;
    interfaces::attachment_store_op store_op = interfaces::attachment_store_op::SAVE;
    interfaces::pixel_format_type format = interfaces::pixel_format_type::RGBA8;
    std::array<float, 4> clear_color{0.f, 0.f, 0.f, 1.f};
    bool generate_mipmaps = false;
};

// A colour or depth attachment: an image whose texture a render pass draws into. The pass takes the
// info when the attachment joins a render target, so the setters below act before that.
class attachment : public image, public std::enable_shared_from_this<attachment> {
public:
    attachment(std::string name, render_engine* engine);

    interfaces::image_type get_image_type() const override { return interfaces::image_type::ATTACHMENT; }
    std::shared_ptr<image> as_image() { return shared_from_this(); }

    const attachment_info& get_info() const { return m_info; }
    void set_clear_color(const std::array<float, 4>& color) { m_info.clear_color = color; }
    void set_pixel_format(interfaces::pixel_format_type format) { m_info.format = format; }
    void set_load_op(interfaces::attachment_load_op op) { m_info.load_op = op; }
    void set_store_op(interfaces::attachment_store_op op) { m_info.store_op = op; }
    void set_generate_mipmaps(bool mipmaps) { m_info.generate_mipmaps = mipmaps; }
    // Stores the mode and hands it to the texture in the render engine (before the build; the built
    // texture keeps its sampling).
    void set_filtering_mode(interfaces::texture_filtering_mode mode);
    interfaces::texture_filtering_mode get_filtering_mode() const { return m_filtering; }

private:
    attachment_info m_info;
    interfaces::texture_filtering_mode m_filtering = interfaces::texture_filtering_mode::LINEAR;
};

} // namespace vnt::assets

// The file texture, which engine code reaches through this header too.
#include "vnt/scene/internal/assets/images/texture.hpp"
